// How live the page stays while a run streams, in Chromium against the built program.
//
// For the default run and for 1000 players x 10,000,000 rounds it prints: the longest main-thread
// task (PerformanceObserver "longtask", which reports tasks of 50 ms and more), the frames per
// second in the middle of the run, the worst script round trip from here into the page, and the
// lag between the server's last event and "done" on the page; then the time the theory overlay
// adds to a frame for 10,000 players. The page is loaded through a plain TCP relay that notes when
// every piece of the server's answer passes, so the last event is timed as it leaves the server,
// not when the busy page gets round to it.
//
// Then what a picked range of wins adds to a frame at 10,000 players (its figures: the share,
// Wilson's interval and the exact probability, which the page works out once per range), and how
// soon a refused run's message shows: for a 400 of the program, from the click, and for a 503 of
// a stand-in server that answers its repeat at once, from the moment the refusal leaves it.
//
// With TRACE=1, each scenario gets one more run under Chromium's tracing, which tells where the
// page's main thread spent that run: the tasks that delivered stream data to the page's script
// (how many records, how much CPU in all and in the script's handlers), the frames that drew
// (median CPU per frame, split into script, style, layout, pre-paint, paint and the commit to the
// compositor, where a canvas drawn in software is rasterised), and every task of 50 ms or
// more (where there is none, the longest task) with its wall time beside its CPU time (the gap is
// time the thread waited for a core) and the same split. The tracing slows the page a little, so
// the traced run is not one of the timed ones.
//
// With TRACE=each, every timed run is traced instead (its figures are then those of a traced
// run), and each run's line is followed by every task of LONG_MS (40 by default) or more: when it
// started against the page's handling of the run's last record, and what it held: script, style,
// layout, paint, garbage collection, and the end of the event stream's body (with the size of
// the text decoded in it, where there is one). TRACE_SAVE=<prefix> keeps each trace as
// <prefix>-<players>-<run>.json.
//
// Usage: QUILLMERE_BIN=build/quillmere node bench/page_live.mjs   (RUNS=3, TRACE=0 by default)
// To give Chromium and the program CPUs of their own, point CHROMIUM_PATH and QUILLMERE_BIN at
// two-line shell scripts that exec them under `taskset -c <cpus>`, and run node under taskset too.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

// A network namespace of our own, where the system allows one, keeps port 3000 to ourselves.
if (!process.env.QUILLMERE_BENCH_INNER && spawnSync('unshare', ['-n', 'true']).status === 0) {
    const self = fileURLToPath(import.meta.url);
    const inner = spawnSync(
        'unshare',
        ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, self],
        { stdio: 'inherit', env: { ...process.env, QUILLMERE_BENCH_INNER: '1' } },
    );
    process.exit(inner.status ?? 1);
}

const { launchChromium } = await import('../tests/blackbox/lib/browser.mjs');
const { startStubServer } = await import('../tests/blackbox/lib/stub_server.mjs');
const { startQuillmere, HOST, PORT } = await import('../tests/blackbox/lib/server.mjs');

const RUNS = Number(process.env.RUNS ?? 3);
const TRACE = process.env.TRACE === '1';
const TRACE_EACH = process.env.TRACE === 'each';
const LONG_MS = Number(process.env.LONG_MS ?? 40);
const TRACE_CATEGORIES = [
    'toplevel',
    'blink',
    'v8',
    'cc',
    'devtools.timeline',
    'disabled-by-default-devtools.timeline',
];
const RELAY_PORT = PORT + 1;
// ONLY=default or ONLY=long runs that scenario alone, and nothing after it.
const SCENARIOS = [
    {
        key: 'default',
        name: 'default run (200 players x 1,000,000 rounds)',
        players: '200',
        rounds: '1000000',
    },
    { key: 'long', name: '1000 players x 10,000,000 rounds', players: '1000', rounds: '10000000' },
].filter((scenario) => !process.env.ONLY || scenario.key === process.env.ONLY);
const now = () => performance.timeOrigin + performance.now();

/**
 * A TCP relay to the program; `arrivals` holds the time of every piece the server sends, and
 * `received.bytes` their sizes in all.
 */
