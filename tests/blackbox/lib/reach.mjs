// What the page tests of fingers, colours and screen readers share: touches through DevTools,
// contrast ratios, system colours as the page resolves them, and an axe scan.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

/** A finger on the page, driven through DevTools; coordinates are CSS px of the window. */
export async function fingerOn(page) {
    const devtools = await page.context().newCDPSession(page);
    const send = (type, points) =>
        devtools.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    return {
        down: (x, y) => send('touchStart', [{ x, y }]),
        move: (x, y) => send('touchMove', [{ x, y }]),
        up: () => send('touchEnd', []),
    };
}

/** "rgb(1, 2, 3)" or "rgba(1, 2, 3, 0.5)" as [r, g, b, a], a from 0 to 255. */
export function parseColour(text) {
    const parts = text.match(/[\d.]+/g).map(Number);
    return [parts[0], parts[1], parts[2], Math.round((parts[3] ?? 1) * 255)];
}

/** Colours as the page resolves them (system colours included), each as [r, g, b, a]. */
export const resolveColours = (page, colours) =>
    page
        .evaluate((list) => {
            const probe = document.createElement('span');
            probe.style.forcedColorAdjust = 'none';
            document.body.append(probe);
            const resolved = list.map((colour) => {
                probe.style.color = colour;
                return getComputedStyle(probe).color;
            });
            probe.remove();
            return resolved;
        }, colours)
        .then((list) => list.map(parseColour));

/** WCAG's contrast ratio of two opaque colours [r, g, b]. */
export function contrast(a, b) {
    const luminance = ([r, g, bl]) => {
        const [R, G, B] = [r, g, bl].map((value) => {
            const c = value / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * R + 0.7152 * G + 0.0722 * B;
    };
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
}

let axeSource = null;
/** The violations that axe finds on the page, as [rule, targets]. */
export async function axeViolations(page) {
    axeSource ??= await readFile(createRequire(import.meta.url).resolve('axe-core'), 'utf8');
    await page.addScriptTag({ content: axeSource });
    return page.evaluate(async () => {
        const result = await window.axe.run(document);
        return result.violations.map((v) => [v.id, v.nodes.map((n) => n.target)]);
    });
}
