// The page, its style sheet and its script, driven in Chromium through Playwright.
//
// Two groups: the first needs only a server that behaves like the program (withServer), the
// second scripts the stream record by record and so always runs against the stub.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './lib/browser.mjs';
import { startQuillmere } from './lib/server.mjs';
import { startStubServer } from './lib/stub_server.mjs';


// The server behind the first group: the stub, or the built program with
// QUILLMERE_PAGE_SERVER=program.
const FAITHFUL_SERVER = process.env.QUILLMERE_PAGE_SERVER ?? 'stub';

/** Runs fn with a server that serves the page and simulates like the program; stops it after. */
export async function withServer(fn) {
    const server = FAITHFUL_SERVER === 'program' ? await startQuillmere() : await startStubServer();
    try {
        return await fn(server);
    } finally {
        await server.stop();
    }
}

const COLOURS = {
    bg: [255, 250, 243, 255],
    muted: [122, 111, 100, 255],
    bar: [44, 110, 99, 255],
    accent: [214, 69, 61, 255],
};
const LABEL_FONT = '12px "Space Grotesk", sans-serif';
const EMPTY_TEXT = 'Run a simulation to see the histogram.';

let browser;
before(async () => {
    browser = await launchChromium();
});
after(async () => {
    await browser?.close();
});

// Installed before the page's script runs: logs every drawing call on a 2D context with the
// state it was made in, and counts the records an event source receives. The counter's listener
// is added in the constructor, so it runs before the page's own handler of the same record and
// snapshots what the previous records left on the page.
function instrumentPage() {
    const log = [];
    window.canvasLog = log;
    const proto = CanvasRenderingContext2D.prototype;
    for (const name of ['clearRect', 'fillRect', 'fillText', 'moveTo', 'lineTo', 'stroke']) {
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
                transform: [t.a, t.b, t.c, t.d, t.e, t.f],
            });
            return original.apply(this, args);
        };
    }
    window.recordsSeen = 0;
    window.snapshots = [];
    const Native = window.EventSource;
    window.EventSource = class extends Native {
        constructor(...args) {
            super(...args);
            this.addEventListener('message', () => {
                const text = (id) => document.getElementById(id).textContent;
                window.snapshots.push({
                    progress: text('progress'),
                    elapsed: text('elapsed'),
                    range: text('range'),
                    table: document.getElementById('histBody').innerHTML,
                    canvas: document.getElementById('histogram').toDataURL(),
                });
                window.recordsSeen += 1;
            });
        }
    };
}

/** Opens the page in a fresh context; closes the context after fn. */
async function withPage(server, fn, { width = 1280, height = 900, deviceScaleFactor = 1 } = {}) {
    const context = await browser.newContext({
        viewport: { width, height },
        deviceScaleFactor,
        ignoreHTTPSErrors: true,
    });
    try {
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error));
        const streamQueries = [];
        page.on('request', (request) => {
            const url = new URL(request.url());
            if (url.pathname === '/api/simulate/stream') streamQueries.push(url.search.slice(1));
        });
        await page.addInitScript(instrumentPage);
        await page.goto(`${server.url}/`);
        await settle(page);
        await fn(page, streamQueries);
        assert.deepEqual(errors, [], 'the page threw');
    } finally {
        await context.close();
    }
}

/** Waits for the load animations and any transitions to finish. */
async function settle(page) {
    await page.waitForFunction(() =>
        document.getAnimations().every((animation) => animation.playState === 'finished'),
    );
}

const texts = (page) =>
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

const tableRows = (page) =>
    page.$$eval('#histBody tr', (rows) =>
        rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
    );

const highlightedRows = (page) =>
    page.$$eval('#histBody tr', (rows) =>
        rows
            .filter((row) => row.className === 'is-highlight')
            .map((row) => row.cells[0].textContent),
    );

const canvasRect = (page) =>
    page.evaluate(() => document.getElementById('histogram').getBoundingClientRect().toJSON());