function startRelay() {
    const arrivals = [];
    const received = { bytes: 0 };
    const sockets = new Set();
    const server = net.createServer((client) => {
        const upstream = net.connect(PORT, HOST);
        for (const socket of [client, upstream]) {
            sockets.add(socket);
            socket.on('error', () => {});
            socket.on('close', () => sockets.delete(socket));
        }
        upstream.on('data', (chunk) => {
            arrivals.push(now());
            received.bytes += chunk.length;
        });
        client.pipe(upstream);
        upstream.pipe(client);
    });
    return new Promise((resolve) =>
        server.listen(RELAY_PORT, HOST, () =>
            resolve({
                arrivals,
                received,
                close() {
                    for (const socket of sockets) socket.destroy();
                    server.close();
                },
            }),
        ),
    );
}

// Runs in the page before its own script: collects long tasks, frames and progress changes.
function instrument() {
    const clock = () => performance.timeOrigin + performance.now();
    window.benchLog = { tasks: [], frames: [], progress: [], clicked: 0 };
    new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
            window.benchLog.tasks.push({
                start: performance.timeOrigin + entry.startTime,
                duration: entry.duration,
            });
        }
    }).observe({ type: 'longtask', buffered: true });
    const frame = () => {
        window.benchLog.frames.push(clock());
        requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    document.addEventListener(
        'click',
        () => {
            window.benchLog.clicked = clock();
        },
        true,
    );
    document.addEventListener('DOMContentLoaded', () => {
        const progress = document.getElementById('progress');
        new MutationObserver(() =>
            window.benchLog.progress.push([clock(), progress.textContent]),
        ).observe(progress, { childList: true, characterData: true, subtree: true });
    });
}

async function measure(page, relay, { players, rounds }, browser = null) {
    await page.fill('#totalPlayers', players);
    await page.fill('#rounds', rounds);
    await page.evaluate(() => {
        Object.assign(window.benchLog, { tasks: [], frames: [], progress: [] });
    });
    relay.arrivals.length = 0;
    relay.received.bytes = 0;
    if (browser) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    await page.click('#runButton');

    // Round trips into the page until it shows the end of the run.
    let worstTrip = 0;
    let shown = '';
    const deadline = Date.now() + 600_000;
    while (shown !== 'done' && shown !== 'error' && Date.now() < deadline) {
        const sent = now();
        shown = await page.evaluate(() => document.getElementById('progress').textContent);
        worstTrip = Math.max(worstTrip, now() - sent);
        await sleep(25);
    }
    // The end of the stream's body may come just after "done" shows: its task is counted too.
    await sleep(500);
    const trace = browser ? await browser.stopTracing() : null;
    if (shown !== 'done') throw new Error(`the run ended in "${shown}"`);

    const log = await page.evaluate(() => window.benchLog);
    const doneAt = log.progress.find(([, text]) => text === 'done')[0];
    const lastEvent = Math.max(...relay.arrivals.filter((t) => t <= doneAt));
    const tasks = log.tasks.filter((task) => task.start >= log.clicked);
    const longest = Math.max(0, ...tasks.map((task) => task.duration));
    // When the longest task started, from the click (null where there was none).
    const longestTask = tasks.find((task) => task.duration === longest);
    const longestAt = longestTask ? longestTask.start - log.clicked : null;
    // Frames in the middle of the run: its first and last tenth left out.
    const span = doneAt - log.clicked;
    const from = log.clicked + span * 0.1;
    const to = doneAt - span * 0.1;
    const frames = log.frames.filter((t) => t >= from && t <= to).length;
    return {
        longest,
        longestAt,
        fps: (frames / (to - from)) * 1000,
        worstTrip,
        lag: doneAt - lastEvent,
        serverSpan: lastEvent - log.clicked,
        bytes: relay.received.bytes,
        pageSpan: span,
        trace,
    };
}

/**
 * The page's main thread in a trace: its tasks, each summed up, with the time of each from the
 * page's handling of the run's last record (the last call of its message handler).
 */
