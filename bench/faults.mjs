// Attacks on the running program, one line each: what a misbehaving or hostile client gets, how
// long the program lets it keep what it was given, and what the program pays for it. Run through
// bench/faults.sh, which starts the program. Arguments pick attacks by name.
import http2 from 'node:http2';
import https from 'node:https';
import tls from 'node:tls';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { trickle } from '../tests/blackbox/lib/client.mjs';

const HOST = '127.0.0.1';
const PORT = 3000;
const URL = `https://${HOST}:${PORT}`;
const pid = Number(process.env.QUILLMERE_PID);
const only = process.argv.slice(2);
/** How long an attack is watched before it is called "kept". */
const WATCH_MS = Number(process.env.WATCH_MS ?? 100_000);

const status = (key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
const rssMiB = () => status('VmRSS') / 1024;
const threads = () => status('Threads');
function cpuSeconds() {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
}
async function cpuLoad(ms) {
    const before = cpuSeconds();
    await sleep(ms);
    return (cpuSeconds() - before) / (ms / 1000);
}
async function settle(maxMs = 30_000) {
    const until = Date.now() + maxMs;
    while (Date.now() < until && (await cpuLoad(250)) > 0.05);
}
const line = (name, text) => console.log(`${name.padEnd(28)} ${text}`);
const mib = (x) => `${x.toFixed(0)} MiB`;
const secs = (ms) => `${(ms / 1000).toFixed(1)} s`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

/** Resolves after `ms` with `value`, for races against what may never happen. */
const after = (ms, value) => sleep(ms).then(() => value);

/** One HTTP/1.1 request on a connection of its own: { status, headers, bytes, ms } or { error }. */
function get1(path, { headers = {}, timeoutMs = 10_000 } = {}) {
    return new Promise((resolve) => {
        const started = performance.now();
        const req = https.request({ host: HOST, port: PORT, path, headers, rejectUnauthorized: false,
            ALPNProtocols: ['http/1.1'], agent: false }, (res) => {
            let bytes = 0;
            res.on('data', (c) => { bytes += c.length; });
            res.on('end', () => { clearTimeout(timer); resolve({ status: res.statusCode, headers: res.headers, bytes, ms: performance.now() - started }); res.socket.destroy(); });
            res.on('error', (e) => { clearTimeout(timer); resolve({ error: e.message, bytes }); });
        });
        const timer = setTimeout(() => { req.destroy(); resolve({ error: `no whole answer within ${timeoutMs / 1000} s` }); }, timeoutMs);
        req.on('error', (e) => { clearTimeout(timer); resolve({ error: e.message }); });
        req.end();
    });
}

/** One HTTP/2 request on a session of its own. */
function get2(path, { timeoutMs = 10_000, headers = {} } = {}) {
    return new Promise((resolve) => {
        const started = performance.now();
        const session = http2.connect(URL, { rejectUnauthorized: false });
        session.on('error', (e) => resolve({ error: e.message }));
        const stream = session.request({ ':path': path, ...headers });
        let bytes = 0;
        let st;
        const timer = setTimeout(() => { session.destroy(); resolve({ error: `no whole answer within ${timeoutMs / 1000} s` }); }, timeoutMs);
        stream.on('response', (h) => { st = h[':status']; });
        stream.on('data', (c) => { bytes += c.length; });
        stream.on('end', () => { clearTimeout(timer); session.close(); resolve({ status: st, bytes, ms: performance.now() - started }); });
        stream.on('error', (e) => { clearTimeout(timer); session.destroy(); resolve({ error: e.message }); });
    });
}

/** The time to the first event of a stream, over HTTP/2, after which it is left. */
function firstEvent(path, { timeoutMs = 10_000 } = {}) {
    return new Promise((resolve) => {
        const started = performance.now();
        const session = http2.connect(URL, { rejectUnauthorized: false });
        session.on('error', (e) => resolve({ error: e.message }));
        const stream = session.request({ ':path': path });
        const timer = setTimeout(() => { session.destroy(); resolve({ error: `no event within ${timeoutMs / 1000} s` }); }, timeoutMs);
        stream.on('data', () => { clearTimeout(timer); session.destroy(); resolve({ ms: performance.now() - started }); });
        stream.on('error', (e) => { clearTimeout(timer); session.destroy(); resolve({ error: e.message }); });
    });
}

const describe = (r) => (r.error ? r.error : `status ${r.status}, ${r.bytes} bytes in ${r.ms.toFixed(0)} ms`);

function connectTls() {
    return new Promise((resolve) => {
        const socket = tls.connect({ host: HOST, port: PORT, rejectUnauthorized: false, ALPNProtocols: ['http/1.1'] });
        socket.on('error', () => {});
        socket.once('secureConnect', () => resolve(socket));
    });
}

/** Milliseconds until the server closes `socket`, or null when it has not within WATCH_MS. */
function untilClosed(socket, from = performance.now()) {
    return Promise.race([
        new Promise((resolve) => socket.once('close', () => resolve(performance.now() - from))),
        after(WATCH_MS, null),
    ]);
}
const cutAfter = (ms) => (ms === null ? `still open after ${secs(WATCH_MS)}` : `cut after ${secs(ms)}`);

const attacks = {
    async 'trickled head'() {
        const socket = await connectTls();
        const closed = untilClosed(socket);
        trickle(socket, `GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ${'a'.repeat(200)}\r\n\r\n`);
        line('head, a byte every 5 s', cutAfter(await closed));
        socket.destroy();
    },

    async 'trickled body'() {
        const socket = await connectTls();
        socket.write('GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n');
        const closed = untilClosed(socket);
        trickle(socket, '1\r\na\r\n'.repeat(100) + '0\r\n\r\n');
        line('body, a byte every 5 s', `${cutAfter(await closed)} from the head`);
        socket.destroy();
    },

    async 'unfinished HTTP/2 request'() {
        const started = performance.now();
        const session = http2.connect(URL, { rejectUnauthorized: false });
        session.on('error', () => {});
        const stream = session.request({ ':path': '/api/simulate?rounds=10' }, { endStream: false });
        stream.on('error', () => {});
        const outcome = await Promise.race([
            new Promise((resolve) => stream.once('close', () => resolve(`reset (code ${stream.rstCode}) after ${secs(performance.now() - started)}`))),
            after(WATCH_MS, `still open after ${secs(WATCH_MS)}`),
        ]);
        const goaway = await Promise.race([
            new Promise((resolve) => session.once('close', () => resolve(`closed ${secs(performance.now() - started)} after the request`))),
            after(WATCH_MS, 'connection still open'),
        ]);
        line('HTTP/2 request never ended', `${outcome}; ${goaway}`);
        session.destroy();
    },

    async 'unread answers'() {
        // 134 MB of answer over HTTP/1.1 that the client never reads, and the same over HTTP/2
        // to a client whose window stays shut.
        await settle();
        const idle = rssMiB();
        const path = '/api/simulate?draw_rate=1&total_players=67108864&rounds=2';
        const socket = await connectTls();
        socket.write(`GET ${path} HTTP/1.1\r\nHost: x\r\n\r\n`);
        await new Promise((resolve) => socket.once('data', resolve));
        socket.pause();
        const sent = performance.now();
        const held = rssMiB();
        const closed1 = untilClosed(socket, sent);
        const session = http2.connect(URL, { rejectUnauthorized: false, settings: { initialWindowSize: 0 } });
        session.on('error', () => {});
        const stream = session.request({ ':path': path });
        stream.on('error', () => {});
        const reset2 = Promise.race([
            new Promise((resolve) => stream.once('close', () => resolve(performance.now() - sent))),
            after(WATCH_MS, null),
        ]);
        // The HTTP/1.1 client only learns of the close when it reads again: it reads once the
        // HTTP/2 stream has had its limit, as late as the program could have cut it.
        const h2 = await reset2;
        const heldBoth = rssMiB();
        socket.resume();
        const h1 = await closed1;
        await sleep(3000);
        line('unread 134 MB answer', `HTTP/1.1 ${h1 === null ? `kept ${secs(WATCH_MS)}` : 'cut'}, HTTP/2 ${h2 === null ? `kept ${secs(WATCH_MS)}` : `reset after ${secs(h2)}`}; resident ${mib(idle)} idle, ${mib(Math.max(held, heldBoth))} held, ${mib(rssMiB())} 3 s after`);
        session.destroy();
        socket.destroy();
    },

    async 'refused methods with bodies'() {
        const parts = [];
        for (const [name, sent] of [
            ['Content-Length 2 MiB', 'POST /api/simulate HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\nabc'],
            ['a body that stops', 'PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc'],
        ]) {
            const socket = await connectTls();
            const started = performance.now();
            let got = '';
            socket.on('data', (d) => { got += d.toString('latin1'); });
            socket.write(sent);
            const ms = await untilClosed(socket, started);
            parts.push(`HTTP/1.1 ${name}: ${got ? got.slice(9, 12) : 'no answer'}, ${cutAfter(ms)}`);
            socket.destroy();
        }
        for (const method of ['POST', 'CONNECT']) {
            const session = http2.connect(URL, { rejectUnauthorized: false });
            session.on('error', () => {});
            const headers = method === 'CONNECT' ? { ':method': method, ':authority': `${HOST}:${PORT}` } : { ':method': method, ':path': '/' };
            const started = performance.now();
            const stream = session.request(headers, { endStream: false });
            stream.on('error', () => {});
            stream.write('abc');
            const outcome = await Promise.race([
                new Promise((resolve) => stream.once('response', (h) => resolve(`${h[':status']} in ${(performance.now() - started).toFixed(0)} ms`))),
                after(10_000, 'no answer within 10 s'),
            ]);
            parts.push(`HTTP/2 ${method} with its body open: ${outcome}`);
            session.destroy();
        }
        line('refused methods with bodies', parts.join('; '));
    },

    async 'other sites'() {
        const cases = [
            ['cross-site', { 'sec-fetch-site': 'cross-site' }],
            ['same-site', { 'sec-fetch-site': 'same-site' }],
            ['Origin elsewhere', { origin: 'https://example.com' }],
            ['same-origin', { 'sec-fetch-site': 'same-origin', origin: 'https://127.0.0.1:3000' }],
            ['none', { 'sec-fetch-site': 'none' }],
            ['no such headers', {}],
        ];
        const parts = [];
        for (const [name, headers] of cases)
            parts.push(`${name} ${(await get1('/api/simulate?rounds=10', { headers })).status}`);
        line('requests by their site', parts.join(', '));
    },

    async 'stalled streams hold memory'() {
        // Clients with a stream each of 9,437,184 players whose window never opens, one after
        // another until one is refused or 20 are held; then a default run from another client.
        const sessions = [];
        let held = 0;
        let refused = '';
        for (let i = 0; i < 20 && !refused; i++) {
            const session = http2.connect(URL, { rejectUnauthorized: false, settings: { initialWindowSize: 0 } });
            session.on('error', () => {});
            sessions.push(session);
            const stream = session.request({ ':path': '/api/simulate/stream?draw_rate=0&total_players=9437184&rounds=4294967295' });
            stream.on('error', () => {});
            const code = await Promise.race([new Promise((resolve) => stream.once('response', (h) => resolve(h[':status']))), after(10_000, 'none')]);
            if (code === 200) held += 1; else refused = `the next got ${code}`;
        }
        const run = await get1('/api/simulate', { timeoutMs: 30_000 });
        line('stalled 9M-player streams', `${held} held${refused ? `, ${refused}` : ''}; a default run from another client: ${describe(run)}`);
        for (const session of sessions) session.destroy();
        await settle();
    },

    async 'many long runs'() {
        // One client: 6 connections with 100 endless one-shots each. Another: the default run.
        await settle();
        const alone = [];
        const aloneStream = [];
        for (let i = 0; i < 5; i++) {
            alone.push((await get2('/api/simulate')).ms);
            aloneStream.push((await firstEvent('/api/simulate/stream')).ms);
        }
        const sessions = [];
        for (let i = 0; i < 6; i++) {
            const session = http2.connect(URL, { rejectUnauthorized: false });
            session.on('error', () => {});
            sessions.push(session);
            for (let s = 0; s < 100; s++)
                session.request({ ':path': '/api/simulate?rounds=4294967295' }).on('error', () => {});
        }
        await sleep(3000);
        const busyThreads = threads();
        const shared = [];
        const sharedStream = [];
        let failure = '';
        for (let i = 0; i < 5; i++) {
            const one = await get2('/api/simulate', { timeoutMs: 10_000 });
            const first = await firstEvent('/api/simulate/stream', { timeoutMs: 10_000 });
            if (one.error || first.error) { failure = one.error ?? first.error; break; }
            shared.push(one.ms);
            sharedStream.push(first.ms);
        }
        for (const session of sessions) session.destroy();
        const result = failure
            ? `another client: ${failure}`
            : `default one-shot ${median(shared).toFixed(0)} ms against ${median(alone).toFixed(0)} ms alone (${(median(shared) / median(alone)).toFixed(2)}x), first event of a stream ${median(sharedStream).toFixed(0)} ms against ${median(aloneStream).toFixed(0)} ms`;
        line('600 endless runs, 6 conns', `${result}; ${busyThreads} threads`);
        await settle();
    },

    async 'stalled streams'() {
        // Streams whose client never opens its flow-control window: the server can send no data.
        await settle();
        const idle = rssMiB();
        const sessions = [];
        for (let i = 0; i < 6; i++) {
            const session = http2.connect(URL, { rejectUnauthorized: false, settings: { initialWindowSize: 0 } });
            session.on('error', () => {});
            sessions.push(session);
            for (let s = 0; s < 100; s++) {
                const stream = session.request({ ':path': '/api/simulate/stream?rounds=4000000000' });
                stream.on('error', () => {});
            }
        }
        await sleep(3000);
        const stalledThreads = threads();
        const held = rssMiB();
        const oneShot = await get1('/api/simulate?rounds=1000');
        for (const session of sessions) session.destroy();
        const rss = [];
        for (const s of [1, 5, 10]) {
            await sleep(s === 1 ? 1000 : 4000 + (s === 10 ? 1000 : 0));
            rss.push(`${s} s ${mib(rssMiB())}`);
        }
        line('600 stalled streams', `one-shot: ${describe(oneShot)}; ${stalledThreads} threads, resident ${mib(idle)} idle, ${mib(held)} with them; after they end: ${rss.join(', ')}`);
        await settle();
    },

    async 'large answers'() {
        for (const [size, players] of [['20 KB', 10_000], ['1 MB', 500_000]]) {
            const path = `/api/simulate?draw_rate=1&total_players=${players}&rounds=2`;
            line(`answer of ${size}`, `HTTP/1.1: ${describe(await get1(path))}; HTTP/2: ${describe(await get2(path))}`);
        }
    },

    async 'concurrent big runs'() {
        for (const runs of [8, 24]) {
            let peak = rssMiB();
            const sampler = setInterval(() => { peak = Math.max(peak, rssMiB()); }, 10);
            const results = await Promise.all(Array.from({ length: runs }, () =>
                get1('/api/simulate?total_players=67108864&rounds=3', { timeoutMs: 120_000 })));
            clearInterval(sampler);
            const counts = {};
            for (const r of results) {
                const key = r.error ? r.error : `${r.status}${r.status === 503 ? ` (retry-after ${r.headers['retry-after']})` : ''}`;
                counts[key] = (counts[key] ?? 0) + 1;
            }
            const answers = Object.entries(counts).map(([k, n]) => `${n} x ${k}`).join(', ');
            await sleep(5000);
            line(`${runs} runs of 67108864`, `peak ${mib(peak)} resident; ${answers}; ${mib(rssMiB())} 5 s later`);
        }
    },

    async 'abandoned big stream'() {
        // A stream of the largest rounds, left after its first event: how long the CPU stays busy.
        const session = http2.connect(URL, { rejectUnauthorized: false });
        session.on('error', () => {});
        const stream = session.request({ ':path': '/api/simulate/stream?total_players=67108864&rounds=100000' });
        stream.on('error', () => {});
        await new Promise((resolve) => { stream.once('data', resolve); setTimeout(resolve, 60_000); });
        await sleep(500);
        const left = performance.now();
        session.destroy();
        let busy = 0;
        while (performance.now() - left < 60_000) {
            if ((await cpuLoad(100)) < 0.2) break;
            busy = performance.now() - left;
        }
        line('stream left mid-chunk', `the program stays busy for ${secs(busy)} after its client leaves`);
        await settle();
    },

    async 'silent HTTP/2'() {
        // A client that sends the preface and its SETTINGS, then nothing.
        const started = performance.now();
        const session = http2.connect(URL, { rejectUnauthorized: false });
        session.on('error', () => {});
        const outcome = await new Promise((resolve) => {
            let goaway = false;
            session.on('goaway', () => { goaway = true; });
            session.on('close', () => resolve(`closed after ${secs(performance.now() - started)}${goaway ? ', GOAWAY first' : ''}`));
            setTimeout(() => resolve(`still open after ${secs(WATCH_MS)}`), WATCH_MS);
        });
        session.destroy();
        line('idle HTTP/2 connection', outcome);
    },

    async 'head limit'() {
        // The largest request head (through the blank line) that gets an answer.
        const answered = (size) => new Promise((resolve) => {
            const socket = tls.connect({ host: HOST, port: PORT, rejectUnauthorized: false, ALPNProtocols: ['http/1.1'] });
            const start = 'GET / HTTP/1.1\r\nHost: x\r\nX-Fill: ';
            const end = '\r\n\r\n';
            socket.on('secureConnect', () => socket.write(start + 'a'.repeat(size - start.length - end.length) + end));
            let got = '';
            socket.on('data', (d) => { got += d.toString('latin1'); if (got.includes('\r\n\r\n')) { socket.destroy(); resolve(got.startsWith('HTTP/1.1 200')); } });
            socket.on('error', () => resolve(false));
            socket.on('close', () => resolve(got.startsWith('HTTP/1.1 200')));
        });
        let low = 64;
        let high = 64 * 1024;
        while (high - low > 1) {
            const mid = (low + high) >> 1;
            if (await answered(mid)) low = mid; else high = mid;
        }
        line('HTTP/1.1 head limit', `largest head answered: ${low} bytes`);
    },

    async 'silent connections'() {
        await settle();
        const idle = rssMiB();
        const sockets = [];
        for (let i = 0; i < 1000; i++) {
            const socket = tls.connect({ host: HOST, port: PORT, rejectUnauthorized: false, ALPNProtocols: ['h2', 'http/1.1'] });
            socket.on('error', () => {});
            sockets.push(socket);
            if (i % 50 === 49) await sleep(20);
        }
        await sleep(3000);
        const held = rssMiB();
        for (const socket of sockets) socket.destroy();
        await sleep(5000);
        line('1000 silent connections', `idle ${mib(idle)}, with them ${mib(held)}, 5 s after they are cut ${mib(rssMiB())}`);
    },
};

// The attacks that wait for limits run side by side, as they cost the program nothing meanwhile.
const timed = ['trickled head', 'trickled body', 'unfinished HTTP/2 request', 'silent HTTP/2'];
const chosen = (name) => !only.length || only.some((o) => name.includes(o));
const waiting = Promise.all(timed.filter(chosen).map((name) => attacks[name]()));
for (const [name, attack] of Object.entries(attacks)) {
    if (timed.includes(name) || !chosen(name)) continue;
    await attack();
}
await waiting;
process.exit(0);
