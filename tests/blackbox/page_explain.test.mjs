// The page that explains itself, in Chromium: values on the count axis (counts or shares, linear
// or logarithmic), any draw rate typed exactly, the figures in plain words, the switches and the
// range in the address, and the small texts that a learner reads first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import {
    EMPTY_TEXT,
    assertClose,
    canvasRect,
    countsBetween,
    paintings,
    record,
    setFields,
    sharedProgram,
    tableRows,
    useBrowser,
    waitForProgress,
    withPage,
} from './lib/page.mjs';
import { startStubServer } from './lib/stub_server.mjs';

useBrowser();

// 2,000 rounds of 200 players; the tallest bars hold 500 rounds, a quarter of them.
const QUARTERS = record(
    countsBetween(18, 22, (k) => [250, 500, 500, 500, 250][k - 18]),
    { total_players: 200 },
);

/** The values drawn on the count axis in the last painting, as [text, right edge, y]. */
async function countAxisValues(page) {
    const painting = (await paintings(page)).at(-1);
    return painting
        .filter((call) => call.name === 'fillText' && call.textAlign === 'right')
        .map((call) => [call.args[0], call.args[1], call.args[2]]);
}

/** Runs a scripted stream of one record and waits for its end. */
async function showRecord(page, stub, data) {
    stub.script(async (stream) => stream.send(data));
    await page.click('#runButton');
    await waitForProgress(page, 'done', 'error');
    stub.script(null);
}