function analyseTrace(buffer) {
    const parsed = JSON.parse(buffer.toString('utf8'));
    const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
    const threadNames = new Map();
    for (const event of events) {
        if (event.ph === 'M' && event.name === 'thread_name') {
            threadNames.set(`${event.pid}:${event.tid}`, event.args.name);
        }
    }
    // The page's main thread: the renderer main thread that ran the page's script.
    const byThread = new Map();
    for (const event of events) {
        const thread = `${event.pid}:${event.tid}`;
        if (event.ph !== 'X' || threadNames.get(thread) !== 'CrRendererMain') continue;
        if (!byThread.has(thread)) byThread.set(thread, []);
        byThread.get(thread).push(event);
    }
    const fromPage = (event) =>
        event.name === 'FunctionCall' && /\/app\.js$/.test(event.args?.data?.url ?? '');
    const [main] = [...byThread.values()]
        .map((list) => [list, list.filter(fromPage).length])
        .sort((a, b) => b[1] - a[1])
        .map(([list]) => list);
    if (!main) return null;
    main.sort((a, b) => a.ts - b.ts);
    const handlerCalls = main.filter(
        (event) => fromPage(event) && /onmessage$/.test(event.args.data.functionName),
    );
    const lastRecord = handlerCalls.length ? handlerCalls[handlerCalls.length - 1].ts : null;

    const ms = (micros) => micros / 1000;
    const cpu = (list) => ms(list.reduce((sum, event) => sum + (event.tdur ?? 0), 0));
    // The events that start inside a task (the list is in time order).
    const within = (task) => {
        let low = 0;
        let high = main.length;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (main[middle].ts < task.ts) low = middle + 1;
            else high = middle;
        }
        const inside = [];
        for (let i = low; i < main.length && main[i].ts < task.ts + task.dur; i += 1) {
            if (main[i] !== task) inside.push(main[i]);
        }
        return inside;
    };
    const tasks = main.filter((event) => event.name === 'ThreadControllerImpl::RunTask');
    const summaries = tasks.map((task) => {
        const inside = within(task);
        const named = (name) => inside.filter((event) => event.name === name);
        // The page's message handlers: one call a record handed to the page.
        const handlers = inside.filter(
            (event) => fromPage(event) && /onmessage$/.test(event.args.data.functionName),
        );
        let kind = 'other';
        if (named('ProxyMain::BeginMainFrame').length > 0) kind = 'frame';
        else if (handlers.length > 0) kind = 'stream data';
        else if (named('ResponseBodyLoader::DidFinishLoadingBody').length > 0) kind = 'body end';
        const decodes = named('TextResourceDecoder::Decode');
        return {
            // From the page's handling of the run's last record, in ms (null: no record).
            fromLast: lastRecord === null ? null : ms(task.ts - lastRecord),
            gc: cpu(inside.filter((event) => TOP_GC.has(event.name))),
            bodyEnd: cpu(named('ResponseBodyLoader::DidFinishLoadingBody')),
            decode: cpu(decodes),
            decodedBytes: decodes.reduce((total, event) => total + (event.args?.data_len ?? 0), 0),
            wall: ms(task.dur),
            cpu: ms(task.tdur ?? 0),
            kind,
            records: handlers.length,
            handlerCpu: cpu(inside.filter((event) => event.name === 'v8.callFunction')),
            // A frame that drew: the page's own frame callback ran in it.
            drew: named('FireAnimationFrame').length > 0 && inside.some(fromPage),
            script: cpu(named('FireAnimationFrame')),
            calls: cpu(named('FunctionCall')),
            // What took longest in it: the names of its three longest events.
            heaviest: [...inside]
                .sort((a, b) => (b.tdur ?? 0) - (a.tdur ?? 0))
                .slice(0, 3)
                .map((event) => `${event.name} ${ms(event.tdur ?? 0).toFixed(1)}`)
                .join(', '),
            style: cpu(named('UpdateLayoutTree')),
            layout: cpu(named('Layout')),
            paint: cpu(named('Paint')),
            prePaint: cpu(named('PrePaint')),
            // The commit to the compositor: a canvas drawn in software is rasterised in it, on
            // this thread, and its pixels handed over (the canvas resource).
            commit: cpu(named('Commit')),
            canvasResource: cpu(named('Canvas2DResourceProvider::ProduceCanvasResource')),
        };
    });
    return { summaries };
}

// V8's collections, by the names of their outermost events in a trace.
const TOP_GC = new Set(['MajorGC', 'MinorGC', 'V8.GCIncrementalMarking', 'V8.GCFinalizeMC']);

