// What the page tests share: the browser, the server behind the page, a page instrumented to log
// its drawing, readers of what it shows, and records as the program sends them.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './browser.mjs';
import { startQuillmere } from './server.mjs';
import { startStubServer } from './stub_server.mjs';

// The server behind the tests that need only one that behaves like the program: the stub, or the
// built program with QUILLMERE_PAGE_SERVER=program.
const FAITHFUL_SERVER = process.env.QUILLMERE_PAGE_SERVER ?? 'stub';

// One program serves all the tests of a file that need it, so that each test does not pay for a
// start of its own (a new TLS identity, the engine's workers).
let program = null;
/** The built program, started on first use and stopped after the file's tests. */
export async function sharedProgram() {
    program ??= await startQuillmere();
    return program;
}

/** Runs fn with a server that serves the page and simulates like the program. */
export async function withServer(fn) {
    if (FAITHFUL_SERVER === 'program') return fn(await sharedProgram());
    const server = await startStubServer();
    try {
        return await fn(server);
    } finally {
        await server.stop();
    }
}

export const COLOURS = {
    bg: [255, 250, 243, 255],
    muted: [122, 111, 100, 255],
    bar: [44, 110, 99, 255],
    accent: [214, 69, 61, 255],
};
export const LABEL_FONT = '12px "Space Grotesk", sans-serif';
export const EMPTY_TEXT = 'Run a simulation to see the histogram.';

let browser;
/** Starts Chromium before the file's tests, and closes it and the program after them. */
export function useBrowser() {
    before(async () => {
        browser = await launchChromium();
    });
    after(async () => {
        await browser?.close();
        await program?.stop();
    });
}

// Installed before the page's script runs: logs every drawing call on a 2D context with the
// state it was made in, and counts the records that reach the page's event sources.
function instrumentPage() {
    const log = [];
    window.canvasLog = log;
    const proto = CanvasRenderingContext2D.prototype;
    const CALLS = ['clearRect', 'fillRect', 'rect', 'fill', 'fillText', 'moveTo', 'lineTo', 'stroke'];
    for (const name of CALLS) {
        const original = proto[name];
        proto[name] = function logged(...args) {
            const t = this.getTransform();
            log.push({
                name,
                args,
                fillStyle: this.fillStyle,
                strokeStyle: this.strokeStyle,
                lineWidth: this.lineWidth,
                font: this.font,
                textAlign: this.textAlign,
                transform: [t.a, t.b, t.c, t.d, t.e, t.f],
            });
            return original.apply(this, args);
        };
    }
    // Counted before the page's own handler sees the record: the listener is added first.
    window.recordsSeen = 0;
    const Native = window.EventSource;
    window.EventSource = class extends Native {
        constructor(...args) {
            super(...args);
            this.addEventListener('message', (event) => {
                window.recordsSeen += 1;
                window.lastRecordText = event.data;
            });
        }
    };
}

/**
 * Opens the page in a fresh context and resolves what fn(page, streamQueries) resolves; closes the
 * context after.
 * `size` may set the window's width and height, the deviceScaleFactor, and further options of
 * the browser context (reducedMotion, colorScheme, forcedColors, hasTouch, isMobile). Fails when
 * the page threw.
 */
export async function withPage(server, fn, size = {}) {
    const { width = 1280, height = 900, deviceScaleFactor = 1, ...more } = size;
    const context = await browser.newContext({
        viewport: { width, height },
        deviceScaleFactor,
        ignoreHTTPSErrors: true,
        ...more,
    });
    try {
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error));
        const streamQueries = [];
        // The event streams opened, not the page's own look at a refused answer.
        context.on('request', (request) => {
            const url = new URL(request.url());
            if (url.pathname === '/api/simulate/stream' && request.resourceType() === 'eventsource')
                streamQueries.push(url.search.slice(1));
        });
        await page.addInitScript(instrumentPage);
        await page.goto(`${server.url}/`);
        await settle(page);
        const result = await fn(page, streamQueries);
        assert.deepEqual(errors, [], 'the page threw');
        return result;
    } finally {
        await context.close();
    }
}

/** Waits for the load animations and any transitions to finish. */
export async function settle(page) {
    await page.waitForFunction(() =>
        document.getAnimations().every((animation) => animation.playState === 'finished'),
    );
}

/** Resolves once the page has run the callbacks of one more animation frame. */
export const afterFrame = (page) =>
    page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));

