// The page for every reader, in Chromium: the result in view on phones and tablets, fingers on
// the chart and the table, the result in words for screen readers, the canvas's keyboard walk,
// forced colours, the dark scheme, a refused run that loses nothing, and axe in every scheme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    afterFrame,
    countsBetween,
    deferred,
    highlightedRows,
    pixelAt,
    record,
    setFields,
    sharedProgram,
    tableRows,
    useBrowser,
    waitForProgress,
    waitForRecords,
    withPage,
} from './lib/page.mjs';
import { axeViolations, contrast, fingerOn, parseColour, resolveColours } from './lib/reach.mjs';
import { startStubServer } from './lib/stub_server.mjs';

useBrowser();

const PHONE = { width: 375, height: 812, deviceScaleFactor: 2, hasTouch: true, isMobile: true };
const TABLET = { width: 768, height: 1024, deviceScaleFactor: 2, hasTouch: true, isMobile: true };

// 200 players, win counts 40 to 60 with an empty slot at 50: 21 slots.
const SLOTS = countsBetween(40, 60, (k) => (k === 50 ? 0 : 10 + k));

/** The tooltip: its text, whether it shows, and its box in window coordinates. */
const tooltipBox = (page) =>
    page.$eval('#tooltip', (el) => ({
        text: el.textContent,
        shown: el.style.opacity === '1',
        ...el.getBoundingClientRect().toJSON(),
    }));

/** Window coordinates of a point in the slot of win count k of SLOTS, `up` px above the axis. */
async function slotPoint(page, k, up = 20) {
    const rect = await page.$eval('#histogram', (el) => el.getBoundingClientRect().toJSON());
    const slot = (rect.width - 80) / 21;
    return {
        x: Math.round(rect.left + 56 + (k - 40 + 0.46) * slot),
        y: Math.round(rect.bottom - 48 - up),
        rect,
        slot,
    };
}

/** Shows one complete record of SLOTS from a scripted stream. */
async function showSlots(stub, page) {
    stub.script(async (stream) => stream.send(record(SLOTS)));
    await page.click('#runButton');
    await waitForProgress(page, 'done', 'error');
    await page.locator('#histogram').scrollIntoViewIfNeeded();
}

