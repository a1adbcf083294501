// What misbehaving clients get, and what they are let keep: a time limit on every phase of a
// request, answers that nobody reads, refused methods with bodies, runs beyond the memory budget,
// one connection's many long runs, and oversized heads. Every check waits for what must happen
// (ended, answered, freed) with a generous time-out; how fast it happens is bench/faults.sh's.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { startQuillmere, makeMemoryCgroup, EMULATED, WINDOWS } from './lib/server.mjs';
import { PROTOCOLS, request, connectTls, readUntilClose, trickle, waitFor, waitForIdle, connect2, closed } from './lib/client.mjs';
import { readStream } from './lib/events.mjs';

// The program runs in a memory control group of 1280 MiB where the tests can make one, so that its
// budget for runs is a quarter of that, 320 MiB, whatever the machine has. The Windows program
// takes its limit from a job object instead, which wine does not make from a control group.
const MiB = 2 ** 20;
const MEMORY_LIMIT = 1280 * MiB;

let cgroup;
let server;
before(async () => {
    cgroup = WINDOWS ? null : makeMemoryCgroup(MEMORY_LIMIT);
    server = await startQuillmere({ cgroup });
});
after(async () => { await server?.stop(); });

/**
 * A stream whose every player wins, so that nothing is drawn: each of its records is about two
 * bytes a player, made a piece at a time as its client takes it.
 */
const bigRecords = (players, rounds) => `/api/simulate/stream?draw_rate=1&total_players=${players}&rounds=${rounds}`;
/** A run whose memory is a few MiB at most, however many players: its histogram's window. */
const oneShot = (players) => `/api/simulate?draw_rate=0.5&total_players=${players}&rounds=1`;

/** A raw HTTP/1.1 connection and everything it receives until the server closes it. */
async function rawHttp1() {
    const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
    return { socket, reply: readUntilClose(socket).then((bytes) => bytes.toString('latin1')) };
}

test('no phase of a request lasts for ever', { timeout: 300_000, concurrency: true }, async (t) => {
    await Promise.all([
        t.test('a head trickled a byte every 5 s is cut', async () => {
            const { socket, reply } = await rawHttp1();
            trickle(socket, `GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ${'a'.repeat(200)}\r\n\r\n`);
            assert.equal(await reply, '', 'a head that never ended got an answer');
        }),
        t.test('a body trickled a byte every 5 s is cut', async () => {
            const { socket, reply } = await rawHttp1();
            socket.write('GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n');
            trickle(socket, '1\r\na\r\n'.repeat(50) + '0\r\n\r\n');
            assert.equal(await reply, '', 'a request whose body never ended got an answer');
        }),
        t.test('an HTTP/2 request that never ends is reset, and the connection stays', async () => {
            const session = connect2();
            const stream = session.request({ ':path': '/api/simulate?rounds=10' }, { endStream: false });
            stream.on('error', () => {});
            await closed(stream);
            assert.equal(stream.rstCode, http2.constants.NGHTTP2_CANCEL);
            assert.equal(session.closed, false);
            session.destroy();
        }),
        t.test('an HTTP/2 connection without streams is sent GOAWAY and closed after 60 s', async () => {
            const session = connect2();
            const started = Date.now();
            let code;
            session.on('goaway', (errorCode) => { code = errorCode; });
            await new Promise((resolve) => session.request({ ':path': '/styles.css' }).on('end', resolve).resume());
            await closed(session);
            assert.equal(code, http2.constants.NGHTTP2_NO_ERROR);
            // Never earlier than its limit, however busy the machine.
            assert.ok(Date.now() - started >= 59_000, `closed after ${Date.now() - started} ms`);
        }),
        t.test('a stream nobody reads is reset, while its connection stays', async () => {
            // The largest records, of which the client takes nothing: they are made a piece at
            // a time, so a one-shot of 32 Mi players, which holds its histogram's window and not
            // 4 bytes a player, is answered beside it.
            const session = connect2({ settings: { initialWindowSize: 0 } });
            const unread = session.request({ ':path': bigRecords(64 * MiB, 8000) });
            unread.on('error', () => {});
            const head = await new Promise((resolve) => unread.once('response', resolve));
            assert.equal(head[':status'], 200);
            const small = await request('h2', 'GET', oneShot(32 * MiB), { timeoutMs: 120_000 });
            assert.equal(small.status, 200, 'a one-shot costs its spread');
            // Nothing of it went through: it is reset, while its connection stays for other
            // streams.
            await closed(unread);
            assert.equal(unread.rstCode, http2.constants.NGHTTP2_CANCEL);
            assert.equal(session.closed, false);
            session.destroy();
        }),
    ]);
});

