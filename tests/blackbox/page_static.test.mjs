// The page as served and styled, in Chromium: its markup, its styles and layout at several
// widths, the idle canvas, and the controls that work without a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    COLOURS,
    EMPTY_TEXT,
    assertLayout,
    countPixels,
    paintings,
    pixelAt,
    settle,
    tableRows,
    texts,
    useBrowser,
    withPage,
    withServer,
} from './lib/page.mjs';

useBrowser();

test('the page as served', async (t) => {
    await withServer(async (server) => {
        await t.test('the page and its styles at 1280 px, one column at 900 px and below', () =>
            withPage(server, async (page) => {
                const STYLES = [
                    [':root', '--bg', '#f5efe6'],
                    [':root', '--ink', '#1b1b1b'],
                    [':root', '--muted', '#575757'],
                    [':root', '--card', '#ffffff'],
                    [':root', '--accent', '#d6453d'],
                    [':root', '--shadow', '0 20px 50px rgba(27, 27, 27, 0.12)'],
                    [':root', '--radius', '20px'],
                    [':root', 'color-scheme', 'light'],
                    [
                        'body',
                        'font-family',
                        '"Space Grotesk", "IBM Plex Sans", "Avenir Next", "Trebuchet MS", sans-serif',
                    ],
                    [
                        'body',
                        'background-image',
                        'radial-gradient(circle at 50% 0%, rgb(255, 244, 224) 0%, ' +
                            'rgb(245, 239, 230) 45%, rgb(242, 226, 209) 100%)',
                    ],
                    ['body', 'color', 'rgb(27, 27, 27)'],
                    ['body', 'min-height', '900px'],
                    ['body', 'margin', '0px'],
                    ['h1', 'margin-top', '0px'],
                    ['.stat', 'box-sizing', 'border-box'],
                    ['.grain', 'position', 'fixed'],
                    ['.grain', 'inset', '0px'],
                    [
                        '.grain',
                        'background-image',
                        'linear-gradient(90deg, rgba(0, 0, 0, 0.03), rgba(0, 0, 0, 0.03))',
                    ],
                    ['.grain', 'mix-blend-mode', 'multiply'],
                    ['.grain', 'opacity', '0.2'],
                    ['.grain', 'pointer-events', 'none'],
                    ['.page', 'max-width', '1200px'],
                    ['.page', 'padding', '48px 32px 64px'],
                    ['.page', 'display', 'flex'],
                    ['.page', 'flex-direction', 'column'],
                    ['.page', 'gap', '32px'],
                    ['.hero', 'display', 'grid'],
                    ['.hero', 'gap', '24px'],
                    ['.hero', 'align-items', 'center'],
                    ['.hero', 'animation', '0.7s ease-out both float-in'],
                    ['.eyebrow', 'text-transform', 'uppercase'],
                    ['.eyebrow', 'letter-spacing', '1.44px'],
                    ['.eyebrow', 'font-size', '12px'],
                    ['.eyebrow', 'color', 'rgb(87, 87, 87)'],
                    ['.eyebrow', 'margin-bottom', '12px'],
                    ['h1', 'font-size', '38.4px'],
                    ['h1', 'margin-bottom', '12px'],
                    ['.subtitle', 'color', 'rgb(87, 87, 87)'],
                    ['.subtitle', 'font-size', '16px'],
                    ['.subtitle', 'line-height', '25.6px'],
                    ['.subtitle', 'max-width', '560px'],
                    ...['.stat-card', '.controls', '.chart-wrap', '.table-wrap'].flatMap((card) => [
                        [card, 'background-color', 'rgb(255, 255, 255)'],
                        [card, 'border-radius', '20px'],
                        [card, 'box-shadow', 'rgba(27, 27, 27, 0.12) 0px 20px 50px 0px'],
                    ]),
                    ['.stat-card', 'padding', '20px 24px'],
                    ['.controls', 'padding', '24px'],
                    ['.chart-wrap', 'padding', '16px'],
                    ['.table-wrap', 'padding', '16px'],
                    ['.stat-card', 'display', 'flex'],
                    ['.stat-card', 'flex-direction', 'column'],
                    ['.stat-card', 'gap', '16px'],
                    ['.stat', 'display', 'flex'],
                    ['.stat', 'flex-direction', 'column'],
                    ['.stat', 'gap', '4px'],
                    ['.stat .label', 'text-transform', 'uppercase'],
                    ['.stat .label', 'letter-spacing', '1.248px'],
                    ['.stat .label', 'font-size', '10.4px'],
                    ['.stat .label', 'color', 'rgb(87, 87, 87)'],
                    ['.stat .value', 'font-size', '17.6px'],
                    ['.stat .value', 'font-weight', '600'],
                    ['.panel', 'display', 'grid'],
                    ['.panel', 'grid-template-columns', '280px 832px'],
                    ['.panel', 'gap', '24px'],
                    ['.panel', 'align-items', 'start'],
                    ['.controls', 'display', 'flex'],
                    ['.controls', 'flex-direction', 'column'],
                    ['.controls', 'gap', '18px'],
                    ['.controls', 'animation', '0.7s ease-out 0.1s both float-in'],
                    ['.control label', 'display', 'block'],
                    ['.control label', 'font-weight', '600'],
                    ['.control label', 'margin-bottom', '8px'],
                    ['.input-row', 'display', 'flex'],
                    ['.input-row', 'align-items', 'center'],
                    ['.input-row', 'gap', '12px'],
                    ['#drawRate', 'accent-color', 'rgb(214, 69, 61)'],
                    ['#totalPlayers', 'width', '232px'],
                    ['#rounds', 'padding', '10px 12px'],
                    ['#rounds', 'border-radius', '12px'],
                    ['#rounds', 'border', '1px solid rgb(210, 200, 187)'],
                    ['#rounds', 'font-size', '16px'],
                    ['.primary', 'margin-top', '8px'],
                    ['.primary', 'padding', '12px 16px'],
                    ['.primary', 'border-radius', '999px'],
                    ['.primary', 'border-style', 'none'],
                    [
                        '.primary',
                        'background-image',
                        'linear-gradient(120deg, rgb(214, 69, 61) 0%, rgb(240, 138, 91) 100%)',
                    ],
                    ['.primary', 'color', 'rgb(255, 255, 255)'],
                    ['.primary', 'font-weight', '600'],
                    ['.primary', 'cursor', 'pointer'],
                    ['.primary', 'box-shadow', 'rgba(214, 69, 61, 0.25) 0px 16px 30px 0px'],
                    ['.primary', 'transition', 'transform 0.2s, box-shadow 0.2s'],
                    ['.primary', 'opacity', '1'],
                    ['.chart-wrap', 'min-height', '420px'],
                    ['.chart-wrap', 'display', 'flex'],
                    ['.chart-wrap', 'align-items', 'center'],
                    ['.chart-wrap', 'justify-content', 'center'],
                    ['.chart-wrap', 'position', 'relative'],
                    ['.chart-wrap', 'animation', '0.7s ease-out 0.2s both float-in'],
                    ['canvas', 'width', '800px'],
                    ['canvas', 'height', '400px'],
                    ['canvas', 'max-height', '520px'],
                    ['.tooltip', 'position', 'absolute'],
                    ['.tooltip', 'top', '0px'],
                    ['.tooltip', 'left', '0px'],
                    ['.tooltip', 'background-color', 'rgba(27, 27, 27, 0.92)'],
                    ['.tooltip', 'color', 'rgb(255, 255, 255)'],
                    ['.tooltip', 'font-size', '12.8px'],
                    ['.tooltip', 'padding', '8px 10px'],
                    ['.tooltip', 'border-radius', '10px'],
                    ['.tooltip', 'pointer-events', 'none'],
                    ['.tooltip', 'opacity', '0'],
                    ['.tooltip', 'transform', 'matrix(1, 0, 0, 1, 12, 12)'],
                    ['.tooltip', 'transition', 'opacity 0.15s'],
                    ['.tooltip', 'white-space', 'nowrap'],
                    ['.table-wrap', 'grid-column', '1 / -1'],
                    ['.table-wrap', 'width', '1136px'],
                    ['.table-wrap', 'max-height', '420px'],
                    ['.table-wrap', 'overflow', 'auto'],
                    ['.table-wrap', 'animation-name', 'none'],
                    ['.hist-table', 'width', '1104px'],
                    ['.hist-table', 'border-collapse', 'collapse'],
                    ['.hist-table', 'font-size', '14.4px'],
                    ['.hist-table th', 'text-align', 'left'],
                    ['.hist-table th', 'font-size', '11.2px'],
                    ['.hist-table th', 'letter-spacing', '0.896px'],
                    ['.hist-table th', 'text-transform', 'uppercase'],
                    ['.hist-table th', 'color', 'rgb(87, 87, 87)'],
                    ['.hist-table th', 'padding', '8px 6px'],
                    ['.hist-table th', 'border-bottom', '1px solid rgb(229, 214, 196)'],
                ];
                const computed = await page.evaluate(
                    (cases) =>
                        cases.map(([selector, property]) =>
                            getComputedStyle(document.querySelector(selector))
                                .getPropertyValue(property)
                                .trim(),
                        ),
                    STYLES,
                );
                STYLES.forEach(([selector, property, expected], i) =>
                    assert.equal(computed[i], expected, `${selector} ${property}`),
                );
                assert.equal(await page.innerText('thead'), 'WINS\tWIN RATE (%)\tROUNDS\tSHARE');
                assert.equal(
                    await page.innerText('.subtitle'),
                    'Tune the match settings, run the simulation, and inspect how win rates ' +
                        'spread across a large population.',
                );

                // The button lifts while hovered.
                await page.hover('#runButton');
                await settle(page);
                assert.equal(
                    await page.$eval('#runButton', (el) => getComputedStyle(el).transform),
                    'matrix(1, 0, 0, 1, 0, -2)',
                );

                const WIDTHS = [
                    [1280, true],
                    [901, true],
                    [900, false],
                    [640, false],
                    [375, false],
                ];
                for (const [width, twoColumns] of WIDTHS) {
                    await page.setViewportSize({ width, height: 900 });
                    const box = await page.evaluate(() => {
                        const rect = (selector) =>
                            document.querySelector(selector).getBoundingClientRect().toJSON();
                        return {
                            viewport: document.documentElement.clientWidth,
                            page: rect('.page'),
                            title: rect('.hero > div:first-child'),
                            summary: rect('#summary'),
                            controls: rect('.controls'),
                            chart: rect('.chart-wrap'),
                            table: rect('.table-wrap'),
                            // What stands out past the controls card's padding on the right.
                            overflowing: [...document.querySelectorAll('.controls *')]
                                .filter((el) => el.getClientRects().length > 0)
                                .filter(
                                    (el) =>
                                        el.getBoundingClientRect().right >
                                        rect('.controls').right - 24 + 0.5,
                                )
                                .map((el) => el.id || el.className || el.tagName),
                        };
                    });
                    const inner = box.page.width - 64;
                    const where = `at ${width} px`;
                    if (twoColumns) {
                        assert.equal(box.summary.top < box.title.bottom, true, where);
                        assertLayout(box.title.width, ((inner - 24) * 2) / 3, `title ${where}`);
                        assertLayout(box.controls.width, 280, `controls ${where}`);
                        assertLayout(box.chart.width, inner - 280 - 24, `chart ${where}`);
                        assertLayout(box.chart.top, box.controls.top, `chart top ${where}`);
                    } else {
                        assertLayout(box.summary.top, box.title.bottom + 24, `summary ${where}`);
                        assertLayout(box.summary.width, inner, `summary ${where}`);
                        assertLayout(box.chart.top, box.controls.bottom + 24, `chart ${where}`);
                        assertLayout(box.chart.width, inner, `chart ${where}`);
                        assertLayout(box.controls.width, inner, `controls ${where}`);
                    }
                    assert.deepEqual(box.overflowing, [], `the controls ${where}`);
                    assertLayout(box.table.width, inner, `table ${where}`);
                    assert.ok(box.table.top >= Math.max(box.chart.bottom, box.controls.bottom));
                    assertLayout(box.page.width, Math.min(box.viewport, 1200), `page ${where}`);
                    assertLayout(
                        box.page.left,
                        (box.viewport - box.page.width) / 2,
                        `page ${where}`,
                    );
                }
            }),
        );


        await t.test('the idle page', async () => {
            await withPage(server, async (page) => {
                assert.deepEqual(await texts(page), {
                    progress: 'idle',
                    elapsed: '-- ms',
                    range: '-- % / -- %',
                    drawRate: '0.10',
                    disabled: false,
                });
                assert.deepEqual(await tableRows(page), []);
                assert.equal(
                    await page.$eval('#tooltip', (el) => getComputedStyle(el).opacity),
                    '0',
                );

                // The markup as served, before the script has sized the canvas.
                const markup = await page.evaluate(async () => {
                    const html = await (await fetch('/')).text();
                    const doc = new DOMParser().parseFromString(html, 'text/html');
                    const attrs = (el) =>
                        Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
                    const body = doc.body;
                    return {
                        lang: doc.documentElement.lang,
                        head: [...doc.head.children].map((el) => [
                            el.tagName,
                            attrs(el),
                            el.textContent,
                        ]),
                        bodyFirst: [
                            body.firstElementChild.className,
                            body.firstElementChild.childNodes.length,
                        ],
                        bodyLast: [body.lastElementChild.tagName, attrs(body.lastElementChild)],
                        forms: doc.querySelectorAll('form').length,
                        // The additions stand after the run button, each marked, and no element
                        // of the original page is marked.
                        controls: [...doc.querySelector('.controls').children].map((el) => [
                            el.id || el.className,
                            el.hasAttribute('data-extra'),
                        ]),
                        extraParents: [...doc.querySelectorAll('[data-extra]')].map((el) =>
                            el.parentElement.hasAttribute('data-extra')
                                ? 'an addition'
                                : el.parentElement.className,
                        ),
                        tableWrap: attrs(doc.querySelector('.table-wrap')),
                        button: [
                            attrs(doc.getElementById('runButton')),
                            doc.getElementById('runButton').textContent,
                        ],
                        canvas: attrs(doc.getElementById('histogram')),
                        tooltip: [
                            attrs(doc.getElementById('tooltip')),
                            doc.getElementById('tooltip').childNodes.length,
                        ],
                        labels: [...doc.querySelectorAll('.control > label')].map((l) => [
                            l.htmlFor,
                            l.textContent,
                        ]),
                        inputs: [...doc.querySelectorAll('input:not([data-extra])')].map(attrs),
                        rowOfSlider: [...doc.querySelector('.input-row').children].map(
                            (el) => el.id,
                        ),
                        stats: [...doc.querySelectorAll('#summary > .stat')].map((stat) =>
                            [...stat.children].map((el) => [
                                el.tagName,
                                el.className,
                                el.id,
                                el.textContent,
                            ]),
                        ),
                        headings: [...doc.querySelectorAll('.hist-table thead th')].map(
                            (th) => th.textContent,
                        ),
                        tbody: [
                            doc.querySelector('.hist-table tbody').id,
                            doc.getElementById('histBody').childNodes.length,
                        ],
                        hero: [
                            doc.querySelector('header.hero .eyebrow').textContent,
                            doc.querySelector('header.hero h1').textContent,
                        ],
                    };
                });
                assert.deepEqual(markup, {
                    lang: 'en',
                    head: [
                        ['META', { charset: 'utf-8' }, ''],
                        [
                            'META',
                            { name: 'viewport', content: 'width=device-width, initial-scale=1' },
                            '',
                        ],
                        ['TITLE', {}, 'Quillmere'],
                        ['LINK', { rel: 'stylesheet', href: 'styles.css' }, ''],
                    ],
                    bodyFirst: ['grain', 0],
                    bodyLast: ['SCRIPT', { src: 'app.js' }],
                    forms: 0,
                    controls: [
                        ['control', false],
                        ['control', false],
                        ['control', false],
                        ['runButton', false],
                        ['stopButton', true],
                        ['runMessage', true],
                        ['progressNote', true],
                        ['extras', true],
                    ],
                    extraParents: [
                        'controls',
                        'an addition',
                        'controls',
                        'controls',
                        'controls',
                        ...Array(21).fill('an addition'),
                        'chart-wrap',
                        'chart-wrap',
                        'chart-wrap',
                    ],
                    // The scrolling table can take the focus and has a name.
                    tableWrap: {
                        class: 'table-wrap',
                        tabindex: '0',
                        role: 'region',
                        'aria-label': 'Win rates',
                    },
                    button: [{ id: 'runButton', class: 'primary' }, 'Run Simulation'],
                    // The canvas takes the focus, and the result in words is its description.
                    canvas: {
                        id: 'histogram',
                        'aria-label': 'Histogram',
                        role: 'img',
                        tabindex: '0',
                        'aria-describedby': 'resultSummary',
                    },
                    tooltip: [{ class: 'tooltip', id: 'tooltip' }, 0],
                    labels: [
                        ['drawRate', 'Draw Rate'],
                        ['totalPlayers', 'Total Players'],
                        ['rounds', 'Rounds'],
                    ],
                    inputs: [
                        {
                            id: 'drawRate',
                            type: 'range',
                            min: '0.01',
                            max: '0.5',
                            step: '0.01',
                            value: '0.1',
                        },
                        {
                            id: 'totalPlayers',
                            type: 'number',
                            min: '10',
                            max: '1000',
                            value: '200',
                        },
                        {
                            id: 'rounds',
                            type: 'number',
                            min: '1000',
                            max: '2000000',
                            value: '1000000',
                        },
                    ],
                    rowOfSlider: ['drawRate', 'drawRateValue'],
                    stats: [
                        [
                            ['SPAN', 'label', '', 'Elapsed'],
                            ['SPAN', 'value', 'elapsed', '-- ms'],
                        ],
                        [
                            ['SPAN', 'label', '', 'Min / Max Rate'],
                            ['SPAN', 'value', 'range', '-- % / -- %'],
                        ],
                        [
                            ['SPAN', 'label', '', 'Progress'],
                            ['SPAN', 'value', 'progress', 'idle'],
                        ],
                    ],
                    headings: ['wins', 'win rate (%)', 'rounds', 'share'],
                    tbody: ['histBody', 0],
                    hero: ['Monte Carlo Playground', 'Quillmere'],
                });

                // The empty state: background and the muted sentence, nothing else.
                const [painting] = await paintings(page);
                assert.deepEqual(
                    painting
                        .filter((call) => call.name === 'fillText')
                        .map((call) => [call.args, call.fillStyle, call.font]),
                    [[[EMPTY_TEXT, 24, 48], '#7a6f64', '16px "Space Grotesk", sans-serif']],
                );
                assert.deepEqual(await pixelAt(page, 2, 2), COLOURS.bg);
                assert.deepEqual(await pixelAt(page, 400, 300), COLOURS.bg);
                assert.ok((await countPixels(page, COLOURS.muted)) > 50, 'the sentence is drawn');
            });

            // The backing store follows the displayed size times the pixel ratio, and the
            // displayed size does not depend on the ratio.
            const displayed = [];
            for (const deviceScaleFactor of [1, 2]) {
                await withPage(
                    server,
                    async (page) => {
                        const sizes = await page.evaluate(() => {
                            const canvas = document.getElementById('histogram');
                            const rect = canvas.getBoundingClientRect();
                            return [canvas.width, canvas.height, rect.width, rect.height];
                        });
                        const [width, height, cssWidth, cssHeight] = sizes;
                        displayed.push([cssWidth, cssHeight]);
                        assert.equal(width, Math.floor(cssWidth * deviceScaleFactor));
                        assert.equal(height, Math.floor(cssHeight * deviceScaleFactor));
                        assert.deepEqual(
                            await pixelAt(page, cssWidth - 1, cssHeight - 1),
                            COLOURS.bg,
                        );
                    },
                    { deviceScaleFactor },
                );
            }
            assert.deepEqual(displayed[1], displayed[0]);
        });

        await t.test('less motion asked for: nothing moves on its own', () =>
            withPage(
                server,
                async (page) => {
                    const SELECTORS = ['.hero', '.controls', '.chart-wrap', '.primary', '.tooltip'];
                    const moving = () =>
                        page.evaluate((selectors) => {
                            const styles = selectors.map((selector) => {
                                const style = getComputedStyle(document.querySelector(selector));
                                return [selector, style.animationName, style.transitionProperty];
                            });
                            return { animations: document.getAnimations().length, styles };
                        }, SELECTORS);
                    const still = {
                        animations: 0,
                        styles: [
                            ['.hero', 'none', 'all'],
                            ['.controls', 'none', 'all'],
                            ['.chart-wrap', 'none', 'all'],
                            ['.primary', 'none', 'none'],
                            ['.tooltip', 'none', 'none'],
                        ],
                    };
                    assert.deepEqual(await moving(), still);
                    // Nor after a reload, with the pointer on the button and the tooltip up.
                    await page.reload();
                    await page.hover('#runButton');
                    assert.deepEqual(await moving(), still);
                    assert.equal(
                        await page.$eval('.hero', (el) => getComputedStyle(el).opacity),
                        '1',
                    );
                },
                { reducedMotion: 'reduce' },
            ),
        );

        await t.test('the slider text follows every movement', () =>
            withPage(server, async (page) => {
                const readSlider = () =>
                    page.evaluate(() => [
                        document.getElementById('drawRate').value,
                        document.getElementById('drawRateValue').textContent,
                    ]);
                const box = await page.locator('#drawRate').boundingBox();
                const y = box.y + box.height / 2;
                // Dragging: the text follows before the button is released.
                await page.mouse.move(box.x + box.width * 0.2, y);
                await page.mouse.down();
                const seen = new Set();
                for (const fraction of [0.35, 0.5, 0.65, 0.8, 1.2]) {
                    await page.mouse.move(box.x + box.width * fraction, y, { steps: 2 });
                    const [value, text] = await readSlider();
                    assert.equal(text, Number(value).toFixed(2));
                    seen.add(value);
                }
                await page.mouse.up();
                assert.ok(seen.size >= 4, `values while dragging: ${[...seen]}`);
                assert.deepEqual(await readSlider(), ['0.5', '0.50']);

                const KEYS = [
                    ['Home', '0.01'],
                    ['ArrowRight', '0.02'],
                    ['ArrowRight', '0.03'],
                    ['PageUp', null],
                    ['End', '0.50'],
                    ['ArrowLeft', '0.49'],
                ];
                await page.focus('#drawRate');
                for (const [key, expected] of KEYS) {
                    await page.keyboard.press(key);
                    const [value, text] = await readSlider();
                    assert.equal(text, Number(value).toFixed(2), key);
                    if (expected) assert.equal(text, expected, key);
                }
            }),
        );
    });
});
