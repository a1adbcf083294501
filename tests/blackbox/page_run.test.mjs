// A run from the page in Chromium: the request it makes, the records it shows through to the
// end, Stop, failures with their reasons, and the page's accessibility after a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { waitForIdle, waitForWork } from './lib/client.mjs';
import {
    COLOURS,
    afterFrame,
    barsOf,
    canvasRect,
    clearCanvasLog,
    deferred,
    paintings,
    pixelAt,
    record,
    setFields,
    sharedProgram,
    tableRows,
    texts,
    useBrowser,
    waitForProgress,
    waitForRecords,
    withPage,
    withServer,
} from './lib/page.mjs';
import { startStubServer } from './lib/stub_server.mjs';

useBrowser();

const UNREACHABLE =
    'The server could not be reached: it may have stopped. Once it runs again, reload this page ' +
    'and accept its new certificate.';

/** The run message: its plain sentence and the server's line under it, with role and position. */
const runMessage = (page) =>
    page.$eval('#runMessage', (el) => ({
        plain: el.firstChild?.nodeType === Node.TEXT_NODE ? el.firstChild.textContent : '',
        server: el.querySelector('.server-line')?.textContent ?? null,
        role: el.getAttribute('role'),
        position: getComputedStyle(el).position,
    }));

test('against a server like the program', async (t) => {
    await withServer(async (server) => {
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
                // 200 players run in chunks of 1000 rounds: three records, of which the page
                // draws the newest at each frame and always the last.
                assert.equal(log.progress[0], '0%');
                assert.deepEqual(log.progress.slice(-2), ['100%', 'done']);
                const shown = log.progress.slice(1, -1).map((text) => Number.parseInt(text, 10));
                assert.deepEqual(shown, [...shown].sort((a, b) => a - b), 'progress only grows');
                assert.ok(shown.every((value) => [33, 67, 100].includes(value)), `${shown}`);
                assert.deepEqual(log.disabled, [true, false]);
                assert.equal(log.elapsed[0], '-- ms');
                assert.equal(log.elapsed.length, log.progress.length - 1);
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

                // One bar per row: 200 players never merge win counts.
                assert.equal(barsOf((await paintings(page)).at(-1)).length, rows.length);
                // The run is over: Stop is off again and the focus is back on Run.
                assert.deepEqual(
                    await page.evaluate(() => [
                        document.getElementById('stopButton').disabled,
                        document.activeElement.id,
                        document.getElementById('runMessage').textContent,
                    ]),
                    [true, 'runButton', ''],
                );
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

        await t.test('a refused run says what was wrong in plain words, not retried', () =>
            withPage(server, async (page, streamQueries) => {
                const ROUNDS = 'Rounds must be a whole number from 1 to 4,294,967,295.';
                const PLAYERS = 'Players must be a whole number from 1 to 67,108,864.';
                const CASES = [
                    [
                        { players: '200', rounds: '4294967296' },
                        'draw_rate=0.1&total_players=200&rounds=4294967296',
                        ROUNDS,
                        'Failed to deserialize query string: rounds: number too large to fit ' +
                            'in target type',
                    ],
                    [
                        { players: '200', rounds: '1.5' },
                        'draw_rate=0.1&total_players=200&rounds=1.5',
                        ROUNDS,
                        'Failed to deserialize query string: rounds: invalid digit found in string',
                    ],
                    [
                        { players: '2.5', rounds: '1000' },
                        'draw_rate=0.1&total_players=2.5&rounds=1000',
                        PLAYERS,
                        'Failed to deserialize query string: total_players: invalid digit found ' +
                            'in string',
                    ],
                    [
                        { players: '67108865', rounds: '1000' },
                        'draw_rate=0.1&total_players=67108865&rounds=1000',
                        PLAYERS,
                        'total_players: at most 67108864 players per round are supported',
                    ],
                ];
                for (const [fields, query, plain, reason] of CASES) {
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
                    await page.waitForFunction(
                        () => document.getElementById('runMessage').textContent !== '',
                    );
                    assert.deepEqual(await runMessage(page), {
                        plain,
                        server: `Server: ${reason}`,
                        role: 'status',
                        position: 'static',
                    });
                    assert.deepEqual(await tableRows(page), []);
                    assert.equal(await page.inputValue('#rounds'), fields.rounds);
                }
                assert.equal(streamQueries.length, CASES.length);
            }),
        );
    });
});

