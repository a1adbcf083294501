// Clients that hold the program's time and memory. Those that take their answers slowly run
// against the program built with the short time scales (tests/short_limits: the floor of 240
// bytes a second counted over any 4 s, after the first 1 s, and over the 12 s before, instead of
// 60 s after 5 s and the three minutes before): a client under the floor loses its answer; one above it gets all of it, however long that takes. Idle
// connections in a small memory group run against the program itself.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startQuillmere, makeMemoryCgroup, BINARY as PROGRAM, SANITIZED } from './lib/server.mjs';
import { request, connectTls, connect2, waitFor, procStatus, PROTOCOLS } from './lib/client.mjs';
import { connectRaw, ERROR } from './lib/h2raw.mjs';
import { readFileSync } from 'node:fs';

const BINARY = process.env.QUILLMERE_SHORT_LIMITS_BIN;
const FLOOR = 240; // bytes a second
const WINDOW_S = 4;

let server;
before(async () => { if (BINARY) server = await startQuillmere({ binary: BINARY }); });
after(async () => { await server?.stop(); });
const needsBinary = () => (BINARY ? {} : { skip: 'QUILLMERE_SHORT_LIMITS_BIN (the short-limits program) is not given' });

/** The TCP state (hex, as /proc/net/tcp has it) of the program's end of the connection from `port`. */
function serverSideState(port) {
    const hex = (n) => n.toString(16).toUpperCase().padStart(4, '0');
    for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
        const [, local, remote, state] = line.trim().split(/\s+/);
        if (local?.endsWith(`:${hex(3000)}`) && remote?.endsWith(`:${hex(port)}`)) return state;
    }
    return null;
}
const ESTABLISHED = '01';

/** About 5 KB of answer: at twice the floor, a dozen seconds, three windows. */
const ANSWER = '/api/simulate?draw_rate=1&total_players=2500&rounds=1';

/**
 * Opens stream `id`'s window at `rate` bytes a second of the clock's time, a piece every 250 ms;
 * a late timer catches up, so that the client's rate is what it says on a busy machine too.
 */
function readAt(conn, id, rate) {
    const start = Date.now();
    let granted = 0;
    const timer = setInterval(() => {
        const due = Math.floor(((Date.now() - start) / 1000) * rate) - granted;
        if (due > 0) { conn.openWindow(id, due); granted += due; }
    }, 250);
    return () => clearInterval(timer);
}

test('over HTTP/2, a window opened a byte at a time ends its stream; twice the floor gets the whole answer', { ...needsBinary(), timeout: 120_000 }, async () => {
    const whole = await request('h2', 'GET', ANSWER);
    assert.equal(whole.status, 200);
    assert.ok(whole.body.length > 2 * FLOOR * (WINDOW_S + 4), `the answer is too short: ${whole.body.length} bytes`);

    const conn = await connectRaw({ window: 0 });
    const trickled = conn.get(ANSWER);
    const honest = conn.get(ANSWER);
    const stopTrickle = setInterval(() => conn.openWindow(trickled, 1), 1000);
    const stopHonest = readAt(conn, honest, 2 * FLOOR);
    try {
        const t = conn.streams.get(trickled);
        const h = conn.streams.get(honest);
        await waitFor(() => t.reset !== null || t.ended, { timeoutMs: 60_000, what: 'the trickled stream to end' });
        assert.ok([ERROR.CANCEL, ERROR.ENHANCE_YOUR_CALM].includes(t.reset), `the trickled stream ended with ${t.reset}`);
        assert.ok(t.data < 100, `the trickled stream got ${t.data} bytes`);
        await waitFor(() => h.ended || h.reset !== null, { timeoutMs: 90_000, what: 'the honest stream to end' });
        assert.equal(h.reset, null, 'the honest reader was reset');
        assert.ok(h.ended, 'the honest stream did not end');
        // Whole, to within the digits of its elapsed time, and longer than a window at its pace.
        assert.ok(Math.abs(h.data - whole.body.length) < 16, `the honest reader got ${h.data} of about ${whole.body.length} bytes`);
        assert.equal(conn.goaway, null, 'the connection was ended');
    } finally {
        clearInterval(stopTrickle);
        stopHonest();
        conn.socket.destroy();
    }
});

test('over HTTP/1.1, a client that reads nothing of a large answer is closed; one that reads gets it all', { ...needsBinary(), timeout: 240_000 }, async () => {
    const path = '/api/simulate?draw_rate=1&total_players=4194304&rounds=1';
    const whole = await request('http/1.1', 'GET', path, { timeoutMs: 120_000 });
    assert.equal(whole.status, 200);
    assert.ok(whole.body.length > 8_000_000);

    const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
    socket.on('error', () => {});
    socket.pause(); // reads nothing
    const port = socket.localPort;
    socket.write(`GET ${path} HTTP/1.1\r\nHost: x\r\n\r\n`);
    // The program closes its end while the rest of the answer still waits in its socket.
    await waitFor(() => serverSideState(port) !== ESTABLISHED,
        { timeoutMs: 120_000, what: 'the program to close the connection' });
    let received = 0;
    socket.on('data', (chunk) => { received += chunk.length; });
    const ended = new Promise((resolve) => socket.once('close', resolve));
    socket.resume();
    await ended;
    assert.ok(received < whole.body.length, `the client that read nothing got the whole answer (${received} bytes)`);
    // The program still serves.
    assert.equal((await request('http/1.1', 'GET', '/')).status, 200);
});