test('against the program', async (t) => {
    const program = await sharedProgram();

    await t.test('at 375 and 768 px a run brings the plot and its progress into view', async () => {
        for (const size of [PHONE, TABLET, { ...PHONE, reducedMotion: 'reduce' }]) {
            await withPage(
                program,
                async (page) => {
                    // A run long enough to be under way whatever the machine.
                    await setFields(page, { players: '1000', rounds: '4000000000' });
                    const where = `${size.width} px${size.reducedMotion ? ', less motion' : ''}`;
                    const chartTop = await page.$eval(
                        '.chart-wrap',
                        (el) => el.getBoundingClientRect().top,
                    );
                    assert.ok(chartTop > size.height - 100, `${where}: the chart starts below`);
                    await page.tap('#runButton');
                    if (size.reducedMotion) {
                        // No smooth scroll: the chart is in view at once.
                        const top = await page.$eval(
                            '.chart-wrap',
                            (el) => el.getBoundingClientRect().top,
                        );
                        assert.ok(top >= 0 && top < size.height, `${where}: at once, ${top}`);
                    }
                    await page.waitForFunction(() =>
                        /^Progress \d+% \u00b7 \d+\.\d ms$/.test(
                            document.getElementById('chartProgress').textContent,
                        ),
                    );
                    // The plot area and the progress line inside the window together.
                    await page.waitForFunction(() => {
                        const inside = (box) =>
                            box.width > 0 &&
                            box.left >= 0 &&
                            box.top >= 0 &&
                            box.right <= window.innerWidth &&
                            box.bottom <= window.innerHeight;
                        const canvas = document.getElementById('histogram').getBoundingClientRect();
                        const plot = {
                            left: canvas.left + 56,
                            top: canvas.top + 28,
                            right: canvas.right - 24,
                            bottom: canvas.bottom - 48,
                            width: canvas.width - 80,
                        };
                        const line = document.getElementById('chartProgress');
                        return inside(plot) && inside(line.getBoundingClientRect());
                    });
                    await page.keyboard.press('Escape');
                    await waitForProgress(page, 'stopped');
                    assert.match(
                        await page.textContent('#chartProgress'),
                        /^Progress stopped \u00b7 \d+\.\d ms$/,
                    );
                },
                size,
            );
        }
        // Where the chart stands beside the controls nothing scrolls, and the line is not shown.
        await withPage(program, async (page) => {
            await setFields(page, { players: '200', rounds: '20000' });
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            assert.equal(await page.evaluate(() => window.scrollY), 0);
            assert.equal(await page.$eval('#chartProgress', (el) => el.offsetHeight), 0);
        });
    });

    await t.test('a refused run leaves the last run on show, and its address', () =>
        withPage(program, async (page) => {
            await setFields(page, { players: '200', rounds: '20000' });
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            const shown = () =>
                page.evaluate(() => ({
                    pixels: document.getElementById('histogram').toDataURL(),
                    elapsed: document.getElementById('elapsed').textContent,
                    range: document.getElementById('range').textContent,
                    downloads: ['downloadCsv', 'downloadJson', 'savePng'].map(
                        (id) => document.getElementById(id).disabled,
                    ),
                    summary: document.getElementById('resultSummary').textContent,
                    address: window.location.search,
                }));
            const before = await shown();
            const rows = await tableRows(page);
            assert.equal(before.address, '?draw_rate=0.1&total_players=200&rounds=20000');
            assert.deepEqual(before.downloads, [false, false, false]);
            assert.ok(rows.length > 10);

            await setFields(page, { rounds: '4294967296' });
            await page.click('#runButton');
            await waitForProgress(page, 'error', 'done');
            await page.waitForFunction(() => document.getElementById('runMessage').textContent);
            assert.match(
                await page.textContent('#runMessage'),
                /^Rounds must be a whole number from 1 to 4,294,967,295\./,
            );
            assert.deepEqual(await shown(), before);
            assert.deepEqual(await tableRows(page), rows);
            assert.equal(await page.inputValue('#rounds'), '4294967296', 'the field keeps it');
            await page.reload();
            assert.equal(await page.inputValue('#rounds'), '20000', 'a reload brings the good run');
        }),
    );

    await t.test('axe: nothing in light, dark and forced colours at 375 and 1280 px', async () => {
        const SCHEMES = [{}, { colorScheme: 'dark' }, { forcedColors: 'active' }];
        for (const scheme of SCHEMES) {
            for (const size of [PHONE, { width: 1280, height: 900 }]) {
                await withPage(
                    program,
                    async (page) => {
                        await setFields(page, { players: '200', rounds: '20000' });
                        await page.click('#runButton');
                        await waitForProgress(page, 'done', 'error');
                        await page.check('#showTheory');
                        await page.focus('#histogram');
                        await page.keyboard.press('ArrowRight');
                        await afterFrame(page);
                        const where = `${JSON.stringify(scheme)} at ${size.width} px`;
                        assert.deepEqual(await axeViolations(page), [], where);
                    },
                    { ...size, ...scheme },
                );
            }
        }
    });
});