test('against scripted records', async (t) => {
    const stub = await startStubServer();
    t.after(() => stub.stop());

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
                // Looks final, but is not a record.
                { done: true, counts: [1] },
            ];
            const gates = BAD.map(() => deferred());
            const start = deferred();
            stub.script(async (stream) => {
                stream.send(good);
                await start.promise;
                for (const [i, bad] of BAD.entries()) {
                    stream.send(bad);
                    await gates[i].promise;
                }
                stream.send(record([0, 4, 8, 2], { total_players: 10, elapsed_ms: 20.25 }));
            });
            const shown = () =>
                page.evaluate(() => ({
                    progress: document.getElementById('progress').textContent,
                    range: document.getElementById('range').textContent,
                    table: document.getElementById('histBody').innerHTML,
                    canvas: document.getElementById('histogram').toDataURL(),
                }));
            await page.click('#runButton');
            await waitForRecords(page, 1);
            const afterGood = await shown();
            assert.equal(afterGood.progress, '50%');
            assert.equal(afterGood.range, '10.00% / 30.00%');
            start.resolve();
            for (const [i, bad] of BAD.entries()) {
                await waitForRecords(page, i + 2);
                assert.deepEqual(await shown(), afterGood, `after ${JSON.stringify(bad)}`);
                gates[i].resolve();
            }
            await waitForProgress(page, 'done', 'error');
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

    await t.test('the page\'s own event source: one drawing a frame, from the newest record', () =>
        withPage(stub, async (page) => {
            // A scripted event source in place of the browser's: records are handed over by the
            // test, several in one task where it likes.
            await page.evaluate(() => {
                window.sources = [];
                window.EventSource = class extends EventTarget {
                    constructor(url) {
                        super();
                        this.url = url;
                        this.closed = false;
                        this.onmessage = null;
                        this.onerror = null;
                        this.addEventListener('message', (event) => this.onmessage?.(event));
                        this.addEventListener('error', (event) => this.onerror?.(event));
                        window.sources.push(this);
                    }
                    close() {
                        this.closed = true;
                    }
                    send(...records) {
                        for (const record of records) {
                            const data = JSON.stringify(record);
                            this.dispatchEvent(new MessageEvent('message', { data }));
                        }
                    }
                    fail() {
                        this.dispatchEvent(new Event('error'));
                    }
                };
                // What the page shows: progress, table, the bars of the last painting, and how
                // many paintings the canvas log holds.
                window.shownNow = () => {
                    const log = window.canvasLog;
                    const last = log.findLastIndex((call) => call.name === 'clearRect');
                    return {
                        progress: document.getElementById('progress').textContent,
                        rows: [...document.getElementById('histBody').rows].map((row) =>
                            [...row.cells].map((cell) => cell.textContent),
                        ),
                        // Every fillRect but the background is a bar.
                        bars: log.slice(last).filter((call) => call.name === 'fillRect').length - 1,
                        paintings: log.filter((call) => call.name === 'clearRect').length,
                    };
                };
            });
            // Record i: win counts 1..i of 10 players, each seen i times, a tenth of the run on.
            const partial = (i) =>
                record(
                    Array.from({ length: i + 1 }, (_, k) => (k === 0 ? 0 : i)),
                    { total_players: 10, total_rounds: 1000, done: false, progress: i / 10 },
                );
            const rowsOf = (i) =>
                Array.from({ length: i }, (_, k) => [
                    `${k + 1}`,
                    `${((k + 1) * 10).toFixed(2)}`,
                    `${i}`,
                    `${((i / 1000) * 100).toFixed(2)}%`,
                ]);
            // Hands records to the source in one task, then an error if asked; tells what the
            // page shows right after.
            const send = (records, fail = false) =>
                page.evaluate(
                    ([list, failing]) => {
                        const source = window.sources.at(-1);
                        const drawn = window.canvasLog.length;
                        source.send(...list);
                        if (failing) source.fail();
                        return {
                            drawnMeanwhile: window.canvasLog.length > drawn,
                            progress: document.getElementById('progress').textContent,
                            closed: source.closed,
                            runDisabled: document.getElementById('runButton').disabled,
                        };
                    },
                    [records, fail],
                );
            const shown = () => page.evaluate(() => window.shownNow());

            await setFields(page, { players: '10', rounds: '1000' });
            await page.click('#runButton');
            const url = await page.evaluate(() => {
                const { pathname, search } = new URL(window.sources[0].url, window.location.href);
                return pathname + search;
            });
            assert.equal(url, '/api/simulate/stream?draw_rate=0.1&total_players=10&rounds=1000');
            assert.equal(await page.evaluate(() => window.sources.length), 1);

            // A burst of three records: nothing is drawn while they arrive, then one frame
            // shows the newest; its table follows in a task of its own, with no drawing more.
            await clearCanvasLog(page);
            const burst = await send([partial(1), partial(2), partial(3)]);
            assert.deepEqual(burst, {
                drawnMeanwhile: false,
                progress: '0%',
                closed: false,
                runDisabled: true,
            });
            await afterFrame(page);
            await page.waitForFunction(() => document.getElementById('histBody').rows.length > 0);
            assert.deepEqual(await shown(), {
                progress: '30%',
                rows: rowsOf(3),
                bars: 3,
                paintings: 1,
            });
            // One record a frame, frame after frame: each frame's plot shows the newest. The
            // table is rebuilt a few times a second: each frame's shows that record or one
            // before it, and soon the newest.
            const frames = await page.evaluate(async (list) => {
                const seen = [];
                for (const next of list) {
                    window.sources.at(-1).send(next);
                    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
                    seen.push(window.shownNow());
                }
                return seen;
            }, [4, 5, 6].map(partial));
            assert.deepEqual(
                frames.map(({ rows, ...rest }) => rest),
                [4, 5, 6].map((i) => ({ progress: `${i * 10}%`, bars: i, paintings: i - 2 })),
            );
            frames.forEach(({ rows }, n) => {
                const shownRecord = rows.length;
                assert.ok(shownRecord >= 3 && shownRecord <= n + 4, `frame ${n}: ${shownRecord}`);
                assert.deepEqual(rows, rowsOf(shownRecord));
            });
            await page.waitForFunction(() => document.getElementById('histBody').rows.length === 6);
            assert.deepEqual(await tableRows(page), rowsOf(6));

            // The final record, right behind one that never got its frame: the source is closed
            // before the handler returns, and the next task shows the record and ends the run,
            // with its table.
            const last = record([0, 7, 7, 7, 7, 7, 7, 7], { total_players: 10, total_rounds: 49 });
            const ended = await send([partial(7), last]);
            assert.deepEqual(ended, {
                drawnMeanwhile: false,
                progress: '60%',
                closed: true,
                runDisabled: true,
            });
            await waitForProgress(page, 'done', 'error');
            assert.equal(await page.evaluate(() => runButton.disabled), false);
            const final = await shown();
            assert.deepEqual([final.rows.length, final.bars], [7, 7]);

            // An error closes the source at once; the record that came just before it is shown.
            await page.click('#runButton');
            const failed = await send([partial(2)], true);
            assert.deepEqual(failed, {
                drawnMeanwhile: true,
                progress: 'error',
                closed: true,
                runDisabled: false,
            });
            assert.deepEqual(await tableRows(page), rowsOf(2));
            assert.equal(
                await page.textContent('#runMessage'),
                'The stream ended before the run finished.',
            );
            // Nothing of a closed run is shown any more.
            await send([partial(5)]);
            await afterFrame(page);
            assert.deepEqual(await tableRows(page), rowsOf(2));
            assert.equal(await page.evaluate(() => window.sources.length), 2);

            // Stop pressed after the final record came but before its task: the run ends with
            // that record, as done, and no note of a stopped run.
            await page.click('#runButton');
            const stopped = await page.evaluate((final) => {
                window.sources.at(-1).send(final);
                document.getElementById('stopButton').click();
                return document.getElementById('progress').textContent;
            }, record([0, 3, 3, 3], { total_players: 10, total_rounds: 1000 }));
            assert.equal(stopped, 'done');
            assert.deepEqual(await tableRows(page), rowsOf(3));
            assert.equal(await page.textContent('#runMessage'), '');
        }),
    );

    await t.test('the table keeps the rows of rates that stay, and ends as if built anew', () =>
        withPage(stub, async (page) => {
            const sparse = (players, entries) => {
                const counts = Array(Math.max(...entries.map(([wins]) => wins)) + 1).fill(0);
                for (const [wins, count] of entries) counts[wins] = count;
                return { players, counts };
            };
            const STEPS = [
                { name: 'first rows', players: 10, counts: [0, 4, 8, 2] },
                { name: 'rows at both ends', players: 10, counts: [1, 4, 8, 2, 1], highlight: 2 },
                { name: 'rows go', players: 10, counts: [1, 0, 8, 0, 1], highlight: 2 },
                { name: 'rows come back', players: 10, counts: [1, 3, 8, 3, 1], highlight: 1 },
                { name: 'win counts share a rate', ...sparse(100000, [[0, 5], [1, 5], [2, 5]]) },
                {
                    name: 'a rate gains a win count',
                    ...sparse(100000, [[0, 5], [1, 5], [2, 5], [3, 5], [1000, 1]]),
                },
                { name: 'no rows', players: 10, counts: [0] },
            ];
            const steps = await page.evaluate((list) => {
                const body = document.getElementById('histBody');
                const byRate = () =>
                    new Map([...body.rows].map((row) => [row.cells[1].textContent, row]));
                return list.map(({ name, players, counts, highlight = null }) => {
                    const before = byRate();
                    renderTable(counts, players, null, highlight);
                    const after = byRate();
                    const stayed = [...after.keys()].filter((rate) => before.has(rate));
                    const markup = body.innerHTML;
                    // The same rows built into an empty body, then the body as it was.
                    const nodes = [...body.childNodes];
                    body.replaceChildren();
                    renderTable(counts, players, null, highlight);
                    const anew = body.innerHTML;
                    body.replaceChildren(...nodes);
                    return {
                        name,
                        markup,
                        anew,
                        stayed: stayed.length,
                        kept: stayed.filter((rate) => before.get(rate) === after.get(rate)).length,
                    };
                });
            }, STEPS);
            assert.equal(
                steps[0].markup,
                '<tr><td>1</td><td>10.00</td><td>4</td><td>28.57%</td></tr>' +
                    '<tr><td>2</td><td>20.00</td><td>8</td><td>57.14%</td></tr>' +
                    '<tr><td>3</td><td>30.00</td><td>2</td><td>14.29%</td></tr>',
            );
            assert.equal(
                steps[5].markup,
                '<tr><td>0-3</td><td>0.00</td><td>20</td><td>95.24%</td></tr>' +
                    '<tr><td>1000</td><td>1.00</td><td>1</td><td>4.76%</td></tr>',
            );
            assert.match(steps[3].markup, /^<tr><td>0<.*<tr class="is-highlight"><td>1</);
            assert.equal(steps[6].markup, '');
            for (const { name, markup, anew, stayed, kept } of steps) {
                assert.equal(markup, anew, name);
                assert.equal(kept, stayed, `${name}: rows of rates that stay are kept`);
            }
            assert.deepEqual(steps.map(({ stayed }) => stayed), [0, 3, 3, 3, 1, 1, 0]);
        }),
    );

    await t.test('the final record is drawn and ends the run even when no frame comes', () =>
        withPage(stub, async (page) => {
            const gate = deferred();
            stub.script(async (stream) => {
                stream.send(record([0, 5, 5], { total_players: 4, done: false, progress: 0.5 }));
                await gate.promise;
                stream.send(record([0, 5, 7, 1], { total_players: 4 }));
            });
            await page.click('#runButton');
            await waitForRecords(page, 1);
            assert.equal((await texts(page)).progress, '50%');
            // From now on no animation frame reaches the page's script.
            await page.evaluate(() => {
                window.requestAnimationFrame = () => 1;
            });
            gate.resolve();
            await waitForProgress(page, 'done', 'error');
            assert.deepEqual(await tableRows(page), [
                ['1', '25.00', '5', '38.46%'],
                ['2', '50.00', '7', '53.85%'],
                ['3', '75.00', '1', '7.69%'],
            ]);
            assert.deepEqual(
                await page.evaluate(() => [
                    document.getElementById('runButton').disabled,
                    document.getElementById('stopButton').disabled,
                ]),
                [false, true],
            );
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
            assert.equal(
                await page.textContent('#runMessage'),
                'The stream ended before the run finished.',
            );
            await page.waitForTimeout(300);
            assert.equal(streamQueries.length, 1);
            stub.script(null);
        }),
    );

    await t.test('refusals in plain words, with the server\'s line beside them', () =>
        withPage(stub, async (page) => {
            const DRAW_RATE = 'The draw rate must be a number from 0 to 1.';
            const BUSY = 'The server cannot take this run just now. Try again in 2 seconds.';
            const prefix = 'Failed to deserialize query string: ';
            // Every refusal's words are tested on their own (tests/web); through the page, each
            // refusal answers the stream and the page's second look at it.
            const THROUGH_PAGE = [
                [
                    (stream) => stream.reject('draw_rate: NaN is not a probability'),
                    DRAW_RATE,
                    `Server: ${prefix}draw_rate: NaN is not a probability`,
                ],
                [
                    (stream) =>
                        stream.refuse(503, 'other runs hold the memory this run needs', {
                            'retry-after': '2',
                        }),
                    BUSY,
                    'Server: other runs hold the memory this run needs',
                ],
            ];
            for (const [answer, plain, server] of THROUGH_PAGE) {
                let requests = 0;
                stub.script(async (stream) => {
                    requests += 1;
                    answer(stream);
                });
                await page.click('#runButton');
                await waitForProgress(page, 'error', 'done');
                await page.waitForFunction(
                    () => document.getElementById('runMessage').textContent !== '',
                );
                assert.deepEqual(await runMessage(page), {
                    plain,
                    server,
                    role: 'status',
                    position: 'static',
                });
                assert.equal(requests, 2, 'the stream and one look at its answer');
                assert.equal(await page.textContent('#progress'), 'error');
            }
            stub.script(null);
        }),
    );

    await t.test('progress is announced to screen readers at most once a second', () =>
        withPage(stub, async (page) => {
            stub.script(async (stream) => {
                for (let i = 1; i <= 50; i += 1) {
                    const fields = { total_players: 2, done: false, progress: i / 51 };
                    stream.send(record([0, i, 1], fields));
                    await new Promise((resolve) => setTimeout(resolve, 50));
                }
                stream.send(record([0, 51, 1], { total_players: 2 }));
            });
            await page.evaluate(() => {
                const note = document.getElementById('progressNote');
                window.announced = [];
                new MutationObserver(() =>
                    window.announced.push([performance.now(), note.textContent]),
                ).observe(note, { childList: true, characterData: true, subtree: true });
            });
            assert.equal(await page.getAttribute('#progressNote', 'aria-live'), 'polite');
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            const announced = (await page.evaluate(() => window.announced)).filter(
                ([, text]) => text !== '',
            );
            assert.equal(announced.at(-1)[1], 'Progress: done', 'the end at once');
            const during = announced.slice(0, -1);
            assert.ok(during.length >= 2, `${during.length} announcements in 2.5 s`);
            for (const [time, text] of during) assert.match(text, /^Progress: \d+%$/, `${time}`);
            for (let i = 1; i < during.length; i += 1) {
                assert.ok(during[i][0] - during[i - 1][0] >= 999, 'at most once a second');
            }
            stub.script(null);
        }),
    );

    await t.test('the keyboard: Enter runs, Stop takes the focus, Escape stops', () =>
        withPage(stub, async (page) => {
            const gates = [deferred(), deferred()];
            // 8 of 1000 rounds done, then held open until the page goes away.
            stub.script(async (stream) => {
                stream.send(
                    record([0, 2, 6], {
                        total_players: 8,
                        total_rounds: 1000,
                        done: false,
                        progress: 0.008,
                    }),
                );
                await gates[0].promise;
            });
            const state = () =>
                page.evaluate(() => ({
                    progress: document.getElementById('progress').textContent,
                    run: document.getElementById('runButton').disabled,
                    stop: document.getElementById('stopButton').disabled,
                    focus: document.activeElement.id,
                }));
            const idle = { progress: 'idle', run: false, stop: true, focus: '' };
            assert.deepEqual(await state(), idle);
            // Stop names its shortcut, to assistive technology and on the button.
            assert.deepEqual(
                await page.$eval('#stopButton', (el) => [
                    el.getAttribute('aria-keyshortcuts'),
                    el.innerText.replace(/\s+/g, ' '),
                ]),
                ['Escape', 'StopEsc'],
            );
            assert.equal(
                await page.evaluate(async () => {
                    const button = document.getElementById('stopButton');
                    return button.querySelector('kbd').getAttribute('aria-hidden');
                }),
                'true',
            );
            const WAYS = [
                ['#runButton', 'click'],
                ['#totalPlayers', 'Escape'],
                ['#rounds', 'click'],
                ['#drawRate', 'Escape'],
            ];
            for (const [start, how] of WAYS) {
                await page.evaluate(() => (window.recordsSeen = 0));
                await page.focus(start);
                await page.keyboard.press('Enter');
                await waitForRecords(page, 1);
                const running = { progress: '1%', run: true, stop: false, focus: 'stopButton' };
                assert.deepEqual(await state(), running, `Enter on ${start}`);
                // Rows are shares of the rounds asked for while the run goes on.
                assert.deepEqual((await tableRows(page)).map((row) => row[3]), ['0.20%', '0.60%']);
                if (how === 'click') await page.click('#stopButton');
                else await page.keyboard.press('Escape');
                assert.deepEqual(
                    await state(),
                    { progress: 'stopped', run: false, stop: true, focus: 'runButton' },
                    how,
                );
                // The last histogram stays, its shares now of the 8 rounds done.
                assert.deepEqual(await tableRows(page), [
                    ['1', '12.50', '2', '25.00%'],
                    ['2', '25.00', '6', '75.00%'],
                ]);
            }
            // Escape without a run does nothing.
            await page.keyboard.press('Escape');
            assert.equal((await state()).progress, 'stopped');

            // The stopped run's files are named after the 8 rounds they hold.
            const download = async (id) => {
                const [file] = await Promise.all([
                    page.waitForEvent('download'),
                    page.click(`#${id}`),
                ]);
                return [file.suggestedFilename(), await readFile(await file.path(), 'utf8')];
            };
            const [csvName, csv] = await download('downloadCsv');
            assert.equal(csvName, 'quillmere-8x8-p0.1.csv');
            assert.deepEqual(csv.trimEnd().split('\n').slice(1), [
                '1,12.50,2,25.00',
                '2,25.00,6,75.00',
            ]);
            const [jsonName, json] = await download('downloadJson');
            assert.equal(jsonName, 'quillmere-8x8-p0.1.json');
            assert.deepEqual(JSON.parse(json).counts, [0, 2, 6]);

            // A focus moved away during the run stays where it was put.
            await page.evaluate(() => (window.recordsSeen = 0));
            await page.click('#runButton');
            await waitForRecords(page, 1);
            assert.equal((await state()).focus, 'stopButton');
            await page.focus('#rounds');
            await page.keyboard.press('Escape');
            assert.deepEqual(await state(), {
                progress: 'stopped',
                run: false,
                stop: true,
                focus: 'rounds',
            });
            gates[0].resolve();
            stub.script(null);
        }),
    );
});