/** A task's line: its times, what it was and where its time went. */
function taskLine(task) {
    const what =
        task.kind === 'stream data'
            ? `stream data, ${task.records} records (script calls ` +
              `${task.handlerCpu.toFixed(0)} ms CPU)`
            : task.kind;
    const parts = [
        `script calls ${task.calls.toFixed(1)}`,
        `style ${task.style.toFixed(1)}`,
        `layout ${task.layout.toFixed(1)}`,
        `paint ${task.paint.toFixed(1)}`,
        `GC ${task.gc.toFixed(1)}`,
    ];
    if (task.bodyEnd > 0) parts.push(`body end ${task.bodyEnd.toFixed(1)}`);
    if (task.decodedBytes > 0) {
        const megabytes = (task.decodedBytes / 1e6).toFixed(1);
        parts.push(`text decode ${task.decode.toFixed(1)} of ${megabytes} MB`);
    }
    const at =
        task.fromLast === null ? '' : `, ${task.fromLast.toFixed(0)} ms from the last record`;
    const times = `${fmt(task.wall)} ms wall ${fmt(task.cpu)} ms CPU`;
    return `    ${times}  ${what}${at} (${parts.join(', ')})`;
}

// A task that ends the stream's body with a text decode as large as the whole stream decodes the
// copy of the body that DevTools keeps while its network domain is on, as the driver has it.
const BODY_END_NOTE =
    "    (body end: DevTools' copy of the stream's body, kept and decoded for the driver)";

/** Every task of LONG_MS or more in a traced run, as lines of text. */
function longTaskLines(buffer) {
    const analysed = analyseTrace(buffer);
    if (!analysed) return ['  (no page thread in the trace)'];
    const lines = [];
    for (const task of analysed.summaries.filter((summary) => summary.wall >= LONG_MS)) {
        lines.push(taskLine(task));
        if (task.heaviest) lines.push(`      longest in it: ${task.heaviest}`);
        if (task.decodedBytes > 1e6) lines.push(BODY_END_NOTE);
    }
    return lines;
}

/** Where the page's main thread spent a traced run, as lines of text. */
function traceReport(buffer) {
    const analysed = analyseTrace(buffer);
    if (!analysed) return ['  (no page thread in the trace)'];
    const { summaries } = analysed;
    const median = (values) => {
        const sorted = [...values].sort((a, b) => a - b);
        return sorted.length ? sorted[sorted.length >> 1] : 0;
    };
    const sum = (values) => values.reduce((a, b) => a + b, 0);
    const stream = summaries.filter((task) => task.kind === 'stream data');
    const frames = summaries.filter((task) => task.kind === 'frame' && task.drew);
    const lines = [
        `  traced run: ${sum(stream.map((task) => task.records))} records reached the page's ` +
            `handlers in ${stream.length} tasks: ${sum(stream.map((task) => task.cpu)).toFixed(0)}` +
            ` ms CPU (${sum(stream.map((task) => task.wall)).toFixed(0)} ms wall), of it ` +
            `${sum(stream.map((task) => task.handlerCpu)).toFixed(0)} ms in script calls`,
        `  ${frames.length} frames drew: median CPU ${median(frames.map((f) => f.cpu)).toFixed(1)}` +
            ` ms (script ${median(frames.map((f) => f.script)).toFixed(1)}, style ` +
            `${median(frames.map((f) => f.style)).toFixed(1)}, layout ` +
            `${median(frames.map((f) => f.layout)).toFixed(1)}, pre-paint ` +
            `${median(frames.map((f) => f.prePaint)).toFixed(1)}, paint ` +
            `${median(frames.map((f) => f.paint)).toFixed(1)}, commit ` +
            `${median(frames.map((f) => f.commit)).toFixed(1)}, of it the canvas's resource ` +
            `${median(frames.map((f) => f.canvasResource)).toFixed(1)})`,
        `  main-thread CPU in all: ${sum(summaries.map((task) => task.cpu)).toFixed(0)} ms`,
    ];
    const long = summaries.filter((task) => task.wall >= 50).sort((a, b) => b.wall - a.wall);
    lines.push(`  tasks of 50 ms or more: ${long.length}`);
    // The longest task of all, however short, tells the margin to 50 ms.
    const longest = [...summaries].sort((a, b) => b.wall - a.wall).slice(0, 3);
    if (long.length === 0 && longest.length > 0) lines.push('  the longest tasks:');
    for (const task of long.length > 0 ? long : longest) {
        lines.push(taskLine(task));
        if (task.heaviest) lines.push(`      longest in it: ${task.heaviest}`);
    }
    return lines;
}

