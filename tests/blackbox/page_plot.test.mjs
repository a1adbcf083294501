// The histogram, its table and the hover in Chromium, from scripted records: the plot's bars and
// labels, the win-rate rows, the highlight and the tooltip, at several window widths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    COLOURS,
    afterFrame,
    assertClose,
    assertLayout,
    assertPlot,
    canvasRect,
    clearCanvasLog,
    countPixels,
    countsBetween,
    deferred,
    highlightedRows,
    labelWidths,
    paintings,
    pixelAt,
    record,
    setFields,
    tableRows,
    texts,
    useBrowser,
    waitForProgress,
    waitForRecords,
    withPage,
} from './lib/page.mjs';
import { startStubServer } from './lib/stub_server.mjs';

useBrowser();

/** Six tick labels as [text, tick index]. */
const ticks = (labels) => labels.map((text, tick) => [text, tick]);

/** The widths of every label text of the cases, as a Map. */
async function textWidths(page, cases) {
    const texts = cases.flatMap((plot) => plot.labels.map(([text]) => text));
    const all = [...new Set([...texts, '0.0%'])];
    const widths = await labelWidths(page, all);
    return new Map(all.map((text, i) => [text, widths[i]]));
}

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
                    labels: ticks(['19.0%', '23.4%', '27.8%', '32.2%', '36.6%', '41.0%']),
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
                    labels: ticks(['22.5%', '33.5%', '44.5%', '55.5%', '66.5%', '77.5%']),
                    progress: ['done'],
                    elapsed: ['1234.6 ms'],
                    range: '25.00% / 75.00%',
                },
                {
                    name: 'only win count 0: one bar across the plot, labels clamped at 0',
                    players: '50',
                    records: [record([6], { total_players: 50 })],
                    bars: [{ slot: 0, slots: 1, share: 1 }],
                    labels: ticks(Array(6).fill('0.0%')),
                    progress: ['done'],
                    elapsed: ['12.5 ms'],
                    range: '0.00% / 0.00%',
                },
                {
                    name: 'every player wins: labels clamped at 100, the one at the title left out',
                    players: '3',
                    records: [record([0, 0, 0, 7], { total_players: 3 })],
                    bars: [{ slot: 0, slots: 1, share: 1 }],
                    labels: ticks(Array(6).fill('100.0%')).filter(([, tick]) => tick !== 2),
                    progress: ['done'],
                    elapsed: ['12.5 ms'],
                    range: '100.00% / 100.00%',
                },
            ];
            const size = await canvasRect(page);
            const widths = await textWidths(page, CASES);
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
                assertPlot(reset, size, { bars: [], labels: ticks(Array(6).fill('0.0%')) }, widths);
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
                assertPlot((await paintings(page)).at(-1), size, plot, widths);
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
                // The tooltip's box, against the canvas.
                const tooltip = () =>
                    page.$eval('#tooltip', (el) => {
                        const box = el.getBoundingClientRect();
                        const canvas = document.getElementById('histogram').getBoundingClientRect();
                        return {
                            text: el.textContent,
                            opacity: el.style.opacity,
                            left: box.left - canvas.left,
                            top: box.top - canvas.top,
                            bottom: box.bottom - canvas.top,
                        };
                    });

                // Over the first bar.
                const at = await pointTo(slotPoint(40));
                const shown = await tooltip();
                assert.equal(shown.text, 'wins: 40 (20.00%) \u2022 rounds: 50');
                assert.equal(shown.opacity, '1');
                // 24 px right of the pointer, and, this near the axis, 24 px above it: below, it
                // would cover the tick labels.
                assertLayout(shown.left, at.x + 24, 'tooltip left');
                assertLayout(shown.bottom, at.y - 24, 'tooltip bottom');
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
                assertClose((await tooltip()).left, gap.x + 24, 'tooltip follows', 1);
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
                // The record's shares are of all requested rounds again, in the same frame.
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

    // Phone, tablet and desktop windows.
    const WINDOWS = [
        { width: 375, height: 667 },
        { width: 768, height: 1024 },
        { width: 1280, height: 900 },
    ];

    await t.test('the tooltip stays beside the pointer and inside the window', async () => {
        // Win counts 10 to 60 of 200 players with long round counts: a wide tooltip.
        const counts = countsBetween(10, 60, (k) => 1000000 + k);
        for (const size of WINDOWS) {
            await withPage(
                stub,
                async (page) => {
                    stub.script(async (stream) => stream.send(record(counts)));
                    await page.click('#runButton');
                    await waitForProgress(page, 'done', 'error');
                    await page.locator('#histogram').scrollIntoViewIfNeeded();
                    const rect = await canvasRect(page);
                    const slot = (rect.width - 80) / 51;
                    const POINTS = [
                        ['leftmost bar, low', 56 + slot * 0.4, rect.height - 52],
                        ['rightmost bar, low', rect.width - 24 - slot * 0.6, rect.height - 52],
                        ['leftmost bar, high', 56 + slot * 0.4, 30],
                        ['rightmost bar, high', rect.width - 24 - slot * 0.6, 30],
                    ];
                    for (const [name, x, y] of POINTS) {
                        const px = Math.round(rect.left + x);
                        const py = Math.round(rect.top + y);
                        await page.mouse.move(px, py);
                        const box = await page.$eval('#tooltip', (el) => ({
                            ...el.getBoundingClientRect().toJSON(),
                            opacity: el.style.opacity,
                        }));
                        const where = `${name} at ${size.width} px`;
                        assert.equal(box.opacity, '1', where);
                        const inside =
                            box.left >= 0 &&
                            box.right <= size.width &&
                            box.top >= 0 &&
                            box.bottom <= size.height;
                        assert.ok(inside, `${where}: ${JSON.stringify(box)}`);
                        // Beside the pointer: 24 px off on one side, never over it.
                        const side = (near, far, pointer) =>
                            Math.abs(near - (pointer + 24)) < 0.1 ||
                            Math.abs(far - (pointer - 24)) < 0.1;
                        assert.ok(side(box.top, box.bottom, py), `${where}: above or below`);
                        // Beside it too where one side has room; else kept inside the window.
                        const w = box.right - box.left;
                        if (px + 24 + w <= size.width - 4 || px - 24 - w >= 4)
                            assert.ok(side(box.left, box.right, px), `${where}: left or right`);
                    }
                },
                size,
            );
        }
    });

    await t.test('tick labels and axis titles neither overlap nor run off the canvas', async () => {
        const CASES = [
            record(countsBetween(40, 60, (k) => k)),
            record(countsBetween(0, 200, (k) => 1 + (k % 7))),
            record([0, 0, 0, 7], { total_players: 3 }),
        ];
        for (const size of WINDOWS) {
            await withPage(
                stub,
                async (page) => {
                    for (const [i, next] of CASES.entries()) {
                        stub.script(async (stream) => stream.send(next));
                        await clearCanvasLog(page);
                        await page.click('#runButton');
                        await waitForProgress(page, 'done', 'error');
                        const written = (await paintings(page))
                            .at(-1)
                            .filter((call) => call.name === 'fillText')
                            .filter((call) => call.args[0] !== 'Rounds');
                        const widths = await labelWidths(page, written.map((call) => call.args[0]));
                        const { width } = await canvasRect(page);
                        const boxes = written.map((call, k) => ({
                            text: call.args[0],
                            left: call.args[1],
                            right: call.args[1] + widths[k],
                        }));
                        const where = `case ${i} at ${size.width} px`;
                        assert.ok(boxes.length >= 3, `${where}: the title and two ticks at least`);
                        for (const box of boxes) {
                            const inside = box.left >= 0 && box.right <= width;
                            assert.ok(inside, `${where}: ${box.text} clipped`);
                        }
                        // The ticks and the title stand on one band: no two may touch.
                        const sorted = [...boxes].sort((a, b) => a.left - b.left);
                        for (let k = 1; k < sorted.length; k += 1) {
                            assert.ok(
                                sorted[k - 1].right < sorted[k].left,
                                `${where}: ${sorted[k - 1].text} overlaps ${sorted[k].text}`,
                            );
                        }
                    }
                    stub.script(null);
                },
                size,
            );
        }
    });

    await t.test('the chart fills its card at every width and follows its box', () =>
        withPage(stub, async (page) => {
            const size = () =>
                page.evaluate(() => {
                    const canvas = document.getElementById('histogram');
                    const rect = canvas.getBoundingClientRect();
                    const card = canvas.parentElement.getBoundingClientRect();
                    return {
                        box: [rect.width, rect.height, canvas.width, canvas.height],
                        card: [card.width, card.height],
                    };
                });
            // At its widest the chart keeps the shape it has always had.
            assert.deepEqual(await size(), {
                box: [800, 400, 800, 400],
                card: [832, 432],
            });
            for (let round = 0; round < 3; round += 1) {
                for (const width of [1100, 999, 641, 375, 1280]) {
                    await page.setViewportSize({ width, height: 900 });
                    await afterFrame(page);
                    const { box, card } = await size();
                    const [cssWidth, cssHeight, storeWidth, storeHeight] = box;
                    const where = `at ${width} px`;
                    // Half as high as wide, but never lower than the card's content at its
                    // least height (420 px less 2 x 16 px of padding): the canvas fills the card.
                    assertLayout(cssHeight, Math.max(cssWidth / 2, 388), `height ${where}`);
                    assertLayout(card[0] - 32, cssWidth, `card width ${where}`);
                    assertLayout(card[1] - 32, cssHeight, `card height ${where}`);
                    assert.ok(cssHeight >= 300, `${cssHeight} px high ${where}`);
                    assert.deepEqual(
                        [storeWidth, storeHeight],
                        [Math.floor(cssWidth), Math.floor(cssHeight)],
                    );
                }
            }
            assert.deepEqual((await size()).box, [800, 400, 800, 400]);
            // A change of the card alone, without a window resize, is followed too.
            await page.evaluate(() => {
                document.querySelector('.chart-wrap').style.width = '500px';
            });
            await page.waitForFunction(() => document.getElementById('histogram').width === 468);
            assert.deepEqual((await size()).box, [468, 388, 468, 388]);
        }),
    );
});