// One program for these, the one that goes away last.
test('against the program', async (t) => {
    const program = await sharedProgram();

    await t.test('axe finds no accessibility violation after a run', async () => {
        const axe = await readFile(createRequire(import.meta.url).resolve('axe-core'), 'utf8');
        await withPage(program, async (page) => {
            await setFields(page, { players: '200', rounds: '20000' });
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            // A message on show, the theory with its key and figures, a range with its figures,
            // and the tooltip up, so that they are checked too.
            await page.evaluate(() => {
                showRunMessage({ plain: 'A message.', server: 'Its server line.' });
            });
            await page.check('#showTheory');
            await page.fill('#tailFrom', '15');
            await page.fill('#tailTo', '25');
            await page.waitForFunction(() => document.getElementById('tailFigures').textContent);
            const box = await page.locator('#histogram').boundingBox();
            await page.mouse.move(box.x + box.width / 2, box.y + box.height - 60);
            await afterFrame(page);
            await page.addScriptTag({ content: axe });
            const violations = await page.evaluate(async () => {
                const result = await window.axe.run(document);
                return result.violations.map((v) => [v.id, v.nodes.map((n) => n.target)]);
            });
            assert.deepEqual(violations, []);
        });
    });

    // A run long enough to go on for many seconds on any machine, under way on the page.
    const startLongRun = async (page) => {
        await setFields(page, { players: '1000', rounds: '4000000000' });
        await page.click('#runButton');
        await page.waitForFunction(() => document.getElementById('histBody').rows.length > 0);
    };

    await t.test('Stop ends the run on the server too', () =>
        withPage(program, async (page) => {
            await startLongRun(page);
            await waitForWork(program.proc.pid); // the endless run is under way on the server
            await page.click('#stopButton');
            assert.equal((await texts(page)).progress, 'stopped');
            assert.ok((await tableRows(page)).length > 10, 'the last histogram stays');
            // A run that went on would never let the server rest.
            await waitForIdle(program.proc.pid);
        }),
    );

    await t.test('the largest run of a few rounds: bars to see, ticks to tell apart', () =>
        withPage(program, async (page) => {
            await setFields(page, { players: '67108864', rounds: '3' });
            await clearCanvasLog(page);
            await page.click('#runButton');
            await waitForProgress(page, 'done', 'error');
            assert.equal((await texts(page)).progress, 'done');
            const painting = (await paintings(page)).at(-1);
            const bars = barsOf(painting);
            const rows = await tableRows(page);
            assert.equal(
                rows.reduce((sum, row) => sum + Number(row[2]), 0),
                3,
                'three rounds in the table',
            );
            // One bar per win count seen (up to 3), each a device pixel wide or more and drawn
            // in the bar colour where it stands.
            assert.ok(bars.length >= 1 && bars.length <= 3, `${bars.length} bars`);
            const { height } = await canvasRect(page);
            for (const { args, colour } of bars) {
                const [x, , w] = args;
                assert.ok(w >= 1, `a bar ${w} px wide`);
                assert.equal(colour, '#2c6e63');
                assert.deepEqual(await pixelAt(page, x + w / 2, height - 48 - 2), COLOURS.bar);
            }
            // The tick labels drawn all differ, and say more than "10.0%" (unless all three
            // rounds had the same number of winners, which one bar would show).
            if (bars.length === 1) return;
            const ticks = painting
                .filter((call) => call.name === 'fillText')
                .map((call) => call.args[0])
                .filter((text) => text.endsWith('%'));
            assert.ok(ticks.length >= 2, `ticks ${ticks}`);
            assert.equal(new Set(ticks).size, ticks.length, `ticks ${ticks}`);
            for (const tick of ticks) assert.match(tick, /^\d+\.\d{2,}%$/);
        }),
    );

    await t.test('a server that goes away mid-run shows "error"', () =>
        withPage(program, async (page) => {
            await startLongRun(page);
            await program.stop();
            await waitForProgress(page, 'error', 'done');
            assert.equal((await texts(page)).progress, 'error');
            // At once that the stream ended; then, the server gone, what to do about it.
            const ended = 'The stream ended before the run finished.';
            await page.waitForFunction(
                (text) => document.getElementById('runMessage').textContent.length > text.length,
                ended,
            );
            assert.deepEqual(await runMessage(page), {
                plain: `${ended} ${UNREACHABLE}`,
                server: null,
                role: 'status',
                position: 'static',
            });
            // A run asked of a server that is not there says so too.
            await page.click('#runButton');
            await waitForProgress(page, 'error', 'done');
            await page.waitForFunction(
                () => document.getElementById('runMessage').textContent !== '',
            );
            assert.equal((await runMessage(page)).plain, UNREACHABLE);
        }),
    );
});
