// Small clients for the black-box tests: one request over HTTP/1.1 or HTTP/2, raw TLS sockets,
// and what the server's threads are doing.
import https from 'node:https';
import http2 from 'node:http2';
import tls from 'node:tls';
import { readdirSync, readFileSync } from 'node:fs';
import { HOST, PORT, BASE_URL } from './server.mjs';

export const PROTOCOLS = ['http/1.1', 'h2'];

/**
 * One request; resolves { status, headers, body: Buffer, httpVersion }.
 * Each call uses a connection of its own and closes it, so the server never closes first.
 */
export function request(protocol, method, path, { timeoutMs = 30_000, headers = {} } = {}) {
    return protocol === 'h2' ? request2(method, path, timeoutMs, headers) : request1(method, path, timeoutMs, headers);
}

function request1(method, path, timeoutMs, headers) {
    return new Promise((resolve, reject) => {
        const req = https.request({
            host: HOST, port: PORT, method, path, headers, rejectUnauthorized: false, ALPNProtocols: ['http/1.1'],
            agent: false, timeout: timeoutMs,
        }, (res) => {
            const chunks = [];
            res.on('data', (c) => chunks.push(c));
            res.on('end', () => {
                resolve({ status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders,
                    body: Buffer.concat(chunks), httpVersion: res.httpVersion });
                res.socket.destroy();
            });
            res.on('error', reject);
        });
        req.on('timeout', () => req.destroy(new Error('timed out')));
        req.on('error', reject);
        req.end();
    });
}

function request2(method, path, timeoutMs, requestHeaders) {
    return new Promise((resolve, reject) => {
        const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
        session.on('error', reject);
        const stream = session.request({ ':method': method, ':path': path, ...requestHeaders }, { endStream: true });
        const timer = setTimeout(() => { session.destroy(); reject(new Error('timed out')); }, timeoutMs);
        let headers;
        const chunks = [];
        stream.on('response', (h) => { headers = h; });
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', () => {
            clearTimeout(timer);
            const status = headers[':status'];
            const plain = Object.fromEntries(Object.entries(headers).filter(([k]) => !k.startsWith(':')));
            resolve({ status, headers: plain, rawHeaders: headers[http2.sensitiveHeaders] ?? [], body: Buffer.concat(chunks), httpVersion: '2.0' });
            session.close();
        });
        stream.on('error', (e) => { clearTimeout(timer); session.destroy(); reject(e); });
    });
}

/** A TLS connection with the given options; resolves the socket once secure, or rejects. */
export function connectTls(options = {}) {
    return new Promise((resolve, reject) => {
        const socket = tls.connect({ host: HOST, port: PORT, rejectUnauthorized: false, ...options });
        socket.once('secureConnect', () => resolve(socket));
        socket.once('error', reject);
    });
}

/** Writes `text` to `socket` a byte every 5 s until it is all written or the socket closes. */
export function trickle(socket, text) {
    let at = 0;
    const send = () => { if (!socket.destroyed && at < text.length) socket.write(text[at++]); };
    send();
    const timer = setInterval(send, 5000);
    socket.once('close', () => clearInterval(timer));
}

/** Reads from a socket until it closes; resolves the bytes. */
export function readUntilClose(socket) {
    return new Promise((resolve) => {
        const chunks = [];
        socket.on('data', (c) => chunks.push(c));
        socket.on('error', () => {});
        socket.on('close', () => resolve(Buffer.concat(chunks)));
    });
}

/** A field of the process's status in /proc, such as Threads or VmRSS (in kB). */
export function procStatus(pid, key) {
    return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
}

/** The process's user + system CPU time in seconds, from /proc. */
export function cpuSeconds(pid) {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
    return ticks / 100;
}

/**
 * Polls `condition` (sync or async) every `intervalMs` until it holds; rejects with `what` after
 * `timeoutMs`. For a state that a busy machine only delays.
 */
export async function waitFor(condition, { timeoutMs = 60_000, intervalMs = 100, what = 'the condition' } = {}) {
    const until = Date.now() + timeoutMs;
    for (;;) {
        if (await condition()) return;
        if (Date.now() > until) throw new Error(`${what}: not within ${timeoutMs / 1000} s`);
        await new Promise((r) => setTimeout(r, intervalMs));
    }
}

/** How many of the process's threads are running or ready to run (state R) now. */
export function runnableThreads(pid) {
    let runnable = 0;
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
        try {
            const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
            if (stat[stat.lastIndexOf(')') + 2] === 'R') runnable += 1;
        } catch {
            // the thread ended meanwhile
        }
    }
    return runnable;
}

/**
 * Waits until the process has no work left: none of its threads is running or ready to run, at
 * ten looks in a row a tenth of a second apart. A run that goes on keeps a worker ready to run
 * even while a busy machine gives it no CPU (unlike its CPU time, which then stops growing), so
 * load only delays this.
 */
export async function waitForIdle(pid, { timeoutMs = 60_000 } = {}) {
    let quiet = 0;
    await waitFor(() => {
        quiet = runnableThreads(pid) === 0 ? quiet + 1 : 0;
        return quiet >= 10;
    }, { timeoutMs, intervalMs: 100, what: 'the program to have no work left' });
}

/** Waits until the process has worked for `seconds` of CPU time from now: a run is under way. */
export async function waitForWork(pid, seconds = 0.2, { timeoutMs = 60_000 } = {}) {
    const start = cpuSeconds(pid);
    await waitFor(() => cpuSeconds(pid) - start >= seconds, { timeoutMs, what: 'the program to work' });
}

/** An HTTP/2 session whose errors are ignored (the tests look at what happens to it). */
export function connect2(options = {}) {
    const session = http2.connect(BASE_URL, { rejectUnauthorized: false, ...options });
    session.on('error', () => {});
    return session;
}

/** Resolves once the session or stream has closed (at once if it has already). */
export function closed(emitter) {
    if (emitter.closed || emitter.destroyed) return Promise.resolve();
    return new Promise((resolve) => emitter.once('close', resolve));
}