/** The RGBA of the canvas pixel under CSS point (x, y) of the canvas. */
const pixelAt = (page, x, y) =>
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
const countPixels = (page, rgba) =>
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
async function paintings(page) {
    const log = await page.evaluate(() => window.canvasLog);
    const result = [];
    for (const call of log) {
        if (call.name === 'clearRect') result.push([]);
        result.at(-1)?.push(call);
    }
    return result;
}

const clearCanvasLog = (page) => page.evaluate(() => (window.canvasLog.length = 0));

const waitForRecords = (page, n) => page.waitForFunction((count) => window.recordsSeen >= count, n);

const waitForProgress = (page, ...values) =>
    page.waitForFunction(
        (expected) => expected.includes(document.getElementById('progress').textContent),
        values,
    );

function assertClose(actual, expected, message, tolerance = 1e-6) {
    assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} is not ${expected}`);
}

// Layout sizes come in 1/64 px steps.
const assertLayout = (actual, expected, message) => assertClose(actual, expected, message, 0.05);

/** Checks one painting of the histogram against its expected bars and axis labels. */
function assertPlot(painting, { width, height }, { bars, labels }) {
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

    const drawnBars = rest.filter((call) => call.name === 'fillRect');
    assert.equal(drawnBars.length, bars.length, 'bar count');
    bars.forEach(({ slot, slots, share }, i) => {
        const barWidth = chartWidth / slots;
        const barHeight = share * chartHeight;
        const [x, y, w, h] = drawnBars[i].args;
        assertClose(x, 56 + slot * barWidth, `bar ${i} x`);
        assertClose(y, 28 + chartHeight - barHeight, `bar ${i} y`);
        assertClose(w, barWidth * 0.92, `bar ${i} width`);
        assertClose(h, barHeight, `bar ${i} height`);
        assert.equal(drawnBars[i].fillStyle, '#2c6e63');
    });

    const written = rest.filter((call) => call.name === 'fillText');
    assert.deepEqual(
        written.map((call) => call.args[0]),
        [...labels, 'Rounds', 'Win Rate'],
    );
    for (const call of written) {
        assert.equal(call.fillStyle, '#1b1b1b');
        assert.equal(call.font, LABEL_FONT);
    }
    labels.forEach((_, i) => {
        assertClose(written[i].args[1], 56 + (chartWidth * i) / 5 - 12, `label ${i} x`);
        assertClose(written[i].args[2], height - 16, `label ${i} y`);
    });
    // "Rounds" reads upwards: a quarter turn counter-clockwise about (18, middle of the plot).
    const [a, b, c, d, e, f] = written[6].transform;
    assert.deepEqual(written[6].args.slice(1), [0, 0]);
    [
        [a, 0],
        [b, -1],
        [c, 1],
        [d, 0],
        [e, 18],
        [f, 28 + chartHeight / 2],
    ].forEach(([value, expected]) => assertClose(value, expected, 'Rounds transform'));
    assert.deepEqual(written[7].transform, [1, 0, 0, 1, 0, 0]);
    assertClose(written[7].args[1], width / 2 - 24, 'Win Rate x');
    assertClose(written[7].args[2], height - 8, 'Win Rate y');
}

/** A complete record, as the program sends it. */
function record(counts, fields = {}) {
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
function countsBetween(from, to, value) {
    const counts = new Array(to + 1).fill(0);
    for (let k = from; k <= to; k += 1) counts[k] = value(k);
    return counts;
}

function deferred() {
    let resolve;
    const promise = new Promise((r) => {
        resolve = r;
    });
    return { promise, resolve };
}

async function setFields(page, { players, rounds }) {
    if (players !== undefined) await page.fill('#totalPlayers', players);
    if (rounds !== undefined) await page.fill('#rounds', rounds);
}

test('against a server like the program', async (t) => {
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
                        inputs: [...doc.querySelectorAll('input')].map(attrs),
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
                    button: [{ id: 'runButton', class: 'primary' }, 'Run Simulation'],
                    canvas: { id: 'histogram', 'aria-label': 'Histogram' },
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

        await t.test('a run streams every record through to done', () =>
            withPage(server, async (page, streamQueries) => {
                await setFields(page, { players: '200', rounds: '3000' });
                await page.evaluate(() => {
                    const log = { progress: [], elapsed: [], range: [], disabled: [] };
                    window.textLog = log;
                    for (const id of ['progress', 'elapsed', 'range']) {
                        new MutationObserver((changes) => {
                            for (const change of changes) {
                                for (const node of change.addedNodes)
                                    log[id].push(node.textContent);
                            }
                        }).observe(document.getElementById(id), { childList: true });
                    }
                    const button = document.getElementById('runButton');
                    new MutationObserver(() => log.disabled.push(button.disabled)).observe(button, {
                        attributes: true,
                        attributeFilter: ['disabled'],
                    });
                });
                await page.click('#runButton');
                await waitForProgress(page, 'done', 'error');

                assert.deepEqual(streamQueries, ['draw_rate=0.1&total_players=200&rounds=3000']);
                const log = await page.evaluate(() => window.textLog);
                // 200 players run in chunks of 1000 rounds: three records.
                assert.deepEqual(log.progress, ['0%', '33%', '67%', '100%', 'done']);
                assert.deepEqual(log.disabled, [true, false]);
                assert.equal(log.elapsed[0], '-- ms');
                assert.equal(log.elapsed.length, 4);
                for (const elapsed of log.elapsed.slice(1)) assert.match(elapsed, /^\d+\.\d ms$/);
                assert.equal(log.range[0], '-- % / -- %');

                const rows = await tableRows(page);
                assert.ok(rows.length > 5, 'a spread of win counts');
                let roundSum = 0;
                let shareSum = 0;
                let previous = -1;
                for (const [wins, rate, rounds, share] of rows) {
                    assert.match(wins, /^\d+$/);
                    assert.ok(Number(wins) > previous, 'rows ascend');
                    previous = Number(wins);
                    assert.equal(rate, (Number(wins) / 2).toFixed(2));
                    assert.match(rounds, /^[1-9]\d*$/);
                    assert.equal(share, `${((Number(rounds) / 3000) * 100).toFixed(2)}%`);
                    roundSum += Number(rounds);
                    shareSum += Number.parseFloat(share);
                }
                assert.equal(roundSum, 3000);
                assert.ok(
                    Math.abs(shareSum - 100) <= 0.005 * rows.length,
                    `shares add to ${shareSum}`,
                );
                assert.equal(
                    (await texts(page)).range,
                    `${(Number(rows[0][0]) / 2).toFixed(2)}% / ${(Number(rows.at(-1)[0]) / 2).toFixed(2)}%`,
                );

                // After the first record the shares are of all requested rounds: a third is done.
                const snapshots = await page.evaluate(() => window.snapshots);
                assert.equal(snapshots.length, 3);
                const firstTable = await page.evaluate((html) => {
                    const body = document.createElement('tbody');
                    body.innerHTML = html;
                    return [...body.rows].map((row) =>
                        [...row.cells].map((cell) => cell.textContent),
                    );
                }, snapshots[1].table);
                const firstRounds = firstTable.reduce((sum, row) => sum + Number(row[2]), 0);
                const firstShares = firstTable.reduce(
                    (sum, row) => sum + Number.parseFloat(row[3]),
                    0,
                );
                assert.equal(firstRounds, 1000);
                assert.ok(Math.abs(firstShares - 100 / 3) <= 0.005 * firstTable.length);

                // One bar per row: 200 players never merge win counts.
                const painted = (await paintings(page)).at(-1);
                const bars = painted.filter((call) => call.name === 'fillRect').slice(1);
                assert.equal(bars.length, rows.length);
            }),
        );

        await t.test('the fields show the values the server used', () =>
            withPage(server, async (page, streamQueries) => {
                const CASES = [
                    // [players typed, rounds typed, query sent, fields afterwards]
                    ['0', '0', 'draw_rate=0.1&total_players=1&rounds=1', ['1', '1']],
                    ['', '1500', 'draw_rate=0.1&total_players=1&rounds=1500', ['1', '1500']],
                    ['-7', '2000', 'draw_rate=0.1&total_players=1&rounds=2000', ['1', '2000']],
                    ['5000', '10', 'draw_rate=0.1&total_players=5000&rounds=10', ['5000', '10']],
                    // A field that already holds the value used, in another spelling, stays.
                    ['12', '1e3', 'draw_rate=0.1&total_players=12&rounds=1000', ['12', '1e3']],
                ];
                for (const [players, rounds, query, fields] of CASES) {
                    await setFields(page, { players, rounds });
                    await page.click('#runButton');
                    await waitForProgress(page, 'done', 'error');
                    assert.equal(streamQueries.at(-1), query);
                    assert.equal((await texts(page)).progress, 'done', query);
                    assert.deepEqual(
                        [await page.inputValue('#totalPlayers'), await page.inputValue('#rounds')],
                        fields,
                        query,
                    );
                }
                // The slider's value goes out as the browser writes the number.
                await page.$eval('#drawRate', (el) => {
                    el.value = '0.37';
                    el.dispatchEvent(new Event('input'));
                });
                await setFields(page, { players: '20', rounds: '1000' });
                await page.click('#runButton');
                await waitForProgress(page, 'done', 'error');
                assert.equal(streamQueries.at(-1), 'draw_rate=0.37&total_players=20&rounds=1000');
                assert.equal(streamQueries.length, CASES.length + 1);
            }),
        );

        await t.test('a rejected query ends in error without a retry', () =>
            withPage(server, async (page, streamQueries) => {
                const CASES = [
                    [
                        { players: '200', rounds: '1.5' },
                        'draw_rate=0.1&total_players=200&rounds=1.5',
                    ],
                    [
                        { players: '2.5', rounds: '1000' },
                        'draw_rate=0.1&total_players=2.5&rounds=1000',
                    ],
                ];
                for (const [fields, query] of CASES) {
                    await setFields(page, fields);
                    await page.click('#runButton');
                    await waitForProgress(page, 'error', 'done');
                    assert.deepEqual(await texts(page), {
                        progress: 'error',
                        elapsed: '-- ms',
                        range: '-- % / -- %',
                        drawRate: '0.10',
                        disabled: false,
                    });
                    assert.equal(streamQueries.at(-1), query);
                    assert.equal(await page.evaluate(() => currentSource.readyState), 2, 'closed');
                    assert.deepEqual(await tableRows(page), []);
                    assert.equal(await page.inputValue('#rounds'), fields.rounds);
                }
                assert.equal(streamQueries.length, CASES.length);
            }),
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

test('against scripted records', async (t) => {
    const stub = await startStubServer();
    t.after(() => stub.stop());

    await t.test('the plot, the summary values and the reset at the start of a run', () =>
        withPage(stub, async (page) => {
            const CASES = [
                {
                    name: 'bars from the first non-empty win count to the end',
                    players: '10',
                    records: [
                        record([0, 0, 4, 8, 2], {
                            total_players: 10,
                            progress: 0.125,
                            done: false,
                            elapsed_ms: 0,
                        }),
                        record([0, 0, 4, 8, 2], { total_players: 10, elapsed_ms: 152.3456 }),
                    ],
                    bars: [
                        { slot: 0, slots: 3, share: 0.5 },
                        { slot: 1, slots: 3, share: 1 },
                        { slot: 2, slots: 3, share: 0.25 },
                    ],
                    labels: ['19.0%', '23.4%', '27.8%', '32.2%', '36.6%', '41.0%'],
                    progress: ['13%', 'done'],
                    elapsed: ['0.0 ms', '152.3 ms'],
                    range: '20.00% / 40.00%',
                },
                {
                    name: 'an empty slot between two bars',
                    players: '4',
                    records: [record([0, 3, 0, 5], { total_players: 4, elapsed_ms: 1234.56 })],
                    bars: [
                        { slot: 0, slots: 3, share: 0.6 },
                        { slot: 2, slots: 3, share: 1 },
                    ],
                    labels: ['22.5%', '33.5%', '44.5%', '55.5%', '66.5%', '77.5%'],
                    progress: ['done'],
                    elapsed: ['1234.6 ms'],
                    range: '25.00% / 75.00%',
                },
                {
                    name: 'only win count 0: one bar across the plot, labels clamped at 0',
                    players: '50',
                    records: [record([6], { total_players: 50 })],
                    bars: [{ slot: 0, slots: 1, share: 1 }],
                    labels: Array(6).fill('0.0%'),
                    progress: ['done'],
                    elapsed: ['12.5 ms'],
                    range: '0.00% / 0.00%',
                },
                {
                    name: 'every player wins: labels clamped at 100',
                    players: '3',
                    records: [record([0, 0, 0, 7], { total_players: 3 })],
                    bars: [{ slot: 0, slots: 1, share: 1 }],
                    labels: Array(6).fill('100.0%'),
                    progress: ['done'],
                    elapsed: ['12.5 ms'],
                    range: '100.00% / 100.00%',
                },
            ];
            const size = await canvasRect(page);
            for (const plot of CASES) {
                const gates = plot.records.map(() => deferred());
                stub.script(async (stream) => {
                    for (const [i, next] of plot.records.entries()) {
                        await gates[i].promise;
                        stream.send(next);
                    }
                });
                await setFields(page, { players: plot.players, rounds: '1000' });
                await page.evaluate(() => (window.recordsSeen = 0));
                await clearCanvasLog(page);
                await page.click('#runButton');

                // The reset plot: grid, titles and six labels at 0.0%, no bars.
                await page.waitForFunction(() => window.canvasLog.length > 0);
                const [reset] = await paintings(page);
                assertPlot(reset, size, { bars: [], labels: Array(6).fill('0.0%') });
                const started = await texts(page);
                assert.deepEqual(
                    [started.progress, started.elapsed, started.range, started.disabled],
                    ['0%', '-- ms', '-- % / -- %', true],
                    plot.name,
                );
                assert.deepEqual(
                    await page.$eval('#runButton', (el) => [
                        getComputedStyle(el).opacity,
                        getComputedStyle(el).cursor,
                    ]),
                    ['0.7', 'wait'],
                );
                assert.deepEqual(await tableRows(page), [], 'the table of the last run is emptied');

                for (const [i, gate] of gates.entries()) {
                    gate.resolve();
                    await waitForRecords(page, i + 1);
                    const shown = await texts(page);
                    assert.equal(shown.progress, plot.progress[i], plot.name);
                    assert.equal(shown.elapsed, plot.elapsed[i], plot.name);
                    assert.equal(shown.range, plot.range, plot.name);
                }
                assertPlot((await paintings(page)).at(-1), size, plot);
                assert.equal((await texts(page)).disabled, false);
            }
            stub.script(null);
        }),
    );

    await t.test('the table of win rates', () =>
        withPage(stub, async (page) => {
            const CASES = [
                {
                    name: 'above 10,000 players neighbouring win counts share a row',
                    fields: { players: '200', rounds: '1000' },
                    record: record(
                        countsBetween(3000, 3005, (k) => k - 2999),
                        { total_players: 30000 },
                    ),
                    rows: [
                        ['3000-3001', '10.00', '3', '14.29%'],
                        ['3002-3004', '10.01', '12', '57.14%'],
                        ['3005', '10.02', '6', '28.57%'],
                    ],
                    range: '10.00% / 10.02%',
                    after: ['30000', '21'],
                },
                {
                    name: 'without total_players the requested players give the rates',
                    fields: { players: '8', rounds: '1000' },
                    record: record([0, 2, 6], { total_players: undefined, total_rounds: 8 }),
                    rows: [
                        ['1', '12.50', '2', '25.00%'],
                        ['2', '25.00', '6', '75.00%'],
                    ],
                    range: '12.50% / 25.00%',
                    after: ['8', '8'],
                },
                {
                    name: 'without total_rounds the shares are of the counts and rounds stay',
                    fields: { players: '4', rounds: '5000' },
                    record: record([1, 3], { total_players: 4, total_rounds: undefined }),
                    rows: [
                        ['0', '0.00', '1', '25.00%'],
                        ['1', '25.00', '3', '75.00%'],
                    ],
                    range: '0.00% / 25.00%',
                    after: ['4', '5000'],
                },
                {
                    name: 'total_rounds 0 shows no shares and leaves the rounds alone',
                    fields: { players: '4', rounds: '5000' },
                    record: record([1, 3], { total_players: 4, total_rounds: 0 }),
                    rows: [
                        ['0', '0.00', '1', '--'],
                        ['1', '25.00', '3', '--'],
                    ],
                    range: '0.00% / 25.00%',
                    after: ['4', '5000'],
                },
            ];
            for (const table of CASES) {
                stub.script(async (stream) => stream.send(table.record));
                await setFields(page, table.fields);
                await page.click('#runButton');
                await waitForProgress(page, 'done', 'error');
                assert.equal((await texts(page)).progress, 'done', table.name);
                assert.deepEqual(await tableRows(page), table.rows, table.name);
                assert.equal((await texts(page)).range, table.range, table.name);
                assert.deepEqual(
                    [await page.inputValue('#totalPlayers'), await page.inputValue('#rounds')],
                    table.after,
                    table.name,
                );
                const cells = await page.$$eval('#histBody td', (tds) =>
                    tds.map((td) => [
                        getComputedStyle(td).padding,
                        getComputedStyle(td).borderBottom,
                    ]),
                );
                for (const cell of cells)
                    assert.deepEqual(cell, ['8px 6px', '1px solid rgb(240, 230, 218)']);
            }
            stub.script(null);
        }),
    );

    await t.test(
        'hover: tooltip, accent bar and row; leaving; a record and a resize meanwhile',
        () =>
            withPage(stub, async (page) => {
                // 200 players, win counts 40 to 60 with an empty slot at 50: 21 slots.
                const counts = countsBetween(40, 60, (k) => (k === 50 ? 0 : 10 + k));
                const later = counts.map((count) => count * 2);
                const firstRecord = record(counts, { done: false, progress: 0.5 });
                firstRecord.total_rounds *= 2;
                const gates = [deferred(), deferred()];
                stub.script(async (stream) => {
                    stream.send(firstRecord);
                    await gates[0].promise;
                    stream.send(
                        record(later, {
                            done: false,
                            progress: 0.9,
                            total_rounds: firstRecord.total_rounds * 2,
                        }),
                    );
                    await gates[1].promise;
                    stream.send(record(later));
                });
                await page.click('#runButton');
                await waitForRecords(page, 1);

                let rect = await canvasRect(page);
                let slotWidth = (rect.width - 80) / 21;
                // A point in the slot of win count k, `across` its width, just above the axis.
                const slotPoint = (k, across = 0.46) => ({
                    x: 56 + (k - 40 + across) * slotWidth,
                    y: rect.height - 48 - 3,
                });
                const pointTo = async ({ x, y }) => {
                    await page.mouse.move(Math.round(rect.left + x), Math.round(rect.top + y));
                    return {
                        x: Math.round(rect.left + x) - rect.left,
                        y: Math.round(rect.top + y) - rect.top,
                    };
                };
                const tooltip = () =>
                    page.$eval('#tooltip', (el) => ({
                        text: el.textContent,
                        opacity: el.style.opacity,
                        left: Number.parseFloat(el.style.left),
                        top: Number.parseFloat(el.style.top),
                    }));

                // Over the first bar.
                const at = await pointTo(slotPoint(40));
                const shown = await tooltip();
                assert.equal(shown.text, 'wins: 40 (20.00%) \u2022 rounds: 50');
                assert.equal(shown.opacity, '1');
                assertClose(shown.left, at.x + 12, 'tooltip left');
                assertClose(shown.top, at.y + 12, 'tooltip top');
                assert.deepEqual(
                    await pixelAt(page, slotPoint(40).x, slotPoint(40).y),
                    COLOURS.accent,
                );
                assert.deepEqual(
                    await pixelAt(page, slotPoint(41).x, slotPoint(41).y),
                    COLOURS.bar,
                );
                assert.deepEqual(await highlightedRows(page), ['40']);
                assert.equal(
                    await page.$eval(
                        '#histBody tr.is-highlight',
                        (row) => getComputedStyle(row).backgroundColor,
                    ),
                    'rgba(214, 69, 61, 0.12)',
                );
                // Mid-run, hovering gives shares of the rounds done so far.
                const sum = counts.reduce((a, b) => a + b, 0);
                assert.equal((await tableRows(page))[0][3], `${((50 / sum) * 100).toFixed(2)}%`);

                // The gap right of a bar belongs to its slot, and staying on one win count only
                // moves the tooltip; an empty slot reports 0 rounds.
                const gap = slotPoint(40, 0.96);
                await clearCanvasLog(page);
                await pointTo(gap);
                assert.equal((await tooltip()).text, 'wins: 40 (20.00%) \u2022 rounds: 50');
                assertClose((await tooltip()).left, gap.x + 12, 'tooltip follows', 1);
                assert.deepEqual(await paintings(page), []);
                assert.deepEqual(await pixelAt(page, gap.x, gap.y), COLOURS.bg);
                await pointTo(slotPoint(50));
                assert.equal((await tooltip()).text, 'wins: 50 (25.00%) \u2022 rounds: 0');
                assert.deepEqual(await highlightedRows(page), []);
                assert.equal(await countPixels(page, COLOURS.accent), 0);
                await pointTo(slotPoint(60));
                assert.equal((await tooltip()).text, 'wins: 60 (30.00%) \u2022 rounds: 70');
                assert.deepEqual(
                    await pixelAt(page, slotPoint(60).x, slotPoint(60).y),
                    COLOURS.accent,
                );

                // A record while the pointer rests on bar 45: the bar highlight goes, the row
                // highlight stays.
                await pointTo(slotPoint(45));
                const before45 = await tooltip();
                gates[0].resolve();
                await waitForRecords(page, 2);
                assert.deepEqual(
                    await pixelAt(page, slotPoint(45).x, slotPoint(45).y),
                    COLOURS.bar,
                );
                assert.equal(await countPixels(page, COLOURS.accent), 0);
                assert.deepEqual(await highlightedRows(page), ['45']);
                assert.deepEqual(await tooltip(), before45);
                // The record's shares are of all requested rounds again.
                assert.equal(
                    (await tableRows(page))[5][3],
                    `${((110 / (sum * 4)) * 100).toFixed(2)}%`,
                );
                await pointTo(slotPoint(46));
                assert.deepEqual(
                    await pixelAt(page, slotPoint(46).x, slotPoint(46).y),
                    COLOURS.accent,
                );
                assert.deepEqual(await highlightedRows(page), ['46']);

                // A resize while hovering: tooltip and bar highlight go, the row highlight stays.
                const before = rect.width;
                await page.setViewportSize({ width: 1100, height: 900 });
                await page.waitForFunction(
                    (width) => document.getElementById('histogram').width !== width,
                    before,
                );
                assert.equal((await tooltip()).opacity, '0');
                assert.equal(await countPixels(page, COLOURS.accent), 0);
                assert.deepEqual(await highlightedRows(page), ['46']);
                rect = await canvasRect(page);
                slotWidth = (rect.width - 80) / 21;
                await pointTo(slotPoint(47));
                assert.deepEqual(
                    await pixelAt(page, slotPoint(47).x, slotPoint(47).y),
                    COLOURS.accent,
                );
                assert.deepEqual(await highlightedRows(page), ['47']);
                assert.equal((await tooltip()).text, 'wins: 47 (23.50%) \u2022 rounds: 114');

                // Inside the canvas but outside the plot: highlight and tooltip go.
                await pointTo({ x: 20, y: 10 });
                assert.equal((await tooltip()).opacity, '0');
                assert.deepEqual(await highlightedRows(page), []);
                assert.equal(await countPixels(page, COLOURS.accent), 0);

                // Leaving the canvas.
                await pointTo(slotPoint(52));
                assert.deepEqual(await highlightedRows(page), ['52']);
                await page.mouse.move(5, 5);
                assert.equal((await tooltip()).opacity, '0');
                assert.deepEqual(await highlightedRows(page), []);
                assert.equal(await countPixels(page, COLOURS.accent), 0);
                assert.deepEqual(
                    await pixelAt(page, slotPoint(52).x, slotPoint(52).y),
                    COLOURS.bar,
                );

                gates[1].resolve();
                await waitForProgress(page, 'done', 'error');
                assert.equal((await texts(page)).progress, 'done');
                stub.script(null);
            }),
    );

    await t.test('records that are not JSON or lack a field are ignored', () =>
        withPage(stub, async (page) => {
            const good = record([0, 4, 8, 2], { total_players: 10, done: false, progress: 0.5 });
            const without = (field) => {
                const broken = { ...good, counts: [9, 9, 9, 9, 9, 9], progress: 0.7 };
                delete broken[field];
                return broken;
            };
            const BAD = [
                'not json',
                '{"counts": [1, 2]',
                'null',
                '[1, 2, 3]',
                without('counts'),
                without('min_wins'),
                without('max_wins'),
                without('elapsed_ms'),
                without('progress'),
                { ...good, counts: 'many' },
            ];
            stub.script(async (stream) => {
                stream.send(good);
                for (const bad of BAD) stream.send(bad);
                stream.send(record([0, 4, 8, 2], { total_players: 10, elapsed_ms: 20.25 }));
            });
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');

            // Snapshot i is the page as the records before record i left it.
            const snapshots = await page.evaluate(() => window.snapshots);
            assert.equal(snapshots.length, BAD.length + 2);
            const afterGood = snapshots[1];
            assert.equal(afterGood.progress, '50%');
            assert.equal(afterGood.range, '10.00% / 30.00%');
            snapshots
                .slice(2)
                .forEach((snapshot, i) =>
                    assert.deepEqual(snapshot, afterGood, `after ${JSON.stringify(BAD[i])}`),
                );
            assert.deepEqual(await texts(page), {
                progress: 'done',
                elapsed: '20.3 ms',
                range: '10.00% / 30.00%',
                drawRate: '0.10',
                disabled: false,
            });
            stub.script(null);
        }),
    );

    await t.test('a stream that ends before its last record is an error, not retried', () =>
        withPage(stub, async (page, streamQueries) => {
            stub.script(async (stream) => {
                // Asks the browser to reconnect at once if the page left the source open.
                stream.raw('retry: 10\n\n');
                stream.send(
                    record([0, 4, 8, 2], { total_players: 10, done: false, progress: 0.25 }),
                );
            });
            await page.click('#runButton');
            await waitForProgress(page, 'error');
            assert.deepEqual(await texts(page), {
                progress: 'error',
                elapsed: '12.5 ms',
                range: '10.00% / 30.00%',
                drawRate: '0.10',
                disabled: false,
            });
            assert.deepEqual(await tableRows(page), [
                ['1', '10.00', '4', '28.57%'],
                ['2', '20.00', '8', '57.14%'],
                ['3', '30.00', '2', '14.29%'],
            ]);
            await page.waitForTimeout(300);
            assert.equal(streamQueries.length, 1);
            stub.script(null);
        }),
    );
});