test('against scripted records', async (t) => {
    const stub = await startStubServer();
    t.after(() => stub.stop());

    await t.test('the count axis: counts or shares at the grid lines, powers of ten on log', () =>
        withPage(stub, async (page) => {
            await showRecord(page, stub, QUARTERS);
            const { height } = await canvasRect(page);
            const chartHeight = height - 76;
            const gridY = (i) => 28 + (chartHeight * i) / 5;
            // On the log axis a count c stands at log(c / 0.5) / log(500 / 0.5) of the height.
            const logY = (count) =>
                28 + chartHeight * (1 - Math.log(count / 0.5) / Math.log(500 / 0.5));
            const CASES = [
                ['counts', false, ['500', '400', '300', '200', '100', '0'].map((t, i) => [t, gridY(i)])],
                ['shares', false, ['25%', '20%', '15%', '10%', '5%', '0%'].map((t, i) => [t, gridY(i)])],
                ['counts', true, [['1', logY(1)], ['10', logY(10)], ['100', logY(100)]]],
                // 10 % of 2,000 rounds is 200, 1 % is 20, 0.1 % is 2.
                ['shares', true, [['10%', logY(200)], ['1%', logY(20)], ['0.1%', logY(2)]]],
            ];
            for (const [unit, log, expected] of CASES) {
                await page.check(unit === 'counts' ? '#unitCounts' : '#unitShares');
                await page.setChecked('#logScale', log);
                const drawn = await countAxisValues(page);
                const where = `${unit}, ${log ? 'log' : 'linear'}`;
                assert.deepEqual(
                    drawn.map(([text]) => text),
                    expected.map(([text]) => text),
                    where,
                );
                drawn.forEach(([text, right, y], i) => {
                    assertClose(right, 52, `${where}: ${text} ends 4 px left of the plot`);
                    assertClose(y, expected[i][1], `${where}: ${text} on its grid line`);
                });
                // The grid follows the values on the log axis; the linear grid is the fifths.
                const painting = (await paintings(page)).at(-1);
                const gridYs = painting
                    .filter((call) => call.name === 'moveTo' && call.strokeStyle === '#e6dacb')
                    .map((call) => call.args[1]);
                const lines = log ? [...expected.map(([, y]) => y), gridY(5)] : [0, 1, 2, 3, 4, 5].map(gridY);
                assert.equal(gridYs.length, lines.length, `${where}: grid lines`);
                gridYs.forEach((y, i) => assertClose(y, lines[i], `${where}: grid line ${i}`));
            }

            // The tooltip and the table follow the switch.
            const box = await page.locator('#histogram').boundingBox();
            const barX = (wins) => box.x + 56 + ((wins - 18 + 0.4) * (box.width - 80)) / 5;
            for (const [unit, tooltip, share] of [
                ['counts', 'wins: 20 (10.00%) \u2022 rounds: 500', '25.00%'],
                ['shares', 'wins: 20 (10.00%) \u2022 share: 25.00 %', '25.00 %'],
            ]) {
                await page.check(unit === 'counts' ? '#unitCounts' : '#unitShares');
                await page.mouse.move(barX(20), box.y + box.height - 60);
                await page.waitForFunction(
                    (text) => document.getElementById('tooltip').textContent === text,
                    tooltip,
                );
                assert.deepEqual((await tableRows(page))[2], ['20', '10.00', '500', share], unit);
                await page.mouse.move(0, 0);
            }
        }),
    );

    await t.test('the figures in plain words, symbols after them', () =>
        withPage(stub, async (page) => {
            await page.check('#showTheory');
            const CASES = [
                [
                    'one round',
                    record([0, 0, 1], { total_players: 2, draw_rate: 0.5 }),
                    "In 1 round, the simulated mean, 2, is 1 from the theory's n\u00b7p = 1; " +
                        '75.00 % of the rounds would need another number of wins to match the ' +
                        'theory (total variation distance 0.75); a test of the fit (chi-square) ' +
                        'needs more rounds: enough for two groups of win counts that each expect 5 ' +
                        'rounds.',
                ],
                [
                    'exactly as expected',
                    record([25, 50, 25], { total_players: 2, draw_rate: 0.5 }),
                    "In 100 rounds, the simulated mean, 1, equals the theory's n\u00b7p = 1; " +
                        'the spread (standard deviation), 0.711, is 0.004 from the theory\'s ' +
                        '\u221a(n\u00b7p\u00b7(1\u2212p)) = 0.707; less than 0.001 % of the rounds ' +
                        'would need another number of wins to match the theory (total ' +
                        'variation distance 0); a test of the fit (chi-square 0, 2 degrees of freedom) finds nothing ' +
                        'unusual: p = 1.00.',
                ],
                [
                    'far from the theory',
                    record([50, 0, 50], { total_players: 2, draw_rate: 0.5 }),
                    "In 100 rounds, the simulated mean, 1, equals the theory's n\u00b7p = 1; " +
                        "the spread (standard deviation), 1.005, is 0.298 from the theory's " +
                        '\u221a(n\u00b7p\u00b7(1\u2212p)) = 0.707; 50.00 % of the rounds would ' +
                        'need another number of wins to match the theory (total variation ' +
                        'distance 0.5); a test of the fit (chi-square 100, 2 degrees of freedom) ' +
                        'finds a difference that chance alone almost never makes: p < 0.0001.',
                ],
                [
                    'no spread in theory',
                    record([5], { total_players: 3, draw_rate: 0 }),
                    "In 5 rounds, the simulated mean, 0, equals the theory's n\u00b7p = 0; the " +
                        "spread (standard deviation), 0, equals the theory's " +
                        '\u221a(n\u00b7p\u00b7(1\u2212p)) = 0; 0 % of the rounds would need ' +
                        'another number of wins to match the theory (total variation distance ' +
                        '0); no test of the fit: in theory every round has the same number of ' +
                        'wins.',
                ],
            ];
            for (const [name, data, expected] of CASES) {
                await showRecord(page, stub, data);
                assert.equal(await page.textContent('#theoryFit'), expected, name);
            }

            // A range that holds no round: its interval starts at 0 exactly.
            await showRecord(page, stub, QUARTERS);
            await page.fill('#tailFrom', '100');
            await page.fill('#tailTo', '120');
            const figures = await page.textContent('#tailFigures');
            assert.match(
                figures,
                /^Rounds with 100 to 120 wins: 0 of 2,000 rounds, that is 0 %; the true chance lies between 0 % and 0\.19 % \(95 % interval, Wilson\); the theory's exact chance \(binomial\) is less than 0\.001 % \(about 1 in [0-9.]+ \u00d7 10[\u2070-\u2079\u00b9\u00b2\u00b3]+\)\.$/,
            );
            await page.fill('#tailFrom', '20');
            await page.fill('#tailTo', '20');
            assert.match(
                await page.textContent('#tailFigures'),
                /^Rounds with 20 wins: 500 of 2,000 rounds, that is 25\.00 %; /,
            );
        }),
    );

    await t.test('a link carries the draw rate, the switches and the range, and keeps them', () =>
        withPage(stub, async (page) => {
            const state = () =>
                page.evaluate(() => {
                    const value = (id) => document.getElementById(id).value;
                    const checked = (id) => document.getElementById(id).checked;
                    return {
                        exact: value('drawRateExact'),
                        slider: value('drawRate'),
                        players: value('totalPlayers'),
                        rounds: value('rounds'),
                        theory: checked('showTheory'),
                        log: checked('logScale'),
                        shares: checked('unitShares'),
                        from: value('tailFrom'),
                        to: value('tailTo'),
                        note: document.getElementById('drawRateNote').textContent,
                    };
                });
            const LINK =
                '?draw_rate=0.333&total_players=50&rounds=5000&theory=1&log_scale=1&axis=shares' +
                '&wins_from=3&wins_to=9';
            await page.goto(`${stub.url}/${LINK}`);
            const restored = {
                exact: '0.333',
                slider: '0.33',
                players: '50',
                rounds: '5000',
                theory: true,
                log: true,
                shares: true,
                from: '3',
                to: '9',
                note: 'The slider shows 0.33; runs use 0.333.',
            };
            assert.deepEqual(await state(), restored);
            assert.equal(await page.textContent('#progress'), 'idle', 'nothing runs');

            // A run keeps every key; a switch changes the address at once.
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            assert.equal(new URL(page.url()).search, LINK);
            await page.uncheck('#showTheory');
            await page.check('#unitCounts');
            await page.fill('#tailTo', '');
            assert.equal(
                new URL(page.url()).search,
                '?draw_rate=0.333&total_players=50&rounds=5000&log_scale=1&wins_from=3',
            );
            await page.reload();
            assert.deepEqual(await state(), {
                ...restored,
                theory: false,
                shares: false,
                to: '',
            });
        }),
    );

    await t.test('the empty state fits at 320 px; the range fields hold 8 digits', async () => {
        for (const width of [320, 375, 768, 1280]) {
            await withPage(
                stub,
                async (page) => {
                    const [painting] = await paintings(page);
                    const lines = painting.filter((call) => call.name === 'fillText');
                    assert.equal(lines.map((call) => call.args[0]).join(' '), EMPTY_TEXT);
                    const canvas = await canvasRect(page);
                    const widths = await page.evaluate(
                        (texts) => {
                            const ctx = document.createElement('canvas').getContext('2d');
                            ctx.font = "16px 'Space Grotesk', sans-serif";
                            return texts.map((text) => ctx.measureText(text).width);
                        },
                        lines.map((call) => call.args[0]),
                    );
                    lines.forEach((call, i) => {
                        assert.equal(call.args[1], 24, `line ${i} at ${width} px`);
                        assert.ok(24 + widths[i] <= canvas.width, `line ${i} fits at ${width} px`);
                    });
                    if (width === 1280) assert.deepEqual(lines[0].args, [EMPTY_TEXT, 24, 48]);

                    for (const id of ['tailFrom', 'tailTo']) {
                        await page.fill(`#${id}`, '12345678');
                        const fits = await page.$eval(
                            `#${id}`,
                            (el) => el.scrollWidth <= el.clientWidth,
                        );
                        assert.ok(fits, `#${id} shows 8 digits at ${width} px`);
                    }
                },
                { width, height: 800 },
            );
        }
    });
});