test('an answer of 67,108,864 players costs a few MiB while a slow reader holds it, one-shot or stream, not one entry a player', { ...needsBinary(), timeout: 120_000 }, async (t) => {
    if (SANITIZED) { t.skip('the sanitizer keeps freed memory in quarantine, which RSS counts'); return; }
    // Every player wins in each round: 134,217,856 bytes of answer or of record, whose counts are
    // all on one entry.
    const paths = [
        '/api/simulate?draw_rate=1&total_players=67108864&rounds=1',
        '/api/simulate/stream?draw_rate=1&total_players=67108864&rounds=3',
    ];
    assert.equal((await request('h2', 'GET', '/api/simulate?draw_rate=1&total_players=3&rounds=1')).status, 200);
    for (const path of paths) {
        const before = procStatus(server.proc.pid, 'VmRSS'); // kB
        const conn = await connectRaw({ window: 0 });
        const id = conn.get(path);
        const stopReading = readAt(conn, id, 2 * FLOOR); // a reader that keeps its answer going
        try {
            const stream = conn.streams.get(id);
            await waitFor(() => stream.data > 0 || stream.reset !== null, { timeoutMs: 60_000, what: 'the answer to begin' });
            assert.equal(stream.reset, null, `the slow reader of ${path} was reset`);
            const held = procStatus(server.proc.pid, 'VmRSS') - before;
            assert.equal(conn.streams.get(id).ended, false);
            assert.ok(held < 32 * 1024, `the program grew by ${held} kB while ${path} was held`);
        } finally {
            stopReading();
            conn.socket.destroy();
        }
    }
});

/**
 * The program itself in a memory group of 16 MiB, in place of the short-limits one; none, with
 * `t` skipped and its reason, where it cannot run there.
 */
async function startInSmallGroup(t) {
    if (SANITIZED) { t.skip('an AddressSanitizer build needs more than 16 MiB only to start'); return null; }
    const cgroup = makeMemoryCgroup(16 * 2 ** 20);
    if (!cgroup) { t.skip('no memory control group can be made here'); return null; }
    await server?.stop();
    server = null;
    return startQuillmere({ binary: PROGRAM, cgroup });
}

test('in a memory group of 16 MiB, 300 idle connections leave the program alive and serving', { timeout: 240_000 }, async (t) => {
    const small = await startInSmallGroup(t);
    if (!small) return;
    let alive = true;
    small.exited.then(() => { alive = false; });
    try {
        // Opened at once: those that the program does not take wait in its backlog.
        const sockets = [];
        let closing = false;
        const handshakes = Array.from({ length: 300 }, () => connectTls({ ALPNProtocols: ['h2'] })
            .then((socket) => {
                socket.on('error', () => {});
                if (closing) { socket.destroy(); return; }
                sockets.push(socket);
                socket.write('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\x04\0\0\0\0\0');
            }, () => {}));
        await waitFor(() => sockets.length >= 8, { timeoutMs: 60_000, what: 'the first connections' });
        assert.ok(alive, 'the program was ended');
        // Those still waiting are given up as the program takes them, and it answers again.
        closing = true;
        for (const socket of sockets) socket.destroy();
        await waitFor(async () => {
            try { return (await request('http/1.1', 'GET', '/', { timeoutMs: 5_000 })).status === 200; } catch { return false; }
        }, { timeoutMs: 150_000, intervalMs: 1_000, what: 'an answer after the idle connections' });
        assert.ok(alive, 'the program was ended');
        void handshakes;
    } finally {
        await small.stop();
    }
});

test('in a memory group of 16 MiB, streams nobody reads fill the run budget: the next is refused, and taken once their client leaves', { timeout: 240_000 }, async (t) => {
    const small = await startInSmallGroup(t);
    if (!small) return;
    // Every player wins, so nothing is drawn: each stream holds the rounds it runs ahead (three
    // batches of 60,000 rounds) and the text of the records on their way out, several hundred KiB
    // of the budget (a quarter of the group). A connection runs at most 4 at once.
    const path = (n) => `/api/simulate/stream?draw_rate=1&total_players=${1000 + n}&rounds=4294967295`;
    const sessions = [];
    try {
        const status = (session, n) => new Promise((resolve) => {
            const stream = session.request({ ':path': path(n) });
            stream.on('error', () => resolve(null));
            stream.once('response', (h) => resolve(h[':status']));
        });
        let taken = 0;
        let refused = null;
        // Each stream, held unread, keeps what it reserved.
        for (let n = 0; n < 24 && refused === null; n++) {
            if (n % 4 === 0) {
                sessions.push(connect2({ settings: { initialWindowSize: 0 } }));
                sessions.at(-1).on('error', () => {});
            }
            if ((await status(sessions.at(-1), n)) === 200) taken++;
            else refused = n;
        }
        assert.ok(taken > 0, 'no stream was taken');
        assert.notEqual(refused, null, `${taken} unread streams did not fill the budget`);
        const answer = await request('http/1.1', 'GET', path(refused));
        assert.equal(answer.status, 503);
        assert.equal(answer.headers['retry-after'], '2');
        assert.match(answer.body.toString('utf8'), /^[^\n]*memory[^\n]*$/);
        for (const session of sessions) session.destroy();
        for (const protocol of PROTOCOLS) {
            await waitFor(async () => (await request(protocol, 'HEAD', path(refused))).status === 200,
                { timeoutMs: 60_000, intervalMs: 500, what: `the streams' memory to come back (${protocol})` });
        }
    } finally {
        for (const session of sessions) session.destroy();
        await small.stop();
    }
});