test('against scripted records', async (t) => {
    const stub = await startStubServer();
    t.after(() => stub.stop());

    await t.test('a finger slides across the bars, and a long press picks a range', () =>
        withPage(
            stub,
            async (page) => {
                await showSlots(stub, page);
                const finger = await fingerOn(page);
                // However slowly this test runs, the slide is no long press.
                await page.evaluate(() => {
                    fingerState.holdMs = 1e8;
                });
                const start = await slotPoint(page, 42);
                await finger.down(start.x, start.y);
                const seen = [];
                for (const k of [42, 45, 47]) {
                    const at = await slotPoint(page, k);
                    await finger.move(at.x, start.y);
                    // Moves reach the page with its next frame.
                    await page.waitForFunction(
                        (wins) => document.getElementById('tooltip').textContent.includes(wins),
                        `wins: ${k} `,
                    );
                    const box = await tooltipBox(page);
                    seen.push(box.text);
                    assert.ok(box.shown, `${k}: shown`);
                    // Wholly above the finger, and clear of it.
                    const clear = box.bottom <= start.y - 47.5;
                    assert.ok(clear, `${k}: above the finger, ${box.bottom}`);
                    assert.ok(box.top >= 0 && box.right <= 375 && box.left >= 0, `${k}: inside`);
                }
                assert.deepEqual(seen, [
                    'wins: 42 (21.00%) \u2022 rounds: 52',
                    'wins: 45 (22.50%) \u2022 rounds: 55',
                    'wins: 47 (23.50%) \u2022 rounds: 57',
                ]);
                assert.deepEqual(await highlightedRows(page), ['47']);
                await finger.up();
                assert.deepEqual(
                    [await page.inputValue('#tailFrom'), await page.inputValue('#tailTo')],
                    ['', ''],
                    'a slide picks no range',
                );

                // Held still, then slid: the range from where it was held to where it ends.
                await page.evaluate(() => {
                    fingerState.holdMs = 500;
                });
                const held = await slotPoint(page, 44);
                await finger.down(held.x, held.y);
                await page.waitForFunction(
                    () => document.getElementById('tailFrom').value === '44',
                );
                assert.equal(await page.inputValue('#tailTo'), '44');
                for (const k of [46, 48, 53]) {
                    const at = await slotPoint(page, k);
                    await finger.move(at.x, held.y - 30);
                    await page.waitForFunction(
                        (wins) => document.getElementById('tailTo').value === wins,
                        String(k),
                    );
                }
                await finger.up();
                assert.deepEqual(
                    [await page.inputValue('#tailFrom'), await page.inputValue('#tailTo')],
                    ['44', '53'],
                );
                assert.match(await page.textContent('#tailFigures'), /^44 to 53 wins:/);
                assert.equal(
                    await page.$eval('#histogram', (el) => getComputedStyle(el).touchAction),
                    'pan-y',
                );
                assert.match(await page.textContent('#rangeHint'), /shift-drag.*press and hold/);
            },
            PHONE,
        ),
    );

    await t.test('a tap on a table row shows its bar', () =>
        withPage(
            stub,
            async (page) => {
                await showSlots(stub, page);
                await page.tap('#histBody tr:nth-child(6)');
                await page.waitForFunction(() => document.querySelector('#histBody .is-highlight'));
                assert.deepEqual(await highlightedRows(page), ['45']);
                const box = await tooltipBox(page);
                assert.equal(box.text, 'wins: 45 (22.50%) \u2022 rounds: 55');
                assert.ok(box.shown);
                const at = await slotPoint(page, 45, 2);
                const accent = await pixelAt(page, at.x - at.rect.left, at.y - at.rect.top);
                assert.deepEqual(accent, [214, 69, 61, 255]);
            },
            PHONE,
        ),
    );

    await t.test('every control a finger needs is at least 24 x 24 px', () =>
        withPage(
            stub,
            async (page) => {
                await showSlots(stub, page);
                await page.check('#showTheory');
                const small = await page.evaluate(() =>
                    [...document.querySelectorAll('button, input, label.toggle, .table-wrap')]
                        .map((el) => [el.id || el.className, el.getBoundingClientRect()])
                        .filter(([, box]) => box.width < 24 || box.height < 24)
                        .map(([name, box]) => `${name} ${box.width} x ${box.height}`),
                );
                assert.deepEqual(small, []);
            },
            PHONE,
        ),
    );

    await t.test('the result in words: the description, and said once at the end', async () => {
        // The sentence's own cases are in tests/web/summary.test.mjs.
        const FIGURES = 'at 0.3: 2 to 4 wins; most often 3 wins (50.0 % of rounds); mean 3.1, ' +
            'standard deviation 0.74.';
        const done = `10 rounds of 10 players ${FIGURES}`;
        const stopped = `Stopped after 10 of 40 rounds of 10 players ${FIGURES}`;
        await withPage(stub, async (page) => {
            // Through the page: the canvas's description, and the note that is said.
            const describedBy = await page.getAttribute('#histogram', 'aria-describedby');
            assert.equal(describedBy, 'resultSummary');
            assert.equal(await page.getAttribute('#chartNote', 'aria-live'), 'polite');
            await page.evaluate(() => {
                const note = document.getElementById('chartNote');
                window.said = [];
                new MutationObserver(() => window.said.push(note.textContent)).observe(note, {
                    childList: true,
                    characterData: true,
                    subtree: true,
                });
            });
            const fields = { total_players: 10, draw_rate: 0.3 };
            stub.script(async (stream) => stream.send(record([0, 0, 2, 5, 3], fields)));
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            assert.equal(await page.textContent('#resultSummary'), done);
            assert.deepEqual(
                (await page.evaluate(() => window.said)).filter((text) => text !== ''),
                [done],
            );

            const gate = deferred();
            stub.script(async (stream) => {
                stream.send(
                    record([0, 0, 2, 5, 3], { ...fields, done: false, total_rounds: 40 }),
                );
                await gate.promise;
            });
            await page.click('#runButton');
            await waitForRecords(page, 2);
            await page.click('#stopButton');
            assert.equal(await page.textContent('#resultSummary'), stopped);
            assert.deepEqual(
                (await page.evaluate(() => window.said)).filter((text) => text !== ''),
                [done, stopped],
            );
            gate.resolve();
            stub.script(null);
        });
    });

    await t.test('the canvas takes the focus; the arrow keys walk its bars', () =>
        withPage(stub, async (page) => {
            await showSlots(stub, page);
            await page.focus('#savePng');
            await page.keyboard.press('Tab');
            assert.equal(await page.evaluate(() => document.activeElement.id), 'histogram');
            const walk = async (key) => {
                await page.keyboard.press(key);
                const box = await tooltipBox(page);
                const note = await page.textContent('#chartNote');
                assert.equal(note, box.text, `${key}: the same text is said`);
                const wins = box.text.match(/^wins: (\d+)/)?.[1];
                return [wins, box.shown, ...(await highlightedRows(page))];
            };
            const STEPS = [
                ['ArrowRight', ['40', true, '40']],
                ['ArrowRight', ['41', true, '41']],
                ['End', ['60', true, '60']],
                ['ArrowRight', ['60', true, '60']],
                ['ArrowLeft', ['59', true, '59']],
                ['Home', ['40', true, '40']],
                ['ArrowLeft', ['40', true, '40']],
            ];
            for (const [key, expected] of STEPS) assert.deepEqual(await walk(key), expected, key);
            // The empty slot at 50 has no bar: 49 is followed by 51.
            for (let i = 0; i < 9; i += 1) await page.keyboard.press('ArrowRight');
            assert.deepEqual(await walk('ArrowRight'), ['51', true, '51']);
            const at = await slotPoint(page, 51, 2);
            assert.deepEqual(
                await pixelAt(page, at.x - at.rect.left, at.y - at.rect.top),
                [214, 69, 61, 255],
            );
            // The tooltip stays off the highlighted bar.
            const box = await tooltipBox(page);
            const barLeft = at.rect.left + 56 + 11 * at.slot;
            assert.ok(
                box.right <= barLeft || box.left >= barLeft + at.slot * 0.92,
                'beside the bar',
            );

            await page.keyboard.press('Escape');
            assert.equal((await tooltipBox(page)).shown, false);
            assert.deepEqual(await highlightedRows(page), []);
        }),
    );

    await t.test('the mouse tooltip keeps off the axes near the bottom of the plot', () =>
        withPage(stub, async (page) => {
            await showSlots(stub, page);
            const at = await slotPoint(page, 44, 4);
            await page.mouse.move(at.x, at.y);
            const box = await tooltipBox(page);
            assert.equal(box.text, 'wins: 44 (22.00%) \u2022 rounds: 54');
            assert.ok(Math.abs(box.bottom - (at.y - 24)) < 0.1, `above the pointer: ${box.bottom}`);
            assert.ok(box.left >= at.x + 24 - 0.1, 'to its right');
        }),
    );

    await t.test("the table's header stays in view while its rows scroll", () =>
        withPage(stub, async (page) => {
            stub.script(async (stream) => stream.send(record(countsBetween(0, 150, () => 5))));
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            const offset = await page.$eval('.table-wrap', (wrap) => {
                wrap.scrollTop = wrap.scrollHeight;
                const head = wrap.querySelector('thead th').getBoundingClientRect();
                return head.top - wrap.getBoundingClientRect().top;
            });
            assert.ok(Math.abs(offset) < 1, `the header at the top: ${offset}`);
            assert.ok(
                await page.$eval('.table-wrap', (wrap) => wrap.scrollTop > 1000),
                'the rows scrolled',
            );
        }),
    );

    await t.test('forced colours: borders, swatches, tooltip, canvas in system colours', () =>
        withPage(
            stub,
            async (page) => {
                const [canvasColour, text, highlight, buttonText, grey] = await resolveColours(
                    page,
                    ['Canvas', 'CanvasText', 'Highlight', 'ButtonText', 'GrayText'],
                );
                assert.deepEqual(await pixelAt(page, 2, 2), canvasColour, 'the empty canvas');
                const border = (selector) =>
                    page.$eval(selector, (el) => {
                        const style = getComputedStyle(el);
                        return [style.borderTopStyle, style.borderTopWidth, style.borderTopColor];
                    });
                const rgb = (colour) => `rgb(${colour.slice(0, 3).join(', ')})`;
                assert.deepEqual(await border('#runButton'), ['solid', '2px', rgb(buttonText)]);
                // Stop is off while nothing runs: its border says so.
                assert.deepEqual(await border('#stopButton'), ['solid', '2px', rgb(grey)]);

                await showSlots(stub, page);
                const at = await slotPoint(page, 45, 2);
                const local = [at.x - at.rect.left, at.y - at.rect.top];
                assert.deepEqual(await pixelAt(page, ...local), text, 'a bar');
                await page.mouse.move(at.x, at.y);
                await afterFrame(page);
                // Highlight is translucent here: the canvas draws it as it shows over Canvas.
                const alpha = highlight[3] / 255;
                const drawn = [0, 1, 2].map((i) =>
                    Math.round(highlight[i] * alpha + canvasColour[i] * (1 - alpha)),
                );
                assert.deepEqual(await pixelAt(page, ...local), [...drawn, 255], 'the hovered bar');
                await page.check('#showTheory');
                const fill = async (selector) =>
                    parseColour(
                        await page.$eval(selector, (el) => getComputedStyle(el).backgroundColor),
                    );
                assert.deepEqual(await fill('.key-bar'), text);
                assert.deepEqual(await fill('.key-line'), highlight);
                assert.equal(
                    await page.$eval('#tooltip', (el) => getComputedStyle(el).borderTopWidth),
                    '1px',
                );
            },
            { forcedColors: 'active' },
        ),
    );

    await t.test('the dark scheme: text at 4.5:1, the chart at 3:1', () =>
        withPage(
            stub,
            async (page) => {
                await showSlots(stub, page);
                const colours = await page.evaluate(() => {
                    const style = (selector, property) =>
                        getComputedStyle(document.querySelector(selector))[property];
                    return {
                        card: style('.stat-card', 'backgroundColor'),
                        texts: [
                            style('body', 'color'),
                            style('.stat .label', 'color'),
                            style('.subtitle', 'color'),
                            style('.hist-table th', 'color'),
                            style('.range-hint', 'color'),
                            style('.run-message', 'color'),
                        ],
                        input: [style('#rounds', 'color'), style('#rounds', 'backgroundColor')],
                        plot: { ...palette },
                    };
                });
                const card = parseColour(colours.card);
                assert.ok(contrast(card, [255, 255, 255]) > 10, 'the cards are dark');
                colours.texts.forEach((colour, i) => {
                    const ratio = contrast(parseColour(colour), card);
                    assert.ok(ratio >= 4.5, `text ${i}: ${ratio.toFixed(2)}`);
                });
                const [ink, field] = colours.input.map(parseColour);
                assert.ok(contrast(ink, field) >= 4.5, 'a field');

                const { plot } = colours;
                const [bg, ...rest] = await resolveColours(page, [
                    plot.bg,
                    plot.ink,
                    plot.muted,
                    plot.bar,
                    plot.accent,
                    plot.theory,
                    plot.range,
                ]);
                const NEEDS = [4.5, 4.5, 3, 3, 3, 3];
                rest.forEach((colour, i) => {
                    const ratio = contrast(colour, bg);
                    assert.ok(ratio >= NEEDS[i], `plot colour ${i}: ${ratio.toFixed(2)}`);
                });
                assert.ok(contrast(bg, [255, 255, 255]) > 10, 'the plot is dark');
                assert.deepEqual(await pixelAt(page, 2, 2), bg, 'the canvas draws its background');
                const at = await slotPoint(page, 45, 2);
                assert.deepEqual(
                    await pixelAt(page, at.x - at.rect.left, at.y - at.rect.top),
                    rest[2],
                    'and its bars',
                );
            },
            { colorScheme: 'dark' },
        ),
    );

    await t.test('a run that streams fast ends with the table of its last record', () =>
        withPage(stub, async (page) => {
            const last = countsBetween(5, 25, (k) => 100 + k);
            stub.script(async (stream) => {
                for (let i = 1; i <= 40; i += 1) {
                    const counts = countsBetween(5, 25, (k) => (k * i) % 7);
                    stream.send(record(counts, { done: false, progress: i / 41 }));
                }
                stream.send(record(last));
            });
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            const rows = await tableRows(page);
            assert.equal(rows.length, 21);
            assert.deepEqual(rows[0], ['5', '2.50', '105', `${((105 / 2415) * 100).toFixed(2)}%`]);
        }),
    );
});