/**
 * Puts a histogram of 10,000 players at p = 0.5 on the page as the one on show (its record in
 * window.benchHistogram), and gives the page benchMedian(frame): the median time of 50 calls.
 */
async function prepareFrames(page) {
    await page.evaluate(async () => {
        const query = 'draw_rate=0.5&total_players=10000&rounds=20000';
        const result = await (await fetch(`/api/simulate?${query}`)).json();
        view.drawRate = result.draw_rate;
        view.record = result;
        view.text = '';
        view.players = result.total_players;
        window.benchHistogram = result;
        window.benchMedian = (frame) => {
            const times = [];
            for (let i = 0; i < 50; i += 1) {
                const started = performance.now();
                frame();
                times.push(performance.now() - started);
            }
            return times.sort((a, b) => a - b)[25];
        };
    });
}

/**
 * What the theory overlay and its fit line add to one frame's drawing, for a histogram of 10,000
 * players: the median of 50 drawings each way, in the page.
 */
async function overlayCost(page) {
    if (!(await page.evaluate(() => typeof binomialFit === 'function'))) return 'not on this page';
    await prepareFrames(page);
    const [off, on] = await page.evaluate(() => {
        const frame = () => {
            drawHistogram(benchHistogram.counts, benchHistogram.total_players);
            updateTheoryFit();
        };
        showTheoryInput.checked = false;
        const plain = benchMedian(frame);
        showTheoryInput.checked = true;
        const overlaid = benchMedian(frame);
        showTheoryInput.checked = false;
        return [plain, overlaid];
    });
    const added = (on - off).toFixed(2);
    return `${off.toFixed(2)} ms a frame without, ${on.toFixed(2)} ms with (+${added} ms)`;
}

/**
 * What a range of wins adds to one frame's drawing and figures, for a histogram of 10,000
 * players: the median of 50 frames each way, the range's exact probability already worked out
 * (as it is for every frame but the range's first), and that first frame on its own.
 */
async function rangeCost(page) {
    if (!(await page.evaluate(() => typeof updateTailFigures === 'function'))) {
        return 'not on this page';
    }
    await prepareFrames(page);
    const [off, on, first] = await page.evaluate(() => {
        const frame = () => {
            drawHistogram(benchHistogram.counts, benchHistogram.total_players);
            updateTheoryFit();
            updateTailFigures();
        };
        view.range = null;
        const plain = benchMedian(frame);
        // Mean less one sd to mean plus two.
        view.range = { from: 4950, to: 5100 };
        view.exact = { key: '', log: -Infinity };
        const started = performance.now();
        frame();
        const once = performance.now() - started;
        const ranged = benchMedian(frame);
        view.range = null;
        return [plain, ranged, once];
    });
    return (
        `${off.toFixed(2)} ms a frame without, ${on.toFixed(2)} ms with ` +
        `(+${(on - off).toFixed(2)} ms); the range's first frame ${first.toFixed(2)} ms`
    );
}

/** The click's time and the time a run message first shows, on the page's clock. */
async function messageDelay(page, click) {
    await page.evaluate(() => {
        window.messageShown = 0;
        const message = document.getElementById('runMessage');
        const observer = new MutationObserver(() => {
            if (message.textContent !== '' && !window.messageShown) {
                window.messageShown = performance.timeOrigin + performance.now();
            }
        });
        observer.observe(message, { childList: true, subtree: true, characterData: true });
    });
    const clicked = now();
    await click();
    await page.waitForFunction(() => window.messageShown > 0, null, { timeout: 60_000 });
    return { clicked, shown: await page.evaluate(() => window.messageShown) };
}