test('against the program', async (t) => {
    const program = await sharedProgram();

    await t.test('any draw rate, typed or linked, is the one the run uses', () =>
        withPage(program, async (page, streamQueries) => {
            await setFields(page, { players: '10', rounds: '1000' });
            const CASES = [
                ['0.9', '0.5', 'The slider ends at 0.5; runs use 0.9.'],
                ['1e-9', '0.01', 'The slider starts at 0.01; runs use 1e-9.'],
                ['0.333', '0.33', 'The slider shows 0.33; runs use 0.333.'],
                ['1', '0.5', 'The slider ends at 0.5; runs use 1.'],
                ['0.25', '0.25', 'Any value from 0 to 1.'],
            ];
            for (const [typed, slider, note] of CASES) {
                await page.fill('#drawRateExact', typed);
                assert.equal(await page.inputValue('#drawRate'), slider, typed);
                assert.equal(await page.textContent('#drawRateNote'), note, typed);
                await page.click('#runButton');
                await waitForProgress(page, 'done', 'error');
                assert.equal(await page.textContent('#progress'), 'done', typed);
                const sent = new URLSearchParams(streamQueries.at(-1)).get('draw_rate');
                assert.equal(sent, typed, `${typed}: the stream's draw_rate`);
                const received = await page.evaluate(() => JSON.parse(window.lastRecordText));
                assert.equal(received.draw_rate, Number(typed), `${typed}: the records' draw_rate`);
                assert.equal(new URLSearchParams(new URL(page.url()).search).get('draw_rate'), typed);
            }

            // The slider moves the field.
            await page.$eval('#drawRate', (el) => {
                el.value = '0.42';
                el.dispatchEvent(new Event('input'));
            });
            assert.equal(await page.inputValue('#drawRateExact'), '0.42');
            assert.equal(await page.textContent('#drawRateNote'), 'Any value from 0 to 1.');
        }),
    );

    await t.test('a stopped run says how many rounds its picture holds', () =>
        withPage(program, async (page) => {
            await setFields(page, { players: '1000', rounds: '4000000000' });
            await page.click('#runButton');
            await page.waitForFunction(() => document.getElementById('histBody').rows.length > 0);
            await page.click('#stopButton');
            assert.equal(await page.textContent('#progress'), 'stopped');
            const last = await page.evaluate(() => JSON.parse(window.lastRecordText));
            const done = last.counts.reduce((sum, count) => sum + count, 0);
            assert.equal(
                await page.textContent('#runMessage'),
                `Stopped after ${done.toLocaleString('en-US')} of 4,000,000,000 rounds: the ` +
                    'chart and the table show the rounds done.',
            );
            // The table's shares are of those rounds.
            const rows = await tableRows(page);
            assert.ok(rows.length > 10);
            for (const [wins, , rounds, share] of rows) {
                assert.equal(share, `${((Number(rounds) / done) * 100).toFixed(2)}%`, wins);
            }
        }),
    );

    await t.test('axe finds nothing with the note, the shares and the notes open or closed', async () => {
        const axe = await readFile(createRequire(import.meta.url).resolve('axe-core'), 'utf8');
        for (const open of [false, true]) {
            await withPage(program, async (page) => {
                await setFields(page, { players: '200', rounds: '20000' });
                await page.fill('#drawRateExact', '0.9');
                await page.check('#unitShares');
                await page.check('#logScale');
                await page.click('#runButton');
                await waitForProgress(page, 'done', 'error');
                if (open) await page.click('#explain > summary');
                assert.equal(await page.$eval('#explain', (el) => el.open), open);
                await page.addScriptTag({ content: axe });
                const violations = await page.evaluate(async () => {
                    const result = await window.axe.run(document);
                    return result.violations.map((v) => [v.id, v.nodes.map((n) => n.target)]);
                });
                assert.deepEqual(violations, []);
            });
        }
    });
});