export const texts = (page) =>
    page.evaluate(() => {
        const text = (id) => document.getElementById(id).textContent;
        return {
            progress: text('progress'),
            elapsed: text('elapsed'),
            range: text('range'),
            drawRate: text('drawRateValue'),
            disabled: document.getElementById('runButton').disabled,
        };
    });

export const tableRows = (page) =>
    page.$$eval('#histBody tr', (rows) =>
        rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
    );

export const highlightedRows = (page) =>
    page.$$eval('#histBody tr', (rows) =>
        rows
            .filter((row) => row.className === 'is-highlight')
            .map((row) => row.cells[0].textContent),
    );

export const canvasRect = (page) =>
    page.evaluate(() => document.getElementById('histogram').getBoundingClientRect().toJSON());

/** The RGBA of the canvas pixel under CSS point (x, y) of the canvas. */
export const pixelAt = (page, x, y) =>
    page.evaluate(
        ([px, py]) => {
            const canvas = document.getElementById('histogram');
            const ratio = canvas.width / canvas.getBoundingClientRect().width;
            const data = canvas
                .getContext('2d')
                .getImageData(Math.floor(px * ratio), Math.floor(py * ratio), 1, 1).data;
            return [...data];
        },
        [x, y],
    );

/** How many canvas pixels have exactly this RGBA. */
export const countPixels = (page, rgba) =>
    page.evaluate((colour) => {
        const canvas = document.getElementById('histogram');
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        let n = 0;
        for (let i = 0; i < data.length; i += 4) {
            if (colour.every((value, k) => data[i + k] === value)) n += 1;
        }
        return n;
    }, rgba);

/** The drawing calls logged so far, split into paintings (each starts by clearing). */
export async function paintings(page) {
    const log = await page.evaluate(() => window.canvasLog);
    const result = [];
    for (const call of log) {
        if (call.name === 'clearRect') result.push([]);
        result.at(-1)?.push(call);
    }
    return result;
}

// The band behind a range of wins, in the light scheme: a fillRect that is not a bar.
const RANGE_BAND = 'rgba(43, 76, 140, 0.08)';

/**
 * The bars of one painting (from its clearRect on) as { args, colour }: each bar is a fillRect
 * of its colour. The first fillRect is the background; the band behind a range and the stripes
 * laid over its bars (a pattern, not a colour) are not bars.
 */
export function barsOf(painting) {
    const [, ...rest] = painting.filter((call) => call.name === 'fillRect');
    return rest
        .filter((call) => typeof call.fillStyle === 'string' && call.fillStyle !== RANGE_BAND)
        .map((call) => ({ args: call.args, colour: call.fillStyle }));
}

export const clearCanvasLog = (page) => page.evaluate(() => (window.canvasLog.length = 0));

/** Waits until n records have reached the page and the page has drawn the newest. */
export async function waitForRecords(page, n) {
    await page.waitForFunction((count) => window.recordsSeen >= count, n);
    await afterFrame(page);
}

export const waitForProgress = (page, ...values) =>
    page.waitForFunction(
        (expected) => expected.includes(document.getElementById('progress').textContent),
        values,
    );