/** How soon refusals are explained: a 400 of the program, a 503 of a stand-in. */
async function refusalDelays(browser, page) {
    await page.fill('#totalPlayers', '200');
    await page.fill('#rounds', '4294967296');
    const rejected = [];
    for (let run = 0; run < RUNS; run += 1) {
        const { clicked, shown } = await messageDelay(page, () => page.click('#runButton'));
        rejected.push(shown - clicked);
    }

    // The stand-in holds the run's first request 2 s, as an admission queue might, then refuses
    // it; the page's second look at the same address is answered at once.
    const stub = await startStubServer();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const busy = [];
    try {
        const other = await context.newPage();
        await other.goto(`${stub.url}/`);
        for (let run = 0; run < RUNS; run += 1) {
            let refusedAt = 0;
            let requests = 0;
            stub.script(async (stream) => {
                requests += 1;
                if (requests === 1) await sleep(2000);
                if (!refusedAt) refusedAt = now();
                stream.refuse(503, 'other runs hold the memory this run needs; try again shortly', {
                    'retry-after': '2',
                });
            });
            const { shown } = await messageDelay(other, () => other.click('#runButton'));
            busy.push(shown - refusedAt);
        }
    } finally {
        await context.close();
        await stub.stop();
    }
    const list = (values) => values.map((value) => value.toFixed(0)).join(', ');
    return [
        `  400 (rounds too large), from the click: ${list(rejected)} ms`,
        `  503 held 2 s, from the refusal: ${list(busy)} ms`,
    ];
}

const fmt = (value, digits = 0) => value.toFixed(digits).padStart(7);

function saveTrace(trace, scenario, run) {
    if (process.env.TRACE_SAVE) {
        writeFileSync(`${process.env.TRACE_SAVE}-${scenario.players}-${run}.json`, trace);
    }
}
const program = await startQuillmere();
const relay = await startRelay();
const browser = await launchChromium();
try {
    const context = await browser.newContext({
        viewport: { width: 1280, height: 900 },
        ignoreHTTPSErrors: true,
    });
    const page = await context.newPage();
    await page.addInitScript(instrument);
    await page.goto(`https://${HOST}:${RELAY_PORT}/`);
    await page.waitForFunction(() =>
        document.getAnimations().every((animation) => animation.playState === 'finished'),
    );
    console.log(
        'targets: longest task < 100 ms, >= 50 frames/s, round trips < 100 ms, ' +
            '"done" <= 300 ms after the last event; on 2 cores for the long run: no task of ' +
            "50 ms or more, >= 58 frames/s, a drawn frame's median CPU <= 5 ms",
    );
    for (const scenario of SCENARIOS) {
        console.log(scenario.name);
        console.log(
            '         longest task   frames/s  worst trip   done lag   last event   done' +
                '     longest task at',
        );
        for (let run = 1; run <= RUNS; run += 1) {
            const r = await measure(page, relay, scenario, TRACE_EACH ? browser : null);
            console.log(
                `  run ${run}: ${fmt(r.longest)} ms ${fmt(r.fps, 1)}   ${fmt(r.worstTrip)} ms ` +
                    `${fmt(r.lag)} ms ${fmt(r.serverSpan)} ms ${fmt(r.pageSpan)} ms` +
                    (r.longestAt === null ? '' : ` ${fmt(r.longestAt)} ms`),
            );
            if (r.trace) {
                saveTrace(r.trace, scenario, run);
                const megabytes = (r.bytes / 1e6).toFixed(1);
                console.log(`    the server's answer: ${megabytes} MB through the relay (TLS)`);
                for (const line of longTaskLines(r.trace)) console.log(line);
            }
        }
        if (TRACE) {
            const traced = await measure(page, relay, scenario, browser);
            saveTrace(traced.trace, scenario, 'traced');
            for (const line of traceReport(traced.trace)) console.log(line);
        }
    }
    console.log('(longest task 0: none of 50 ms or more; times from the click)');
    if (!process.env.ONLY) {
        console.log(`theory overlay, 10,000 players at p = 0.5: ${await overlayCost(page)}`);
        console.log(`range of wins, 10,000 players at p = 0.5: ${await rangeCost(page)}`);
        if (await page.evaluate(() => typeof refusalMessage === 'function')) {
            console.log('refused runs, time to the message (targets: 500 ms):');
            for (const line of await refusalDelays(browser, page)) console.log(line);
        }
    }
} finally {
    await browser.close();
    relay.close();
    await program.stop();
}
