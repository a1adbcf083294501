// What misbehaving clients get and cost: stalled streams, runs over the memory budget, clients
// that leave or fall silent, and oversized heads.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import tls from 'node:tls';
import { startQuillmere, EMULATED, HOST, PORT, BASE_URL } from './lib/server.mjs';
import { PROTOCOLS, request, connectTls, readUntilClose, cpuLoad, procStatus } from './lib/client.mjs';

let server;
before(async () => { server = await startQuillmere(); });
after(async () => { await server?.stop(); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until the program has been idle for a quarter of a second (earlier runs have stopped). */
async function quiet() {
    for (let i = 0; i < 40 && (await cpuLoad(server.proc.pid, 250)) > 0.05; i++);
}

test('a one-shot answers while 600 streams stall, and the stalled streams hold no thread', {
    skip: EMULATED && 'the first chunks of 600 streams keep an emulated CPU busy past the time limits',
}, async () => {
    // Clients that never open their flow-control windows: the server can send them no data.
    const sessions = [];
    for (let i = 0; i < 6; i++) {
        const session = http2.connect(BASE_URL, { rejectUnauthorized: false, settings: { initialWindowSize: 0 } });
        session.on('error', () => {});
        sessions.push(session);
        for (let s = 0; s < 100; s++)
            session.request({ ':path': '/api/simulate/stream?rounds=4000000000' }).on('error', () => {});
    }
    try {
        await sleep(2000);
        const answer = await request('http/1.1', 'GET', '/api/simulate?draw_rate=1&total_players=3&rounds=5', { timeoutMs: 10_000 });
        assert.equal(answer.status, 200);
        assert.equal(JSON.parse(answer.body).counts.join(), '0,0,0,5');
        // The threads that started the streams end once idle for 10 s; none is held by them.
        await sleep(11_000);
        const threads = procStatus(server.proc.pid, 'Threads');
        assert.ok(threads < 16, `${threads} threads while 600 streams stall`);
    } finally {
        for (const session of sessions) session.destroy();
    }
    await quiet();
});

test('a run that the memory budget cannot take gets 503 with its reason', async () => {
    // Each of these runs reserves about 1 GiB (its histogram and the bound of its answer) and runs
    // until its client leaves; the budget is at most 4 GiB, so one of the first five is refused.
    const target = '/api/simulate?total_players=67108864&rounds=4294967295';
    const sessions = [];
    const answers = [];
    try {
        for (let i = 0; i < 5; i++) {
            const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
            session.on('error', () => {});
            sessions.push(session);
            answers.push(new Promise((resolve) => {
                const stream = session.request({ ':path': target });
                let headers;
                let body = '';
                stream.setEncoding('utf8');
                stream.on('response', (h) => { headers = h; });
                stream.on('data', (c) => { body += c; });
                stream.on('end', () => resolve({ headers, body }));
                stream.on('error', () => {});
            }));
            await sleep(300);
        }
        const refused = await Promise.race([...answers, sleep(20_000).then(() => null)]);
        assert.ok(refused, 'no run was refused');
        assert.equal(refused.headers[':status'], 503);
        assert.equal(refused.headers['content-type'], 'text/plain; charset=utf-8');
        assert.match(refused.headers['retry-after'], /^\d+$/);
        assert.match(refused.body, /^[^\n]*memory[^\n]*$/);
    } finally {
        for (const session of sessions) session.destroy();
    }
    await quiet();
});

for (const protocol of PROTOCOLS) {
    test(`a big stream stops within a second of its client leaving (${protocol})`, async () => {
        // One chunk of this stream is 1000 rounds of 67108864 players: many seconds of work.
        const target = '/api/simulate/stream?total_players=67108864&rounds=100000';
        let leave;
        if (protocol === 'h2') {
            const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
            session.on('error', () => {});
            session.request({ ':path': target }).on('error', () => {});
            leave = () => session.destroy();
        } else {
            const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
            socket.on('error', () => {});
            socket.write(`GET ${target} HTTP/1.1\r\nHost: x\r\n\r\n`);
            leave = () => socket.destroy();
        }
        await sleep(1500);
        const running = await cpuLoad(server.proc.pid, 500);
        leave();
        await sleep(1000);
        const after = await cpuLoad(server.proc.pid, 1000);
        // Compared with the load while it ran, so that a busy machine does not decide it.
        assert.ok(running > 0.05 && after < Math.min(0.1, running / 5),
            `${running} cores while the stream ran, ${after} a second after the client left`);
    });
}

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
        const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
        const reply = readUntilClose(socket);
        socket.write(headOf(size));
        const text = (await reply).toString('latin1');
        assert.equal(text.startsWith('HTTP/1.1 200 OK'), answered, `${size} bytes`);
    }
});

test('an HTTP/2 connection without streams is sent GOAWAY and closed after 60 s', { timeout: 90_000 }, async () => {
    const started = Date.now();
    const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
    session.on('error', () => {});
    // One finished request first: the limit counts from the last open stream.
    await new Promise((resolve) => session.request({ ':path': '/styles.css' }).on('end', resolve).resume());
    const { goaway, seconds } = await new Promise((resolve) => {
        let code;
        session.on('goaway', (errorCode) => { code = errorCode; });
        session.on('close', () => resolve({ goaway: code, seconds: (Date.now() - started) / 1000 }));
    });
    assert.equal(goaway, http2.constants.NGHTTP2_NO_ERROR);
    assert.ok(seconds >= 59 && seconds < 70, `closed after ${seconds} s`);
});