export function assertClose(actual, expected, message, tolerance = 1e-6) {
    assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} is not ${expected}`);
}

// Layout sizes come in 1/64 px steps.
export const assertLayout = (actual, expected, message) =>
    assertClose(actual, expected, message, 0.05);

/** The advance widths of texts in the label font, as the page measures them. */
export const labelWidths = (page, labels) =>
    page.evaluate(
        ([font, list]) => {
            const ctx = document.createElement('canvas').getContext('2d');
            ctx.font = font;
            return list.map((text) => ctx.measureText(text).width);
        },
        [LABEL_FONT, labels],
    );

/**
 * Checks one painting of the histogram against its expected bars and tick labels. `labels` are
 * the ticks drawn, as [text, tick index]; widths maps a text to its width in the label font. A
 * tick stands at its place on the axis unless it would run past the right edge, where it ends
 * 1 px inside the canvas.
 */
export function assertPlot(painting, { width, height }, { bars, labels, highlight }, widths) {
    const chartWidth = width - 80;
    const chartHeight = height - 76;
    const [clear, background, ...rest] = painting;
    assert.deepEqual(clear.args, [0, 0, width, height]);
    assert.deepEqual([background.name, background.args], ['fillRect', [0, 0, width, height]]);
    assert.equal(background.fillStyle, '#fffaf3');

    const moves = rest.filter((call) => call.name === 'moveTo').map((call) => call.args);
    const lines = rest.filter((call) => call.name === 'lineTo').map((call) => call.args);
    const strokes = rest.filter((call) => call.name === 'stroke');
    assert.equal(moves.length, 6);
    assert.equal(lines.length, 6);
    for (let i = 0; i <= 5; i += 1) {
        const y = 28 + (chartHeight * i) / 5;
        assertClose(moves[i][0], 56, 'grid start');
        assertClose(moves[i][1], y, `grid line ${i}`);
        assertClose(lines[i][0], width - 24, 'grid end');
        assertClose(lines[i][1], y, `grid line ${i}`);
    }
    assert.equal(strokes.length, 1, 'the grid is one path with one stroke');
    assert.equal(strokes[0].strokeStyle, '#e6dacb');
    assert.equal(strokes[0].lineWidth, 1);

    assert.equal(rest.filter((call) => call.name === 'fill').length, 0, 'bars are rectangles');
    const drawnBars = barsOf(painting);
    assert.equal(drawnBars.length, bars.length, 'bar count');
    const sorted = [...drawnBars].sort((a, b) => a.args[0] - b.args[0]);
    bars.forEach(({ slot, slots, share }, i) => {
        const barWidth = chartWidth / slots;
        const barHeight = share * chartHeight;
        const [x, y, w, h] = sorted[i].args;
        assertClose(x, 56 + slot * barWidth, `bar ${i} x`);
        assertClose(y, 28 + chartHeight - barHeight, `bar ${i} y`);
        assertClose(w, barWidth * 0.92, `bar ${i} width`);
        assertClose(h, barHeight, `bar ${i} height`);
        assert.equal(sorted[i].colour, i === highlight ? '#d6453d' : '#2c6e63', `bar ${i} colour`);
    });

    // The values of the count axis, right-aligned in the left margin, are checked on their own.
    const written = rest.filter((call) => call.name === 'fillText' && call.textAlign !== 'right');
    assert.deepEqual(
        written.map((call) => call.args[0]),
        [...labels.map(([text]) => text), 'Rounds', 'Win Rate'],
    );
    for (const call of written) {
        assert.equal(call.fillStyle, '#1b1b1b');
        assert.equal(call.font, LABEL_FONT);
    }
    labels.forEach(([text, tick], i) => {
        const x = Math.min(56 + (chartWidth * tick) / 5 - 12, width - widths.get(text) - 1);
        assertClose(written[i].args[1], x, `label ${text} x`);
        assertClose(written[i].args[2], height - 16, `label ${text} y`);
    });
    // "Rounds" reads upwards: a quarter turn counter-clockwise about (18, middle of the plot).
    const rounds = written.at(-2);
    const [a, b, c, d, e, f] = rounds.transform;
    assert.deepEqual(rounds.args.slice(1), [0, 0]);
    [
        [a, 0],
        [b, -1],
        [c, 1],
        [d, 0],
        [e, 18],
        [f, 28 + chartHeight / 2],
    ].forEach(([value, expected]) => assertClose(value, expected, 'Rounds transform'));
    const title = written.at(-1);
    assert.deepEqual(title.transform, [1, 0, 0, 1, 0, 0]);
    assertClose(title.args[1], width / 2 - 24, 'Win Rate x');
    assertClose(title.args[2], height - 8, 'Win Rate y');
}

/** A complete record, as the program sends it. */
export function record(counts, fields = {}) {
    const nonZero = counts.flatMap((count, wins) => (count > 0 ? [wins] : []));
    const rounds = counts.reduce((sum, count) => sum + count, 0);
    return {
        counts,
        done: true,
        elapsed_ms: 12.5,
        progress: 1.0,
        total_players: 200,
        total_rounds: rounds,
        draw_rate: 0.1,
        min_wins: nonZero[0] ?? 0,
        max_wins: nonZero.at(-1) ?? 0,
        ...fields,
    };
}

/** counts with value(k) at win counts from..to and zeros below. */
export function countsBetween(from, to, value) {
    const counts = new Array(to + 1).fill(0);
    for (let k = from; k <= to; k += 1) counts[k] = value(k);
    return counts;
}

export function deferred() {
    let resolve;
    const promise = new Promise((r) => {
        resolve = r;
    });
    return { promise, resolve };
}

export async function setFields(page, { players, rounds }) {
    if (players !== undefined) await page.fill('#totalPlayers', players);
    if (rounds !== undefined) await page.fill('#rounds', rounds);
}
