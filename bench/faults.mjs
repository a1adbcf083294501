// Attacks on the running program, one line each: what a misbehaving or hostile client gets, and
// what the program pays for it. Run through bench/faults.sh, which starts the program.
import http2 from 'node:http2';
import https from 'node:https';
import net from 'node:net';
import tls from 'node:tls';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

const HOST = '127.0.0.1';
const PORT = 3000;
const URL = `https://${HOST}:${PORT}`;
const pid = Number(process.env.QUILLMERE_PID);
const only = process.argv.slice(2);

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
const line = (name, text) => console.log(`${name.padEnd(26)} ${text}`);
const mib = (x) => `${x.toFixed(0)} MiB`;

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
function get2(path, { timeoutMs = 10_000 } = {}) {
    return new Promise((resolve) => {
        const started = performance.now();
        const session = http2.connect(URL, { rejectUnauthorized: false });
        session.on('error', (e) => resolve({ error: e.message }));
        const stream = session.request({ ':path': path });
        let bytes = 0;
        let st;
        const timer = setTimeout(() => { session.destroy(); resolve({ error: `no whole answer within ${timeoutMs / 1000} s` }); }, timeoutMs);
        stream.on('response', (h) => { st = h[':status']; });
        stream.on('data', (c) => { bytes += c.length; });
        stream.on('end', () => { clearTimeout(timer); session.close(); resolve({ status: st, bytes, ms: performance.now() - started }); });
        stream.on('error', (e) => { clearTimeout(timer); session.destroy(); resolve({ error: e.message }); });
    });
}

const describe = (r) => (r.error ? r.error : `status ${r.status}, ${r.bytes} bytes in ${r.ms.toFixed(0)} ms`);

const attacks = {
    async 'large answers'() {
        for (const [size, players] of [['20 KB', 10_000], ['1 MB', 500_000]]) {
            const path = `/api/simulate?draw_rate=1&total_players=${players}&rounds=2`;
            line(`answer of ${size}`, `HTTP/1.1: ${describe(await get1(path))}; HTTP/2: ${describe(await get2(path))}`);
        }
    },

    async 'stalled streams'() {
        // Streams whose client never opens its flow-control window: the server can send no data.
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
        const oneShot = await get1('/api/simulate?rounds=1000');
        line('600 stalled streams', `one-shot: ${describe(oneShot)}; ${stalledThreads} threads, ${mib(rssMiB())} resident`);
        for (const session of sessions) session.destroy();
        await settle();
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
        line('stream left mid-chunk', `the program stays busy for ${(busy / 1000).toFixed(1)} s after its client leaves`);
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
            session.on('close', () => resolve(`closed after ${((performance.now() - started) / 1000).toFixed(1)} s${goaway ? ', GOAWAY first' : ''}`));
            setTimeout(() => resolve('still open after 75 s'), 75_000);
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

    async 'cross-site requests'() {
        const cases = [
            ['Sec-Fetch-Site: cross-site', { 'sec-fetch-site': 'cross-site' }],
            ['Origin: https://example.com', { origin: 'https://example.com' }],
            ['same origin', { 'sec-fetch-site': 'same-origin', origin: 'https://127.0.0.1:3000' }],
            ['no such headers', {}],
        ];
        const parts = [];
        for (const [name, headers] of cases)
            parts.push(`${name}: ${(await get1('/api/simulate?rounds=10', { headers })).status}`);
        line('requests from other sites', parts.join('; '));
    },
};

for (const [name, attack] of Object.entries(attacks)) {
    if (only.length && !only.some((o) => name.includes(o))) continue;
    await attack();
}
process.exit(0);
