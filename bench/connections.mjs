// What open connections cost the program, and how small a memory group may hold 300 idle ones.
// Run through bench/connections.sh (a network namespace of its own). Prints one line a figure.
//   cost of an idle connection: the growth of the program's resident memory with 300 more, per
//     connection, for a TLS connection that has sent nothing yet, an HTTP/2 one after its
//     preface, and an HTTP/1.1 one after a request (keep-alive).
//   memory groups: the smallest of a few sizes (6 to 64 MiB, found by bisection, each tried for
//     at most 20 s of connecting and 30 s of waiting for an answer) in which the program lives
//     through 300 idle HTTP/2 connections and still answers a request once they are gone.
import http2 from 'node:http2';
import https from 'node:https';
import { startQuillmere, makeMemoryCgroup, BASE_URL } from '../tests/blackbox/lib/server.mjs';
import { connectTls, procStatus, waitFor } from '../tests/blackbox/lib/client.mjs';

const COUNT = 300;
const MiB = 2 ** 20;

async function openIdle(kind, count) {
    const held = [];
    for (let i = 0; i < count; ++i) {
        if (kind === 'tls') {
            held.push(await connectTls({ ALPNProtocols: ['h2'] }));
        } else if (kind === 'h2') {
            const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
            session.on('error', () => {});
            await new Promise((resolve, reject) => { session.once('remoteSettings', resolve); session.once('error', reject); });
            held.push(session);
        } else {
            const agent = new https.Agent({ keepAlive: true, maxSockets: 1 });
            await new Promise((resolve, reject) => {
                https.get({ host: '127.0.0.1', port: 3000, path: '/', agent, rejectUnauthorized: false }, (res) => {
                    res.resume();
                    res.on('end', resolve);
                }).on('error', reject);
            });
            held.push(agent);
        }
    }
    return held;
}

function closeAll(held) {
    for (const h of held) (h.destroy ?? h.close).call(h);
}

async function cost() {
    // A program of its own for each kind, so that none reuses the memory of another's.
    for (const kind of ['tls', 'h2', 'http/1.1']) {
        const server = await startQuillmere();
        try {
            await new Promise((r) => setTimeout(r, 500));
            const before = procStatus(server.proc.pid, 'VmRSS');
            const held = await openIdle(kind, COUNT);
            await new Promise((r) => setTimeout(r, 500));
            const after = procStatus(server.proc.pid, 'VmRSS');
            console.log(`idle ${kind.padEnd(8)} connection  ${((after - before) / COUNT).toFixed(1)} KiB each (RSS ${before} -> ${after} KiB with ${COUNT})`);
            closeAll(held);
        } finally {
            await server.stop();
        }
    }
}

/** Sizes of memory group tried, in MiB, smallest first. */
const SIZES = [6, 8, 10, 12, 16, 24, 32, 48, 64];
/** How long the connections may take to open, and the program to answer after them, per size. */
const OPEN_MS = 20_000;
const ANSWER_MS = 30_000;

/** Whether a program in a memory group of `mib` MiB lives through COUNT idle HTTP/2 connections. */
async function holds(mib) {
    const cgroup = makeMemoryCgroup(mib * MiB);
    if (!cgroup) return null;
    const server = await startQuillmere({ cgroup });
    let alive = true;
    server.exited.then(() => { alive = false; });
    let opened = 0;
    let late = false;
    const held = [];
    // Opens them at once: those the program does not take yet wait in its backlog, and those
    // that open after the time limit are closed at once.
    await Promise.all(Array.from({ length: COUNT }, async () => {
        try {
            const got = await openIdle('h2', 1);
            if (late) closeAll(got);
            else { held.push(...got); ++opened; }
        } catch { /* refused or cut: counted as not opened */ }
    }).map((p) => Promise.race([p, new Promise((r) => setTimeout(r, OPEN_MS))])));
    late = true;
    closeAll(held);
    let answered = false;
    if (alive) {
        try {
            await waitFor(async () => {
                // Each try gives up after 5 s: a connection that waits in the backlog is not an answer.
                const status = await new Promise((resolve) => {
                    const req = https.get({ host: '127.0.0.1', port: 3000, path: '/', agent: false, rejectUnauthorized: false, timeout: 5_000 },
                        (res) => { res.resume(); resolve(res.statusCode); });
                    req.on('timeout', () => req.destroy());
                    req.on('error', () => resolve(0));
                });
                return status === 200;
            }, { timeoutMs: ANSWER_MS, intervalMs: 500, what: 'an answer' });
            answered = true;
        } catch { /* not answered */ }
    }
    console.log(`memory group ${String(mib).padStart(3)} MiB: ${alive ? 'alive' : 'KILLED'}, ${opened} of ${COUNT} connections opened within ${OPEN_MS / 1000} s, ${answered ? 'answered' : 'did not answer'} afterwards`);
    const lived = alive && answered; // before the stop ends it
    await server.stop();
    return lived;
}

/** The smallest of SIZES that holds COUNT idle connections, by bisection: a few sizes, each time-limited. */
async function groups() {
    let fails = -1; // the largest index known to fail
    let passes = SIZES.length - 1;
    const largest = await holds(SIZES[passes]);
    if (largest === null) { console.log('memory groups: none can be made here'); return; }
    if (!largest) { console.log(`smallest memory group for ${COUNT} idle connections: above ${SIZES[passes]} MiB`); return; }
    while (passes - fails > 1) {
        const middle = Math.floor((passes + fails) / 2);
        if (await holds(SIZES[middle])) passes = middle;
        else fails = middle;
    }
    console.log(`smallest memory group for ${COUNT} idle connections: ${SIZES[passes]} MiB (of ${SIZES.join(', ')}; target 16 MiB)`);
}

await cost();
await groups();
