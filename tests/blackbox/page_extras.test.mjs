// What the page offers beyond showing a run, in Chromium: the run's setting in the address, the
// downloads of the numbers and the picture, and the binomial theory beside the simulation (its
// probabilities and figures are tested on their own in tests/web).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import {
    COLOURS,
    afterFrame,
    assertClose,
    barsOf,
    canvasRect,
    clearCanvasLog,
    countsBetween,
    deferred,
    paintings,
    pixelAt,
    record,
    setFields,
    tableRows,
    useBrowser,
    waitForProgress,
    waitForRecords,
    withPage,
} from './lib/page.mjs';
import { startStubServer } from './lib/stub_server.mjs';

useBrowser();

/** C(n, k) exactly. */
function choose(n, k) {
    let result = 1n;
    for (let i = 1n; i <= BigInt(k); i += 1n) result = (result * (BigInt(n) - BigInt(k) + i)) / i;
    return result;
}

test('against scripted records', async (t) => {
    const stub = await startStubServer();
    t.after(() => stub.stop());

    await t.test('the address holds the setting of the last run', () =>
        withPage(stub, async (page, streamQueries) => {
            const fields = () =>
                page.evaluate(() =>
                    ['drawRate', 'drawRateValue', 'totalPlayers', 'rounds'].map((id) => {
                        const el = document.getElementById(id);
                        return 'value' in el ? el.value : el.textContent;
                    }),
                );
            const CASES = [
                ['?draw_rate=0.25&total_players=50&rounds=3000', ['0.25', '0.25', '50', '3000']],
                // A value an input would not take leaves its default.
                [
                    '?draw_rate=0.9&total_players=abc&rounds=1e3',
                    ['0.1', '0.10', '200', '1e3'],
                ],
                ['?draw_rate=x&total_players=7.5&rounds=', ['0.1', '0.10', '7.5', '1000000']],
                ['?total_players=-3', ['0.1', '0.10', '-3', '1000000']],
            ];
            for (const [search, expected] of CASES) {
                await page.goto(`${stub.url}/${search}`);
                await afterFrame(page);
                assert.deepEqual(await fields(), expected, search);
                assert.equal(await page.textContent('#progress'), 'idle', 'nothing runs');
            }
            assert.deepEqual(streamQueries, []);

            // A run writes what it used; the server raised 0 players to 1.
            await page.goto(`${stub.url}/`);
            stub.script(async (stream) =>
                stream.send(record([4, 6], { total_players: 1, total_rounds: 10, draw_rate: 0.3 })),
            );
            await page.$eval('#drawRate', (el) => {
                el.value = '0.3';
                el.dispatchEvent(new Event('input'));
            });
            await setFields(page, { players: '0', rounds: '10' });
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            assert.equal(
                new URL(page.url()).search,
                '?draw_rate=0.3&total_players=1&rounds=10',
            );
            await page.reload();
            assert.deepEqual(await fields(), ['0.3', '0.30', '1', '10']);
            stub.script(null);
        }),
    );

    await t.test('downloads: the table as CSV, the record as JSON, the canvas as PNG', () =>
        withPage(stub, async (page) => {
            const enabled = () =>
                page.evaluate(() =>
                    ['downloadCsv', 'downloadJson', 'savePng'].map(
                        (id) => !document.getElementById(id).disabled,
                    ),
                );
            assert.deepEqual(await enabled(), [false, false, false]);
            const counts = countsBetween(1, 5, (k) => k * 100);
            const sent = JSON.stringify(
                record(counts, { total_players: 12, total_rounds: 1500, draw_rate: 0.25 }),
            );
            stub.script(async (stream) => stream.send(sent));
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            assert.deepEqual(await enabled(), [true, true, true]);

            const download = async (id) => {
                const [file] = await Promise.all([
                    page.waitForEvent('download'),
                    page.click(`#${id}`),
                ]);
                return [file.suggestedFilename(), await readFile(await file.path())];
            };
            const [csvName, csv] = await download('downloadCsv');
            assert.equal(csvName, 'quillmere-12x1500-p0.25.csv');
            const lines = csv.toString('utf8').trimEnd().split('\n');
            assert.equal(lines[0], 'wins,win_rate_percent,rounds,share_percent');
            const rows = lines.slice(1).map((line) => line.split(','));
            assert.deepEqual(
                rows,
                (await tableRows(page)).map((row) => [...row.slice(0, 3), row[3].slice(0, -1)]),
            );
            assert.equal(
                rows.reduce((sum, row) => sum + Number(row[2]), 0),
                1500,
                'the rounds column sums to the rounds run',
            );

            const [jsonName, json] = await download('downloadJson');
            assert.equal(jsonName, 'quillmere-12x1500-p0.25.json');
            assert.equal(json.toString('utf8'), sent);

            const [pngName, png] = await download('savePng');
            assert.equal(pngName, 'quillmere-12x1500-p0.25.png');
            assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
            const backing = await page.evaluate(() => {
                const canvas = document.getElementById('histogram');
                return [canvas.width, canvas.height];
            });
            assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], backing);

            // A new run has nothing on show until its first record.
            stub.script(async () => new Promise((resolve) => setTimeout(resolve, 500)));
            await page.click('#runButton');
            assert.deepEqual(await enabled(), [false, false, false]);
            await waitForProgress(page, 'error');
            stub.script(null);
        }),
    );

    await t.test('the theory overlay: off by default, drawn and fitted when on', () =>
        withPage(stub, async (page) => {
            // 207 rounds of 20 players at p = 0.5 that follow the theory closely.
            const SHAPE = [2, 3, 8, 15, 24, 33, 37, 33, 24, 15, 8, 3, 2];
            const counts = countsBetween(4, 16, (k) => SHAPE[k - 4]);
            stub.script(async (stream) =>
                stream.send(record(counts, { total_players: 20, draw_rate: 0.5 })),
            );
            assert.equal(await page.isChecked('#showTheory'), false);
            await clearCanvasLog(page);
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            const off = await page.evaluate(() => document.getElementById('histogram').toDataURL());
            const plain = (await paintings(page)).at(-1);
            assert.equal(plain.filter((call) => call.name === 'stroke').length, 1, 'grid only');
            assert.equal(await page.textContent('#theoryFit'), '');

            const key = () =>
                page.$eval('#theoryKey', (el) => ({
                    shown: getComputedStyle(el).display !== 'none',
                    items: [...el.querySelectorAll('.key-item')].map((item) => [
                        item.textContent.trim(),
                        getComputedStyle(item.firstElementChild).backgroundColor,
                    ]),
                }));
            assert.equal((await key()).shown, false, 'no key while the overlay is off');

            await clearCanvasLog(page);
            await page.check('#showTheory');
            const [painting] = await paintings(page);
            const strokes = painting.filter((call) => call.name === 'stroke');
            assert.deepEqual(
                strokes.map((call) => [call.strokeStyle, call.lineWidth]),
                [
                    ['#e6dacb', 1],
                    ['#fffaf3', 4],
                    ['#1f0533', 2],
                    ['#fffaf3', 2],
                ],
                'the grid, then the expectation on a casing, then the casing of its diamonds',
            );
            // The expectation stands out at 3:1 or more against the bars and the background.
            const luminance = (hex) => {
                const linear = [1, 3, 5].map((i) => {
                    const c = Number.parseInt(hex.slice(i, i + 2), 16) / 255;
                    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
                });
                return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
            };
            const contrast = (a, b) => {
                const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
                return (high + 0.05) / (low + 0.05);
            };
            for (const against of ['#2c6e63', '#fffaf3']) {
                const ratio = contrast('#1f0533', against);
                assert.ok(ratio >= 3, `${ratio.toFixed(2)}:1 against ${against}`);
            }
            // Its key names both, in the chart's colours and shapes.
            assert.deepEqual(await key(), {
                shown: true,
                items: [
                    ['Simulated rounds', 'rgb(44, 110, 99)'],
                    ['Binomial expectation', 'rgb(31, 5, 51)'],
                ],
            });
            // The line runs through every drawn win count; a diamond marks each of them.
            const lines = painting.filter((call) => call.name === 'lineTo');
            assert.equal(lines.length, 6 + 12 + 13 * 3);
            const chartHeight = await page.evaluate(() => lastHistogram.chartHeight);
            const expectedMode = 207 * (Number(choose(20, 10)) / 2 ** 20);
            assertClose(
                lines[6 + 5].args[1],
                28 + chartHeight - (expectedMode / 37) * chartHeight,
                'the expectation at the mode',
            );

            const fit = await page.textContent('#theoryFit');
            const FIT = new RegExp(
                '^207 rounds: mean 10\\.000 \\(n\u00b7p 10\\.000\\), sd \\d\\.\\d{3} ' +
                    '\\(\u221a\\(n\u00b7p\u00b7\\(1\u2212p\\)\\) 2\\.236\\); ' +
                    'total variation 0\\.\\d{4}; \u03c7\u00b2 \\d+\\.\\d{2} on \\d+ df, ' +
                    'p = [01]\\.\\d{4}$',
            );
            assert.match(fit, FIT);

            // Off again: the chart is exactly as it was, and the key is gone.
            await page.uncheck('#showTheory');
            assert.equal(
                await page.evaluate(() => document.getElementById('histogram').toDataURL()),
                off,
            );
            assert.equal(await page.textContent('#theoryFit'), '');
            assert.equal((await key()).shown, false);
            stub.script(null);
        }),
    );

    await t.test('the fit: no expression broken, or a sentence', async () => {
        // 10,350,000 rounds of 20 players at p = 0.5.
        const SHAPE = [2, 3, 8, 15, 24, 33, 37, 33, 24, 15, 8, 3, 2];
        const many = record(
            countsBetween(4, 16, (k) => SHAPE[k - 4] * 50000),
            { total_players: 20, draw_rate: 0.5 },
        );
        const few = record([0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1], {
            total_players: 20,
            draw_rate: 0.5,
        });
        for (const size of [
            { width: 375, height: 800 },
            { width: 768, height: 1024 },
            { width: 1280, height: 900 },
        ]) {
            await withPage(
                stub,
                async (page) => {
                    await page.check('#showTheory');
                    stub.script(async (stream) => stream.send(many));
                    await page.click('#runButton');
                    await waitForProgress(page, 'done', 'error');
                    const fit = await page.$eval('#theoryFit', (el) => ({
                        text: el.textContent,
                        width: el.getBoundingClientRect().width,
                        figures: [...el.querySelectorAll('.figure')].map((span) => [
                            span.textContent,
                            span.getClientRects().length,
                            span.getBoundingClientRect().width,
                        ]),
                    }));
                    assert.match(
                        fit.text,
                        /^10,350,000 rounds: mean 10\.000 \(n\u00b7p 10\.000\), /,
                    );
                    assert.equal(fit.figures.length, 8);
                    for (const [text, lines, width] of fit.figures) {
                        assert.equal(lines, 1, `"${text}" breaks at ${size.width} px`);
                        assert.ok(width <= fit.width, `"${text}" overflows at ${size.width} px`);
                    }

                    // Too few rounds for a test: a plain sentence instead of "p = n/a".
                    stub.script(async (stream) => stream.send(few));
                    await page.click('#runButton');
                    await waitForProgress(page, 'done', 'error');
                    const text = await page.textContent('#theoryFit');
                    assert.match(text, /^3 rounds: mean 9\.667 /);
                    assert.ok(
                        text.endsWith(
                            '; no \u03c7\u00b2 test yet: it needs more rounds, enough for two ' +
                                'groups of win counts that each expect 5 rounds.',
                        ),
                        text,
                    );
                    stub.script(null);
                },
                size,
            );
        }
    });

    await t.test('a range of wins: fields or shift-drag, shaded bars, figures, the download', () =>
        withPage(stub, async (page) => {
            // 1000 rounds of 200 players at p = 0.15 over win counts 20..50, 600 of them in 30..40.
            const counts = countsBetween(20, 50, (k) => {
                if (k < 30 || k > 40) return 0;
                return k === 35 ? 60 : 54;
            });
            counts[20] = 200;
            counts[50] = 200;
            const sent = record(counts, { draw_rate: 0.15 });
            assert.equal(sent.total_rounds, 1000);
            stub.script(async (stream) => stream.send(sent));
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            const picture = () =>
                page.evaluate(() => document.getElementById('histogram').toDataURL());
            const unused = await picture();
            assert.equal(await page.textContent('#tailFigures'), '');

            const rect = await canvasRect(page);
            const slot = (rect.width - 80) / 31;
            const at = (k) => ({
                x: Math.round(rect.left + 56 + (k - 20 + 0.46) * slot),
                y: Math.round(rect.top + rect.height - 60),
            });
            // The bars drawn in the range's colour, as win counts.
            const shaded = async () => {
                const bars = barsOf((await paintings(page)).at(-1));
                return bars
                    .filter((bar) => bar.colour === '#2b4c8c')
                    .map((bar) => Math.round((bar.args[0] - 56) / slot) + 20)
                    .sort((a, b) => a - b);
            };
            const fields = () =>
                page.evaluate(() => [
                    document.getElementById('tailFrom').value,
                    document.getElementById('tailTo').value,
                ]);
            const inRange = Array.from({ length: 11 }, (_, i) => 30 + i);

            await page.fill('#tailFrom', '30');
            await page.fill('#tailTo', '40');
            assert.deepEqual(await shaded(), inRange);
            const byFields = await picture();
            const figures = await page.textContent('#tailFigures');
            const expected = await page.evaluate(() => [
                wilsonInterval(600, 1000),
                binomialRangeProbability(200, 0.15, 30, 40),
            ]);
            const [[low, high], exact] = expected;
            assert.equal(
                figures,
                `30 to 40 wins: 600 of 1,000 rounds, 60.00% ` +
                    `(95% interval ${(low * 100).toFixed(2)}% to ${(high * 100).toFixed(2)}%); ` +
                    `exact binomial ${(exact * 100).toFixed(2)}%`,
            );
            // The bar of 35 shows the range's colour under the stripes, not the bars' colour.
            const { x, y } = at(35);
            assert.notDeepEqual(await pixelAt(page, x - rect.left, y - rect.top), COLOURS.bar);

            // The JSON download carries the figures; the CSV stays as it was.
            const [file] = await Promise.all([
                page.waitForEvent('download'),
                page.click('#downloadJson'),
            ]);
            const json = JSON.parse(await readFile(await file.path(), 'utf8'));
            assert.deepEqual(json.counts, counts);
            assert.deepEqual(json.win_range, {
                from: 30,
                to: 40,
                rounds: 1000,
                rounds_in_range: 600,
                share: 0.6,
                share_low: low,
                share_high: high,
                probability: exact,
                log10_probability: Math.log10(exact),
            });

            // Cleared: no shading, no figures, the picture as it was.
            await page.fill('#tailFrom', '');
            await page.fill('#tailTo', '');
            assert.deepEqual(await shaded(), []);
            assert.equal(await page.textContent('#tailFigures'), '');
            assert.equal(await picture(), unused);

            // Shift-drag from 40 back to 30 picks the same range.
            await page.mouse.move(at(40).x, at(40).y);
            await page.keyboard.down('Shift');
            await page.mouse.down();
            await page.mouse.move(at(36).x, at(36).y, { steps: 3 });
            await page.mouse.move(at(30).x, at(30).y, { steps: 3 });
            await page.mouse.up();
            await page.keyboard.up('Shift');
            assert.deepEqual(await fields(), ['30', '40']);
            assert.equal(await page.textContent('#tailFigures'), figures);
            // The pointer still rests on bar 30, in the hover's colour; once it leaves, the
            // chart is as the fields drew it.
            assert.deepEqual(await shaded(), inRange.slice(1));
            await page.mouse.move(5, 5);
            assert.deepEqual(await shaded(), inRange);
            assert.equal(await picture(), byFields);

            // Open ends: from 45 up, and up to 25.
            await page.fill('#tailFrom', '45');
            await page.fill('#tailTo', '');
            assert.deepEqual(await shaded(), [50]);
            assert.match(
                await page.textContent('#tailFigures'),
                /^45 to 200 wins: 200 of 1,000 rounds, 20\.00% /,
            );
            await page.fill('#tailFrom', '41');
            await page.fill('#tailTo', '39');
            assert.deepEqual(await shaded(), []);
            assert.equal(
                await page.textContent('#tailFigures'),
                'No win count lies in this range: its start is above its end.',
            );

            // A range set before a run follows its records: the rounds done so far.
            await page.fill('#tailFrom', '30');
            await page.fill('#tailTo', '40');
            const gate = deferred();
            stub.script(async (stream) => {
                const half = counts.map((count) => count / 2);
                const fields = { draw_rate: 0.15, done: false, progress: 0.5, total_rounds: 1000 };
                stream.send(record(half, fields));
                await gate.promise;
                stream.send(sent);
            });
            await page.evaluate(() => (window.recordsSeen = 0));
            await page.click('#runButton');
            await waitForRecords(page, 1);
            assert.match(
                await page.textContent('#tailFigures'),
                /^30 to 40 wins: 300 of 500 rounds, 60\.00% /,
            );
            gate.resolve();
            await waitForProgress(page, 'done', 'error');
            assert.equal(await page.textContent('#tailFigures'), figures);
            stub.script(null);
        }),
    );

    await t.test('log scale: a count of 1 above the axis, theory and range on its scale', () =>
        withPage(stub, async (page) => {
            const counts = [0, 0, 0, 1, 1000000, 3];
            stub.script(async (stream) =>
                stream.send(record(counts, { total_players: 5, draw_rate: 0.8 })),
            );
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            const picture = () =>
                page.evaluate(() => document.getElementById('histogram').toDataURL());
            const plain = await picture();
            const rect = await canvasRect(page);
            const slot = (rect.width - 80) / 3;
            const chartHeight = rect.height - 76;
            const floor = 28 + chartHeight;
            // Just above the axis in the middle of the slot of win count 3, whose count is 1.
            const pointOf1 = [56 + 0.46 * slot, floor - 2];
            assert.deepEqual(await pixelAt(page, ...pointOf1), COLOURS.bg, 'too low to see');

            await clearCanvasLog(page);
            await page.check('#logScale');
            assert.deepEqual(await pixelAt(page, ...pointOf1), COLOURS.bar, 'a count of 1 shows');
            const bars = barsOf((await paintings(page)).at(-1));
            bars.sort((a, b) => a.args[0] - b.args[0]);
            // From half a round at the floor to the tallest count at the top, in logs.
            const height = (count) =>
                (Math.log(count / 0.5) / Math.log(1000000 / 0.5)) * chartHeight;
            [1, 1000000, 3].forEach((count, i) =>
                assertClose(bars[i].args[3], height(count), `bar of ${count}`, 1e-6),
            );
            const title = (await paintings(page))
                .at(-1)
                .filter((call) => call.name === 'fillText')
                .map((call) => call.args[0]);
            assert.ok(title.includes('Rounds (log)'), `${title}`);

            // The theory and the range on the same scale: the expectation at win count 4 is
            // 1,000,004 P(4; 5, 0.8), and the range's bar of 3 is as high as before.
            await page.check('#showTheory');
            await page.fill('#tailFrom', '3');
            await page.fill('#tailTo', '3');
            const painting = (await paintings(page)).at(-1);
            const ranged = barsOf(painting).filter((bar) => bar.colour === '#2b4c8c');
            assert.equal(ranged.length, 1);
            assertClose(ranged[0].args[3], height(1), 'the range bar', 1e-6);
            const expected = 1000004 * 5 * 0.8 ** 4 * 0.2;
            const line = painting.filter((call) => ['moveTo', 'lineTo'].includes(call.name));
            // Grid: 12 calls; then the line's first point (win count 3) and its second (4).
            const atFour = floor - Math.min(height(expected), chartHeight);
            assertClose(line[13].args[1], atFour, 'theory at 4', 1e-6);

            // Both off again: the chart is as it was.
            await page.uncheck('#showTheory');
            await page.fill('#tailFrom', '');
            await page.fill('#tailTo', '');
            await page.uncheck('#logScale');
            assert.equal(await picture(), plain);
            stub.script(null);
        }),
    );
});