test('a refused method is answered at once, whatever its body does', async (t) => {
    const cases = [
        // what the client sends and then leaves open
        'POST /api/simulate HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\nabc',
        'PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc',
        'DELETE / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab',
    ];
    await t.test('HTTP/1.1: 405, then the connection closes', async () => {
        for (const sent of cases) {
            const { socket, reply } = await rawHttp1();
            socket.write(sent);
            const text = await reply;
            assert.match(text, /^HTTP\/1\.1 405 Method Not Allowed\r\n/, sent);
            assert.match(text, /\r\nallow: GET,HEAD\r\n/, sent);
            assert.match(text, /\r\nconnection: close\r\n/, sent);
        }
        // A body that is all there keeps the connection for the next request.
        const { socket, reply } = await rawHttp1();
        socket.write('POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc' +
            'GET /styles.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
        const text = await reply;
        assert.match(text, /^HTTP\/1\.1 405 Method Not Allowed\r\n/);
        assert.match(text, /HTTP\/1\.1 200 OK\r\ncontent-type: text\/css/);
    });
    await t.test('HTTP/2: 405, while the body is still to come', async () => {
        for (const headers of [{ ':method': 'POST', ':path': '/api/simulate' },
            { ':method': 'CONNECT', ':authority': '127.0.0.1:3000' }]) {
            const session = connect2();
            const stream = session.request(headers, { endStream: false });
            stream.on('error', () => {});
            stream.write('abc');
            const head = await new Promise((resolve) => stream.once('response', resolve));
            assert.equal(head[':status'], 405, headers[':method']);
            assert.equal(head.allow, 'GET,HEAD', headers[':method']);
            // The rest of the body is taken (and dropped) when it comes.
            stream.end('def');
            await closed(stream);
            assert.equal(stream.rstCode, http2.constants.NGHTTP2_NO_ERROR, headers[':method']);
            session.destroy();
        }
    });
});

test('one connection\'s many long runs leave the others their share', { timeout: 300_000, skip: EMULATED && 'the emulated engine takes minutes for the runs alone' }, async () => {
    // Six connections with a hundred endless one-shots each: more than the blocking pool has
    // threads.
    const sessions = [];
    for (let i = 0; i < 6; i++) {
        const session = connect2();
        sessions.push(session);
        for (let s = 0; s < 100; s++)
            session.request({ ':path': '/api/simulate?rounds=4294967295' }).on('error', () => {});
    }
    try {
        for (const protocol of PROTOCOLS) {
            const answer = await request(protocol, 'GET', '/api/simulate', { timeoutMs: 120_000 });
            assert.equal(answer.status, 200, protocol);
            assert.equal(JSON.parse(answer.body).rounds, 1000000, protocol);
            const stream = await readStream(protocol, '/api/simulate/stream', {
                onEvent: (record, index, leave) => leave(),
            });
            assert.equal(stream.status, 200, protocol);
            assert.equal(stream.events[0].total_rounds, 1000000, protocol);
        }
    } finally {
        for (const session of sessions) session.destroy();
    }
    await waitForIdle(server.proc.pid);
});

test('a one-shot is answered while 600 streams stall', async () => {
    // Clients that never open their flow-control windows: the server can send them no data.
    const sessions = [];
    let started = 0;
    for (let i = 0; i < 6; i++) {
        const session = connect2({ settings: { initialWindowSize: 0 } });
        sessions.push(session);
        for (let s = 0; s < 100; s++) {
            const stream = session.request({ ':path': '/api/simulate/stream?rounds=4000000000' });
            stream.on('error', () => {});
            stream.once('response', () => { started += 1; }); // a head comes through; no data
        }
    }
    try {
        await waitFor(() => started >= 6, { what: 'streams to start on every connection' });
        const answer = await request('http/1.1', 'GET', '/api/simulate?draw_rate=1&total_players=3&rounds=5', { timeoutMs: 60_000 });
        assert.equal(answer.status, 200);
        assert.equal(JSON.parse(answer.body).counts.join(), '0,0,0,5');
    } finally {
        for (const session of sessions) session.destroy();
    }
    await waitForIdle(server.proc.pid);
});

test('a request whose client then ends its side is still answered', async () => {
    const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
    const answer = readUntilClose(socket);
    socket.end('GET / HTTP/1.0\r\n\r\n');
    assert.match((await answer).toString('latin1'), /^HTTP\/1\.1 200 OK\r\n/);
});

test('a request head may take 16 KiB, not a byte more', async () => {
    const headOf = (size) => {
        const start = 'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Fill: ';
        return `${start}${'a'.repeat(size - start.length - 4)}\r\n\r\n`;
    };
    for (const [size, answered] of [[16384, true], [16385, false]]) {
        const { socket, reply } = await rawHttp1();
        socket.write(headOf(size));
        assert.equal((await reply).startsWith('HTTP/1.1 200 OK'), answered, `${size} bytes`);
    }
});
