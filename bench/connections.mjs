// What open connections cost the program, and how small a memory group may hold 300 idle ones.
// Run through bench/connections.sh (a network namespace of its own). Prints one line a figure.
//   cost of an idle connection: the growth of the program's resident memory with 300 more, per
//     connection, for a TLS connection that has sent nothing yet, an HTTP/2 one after its
//     preface, and an HTTP/1.1 one after a request (keep-alive).
//   memory groups: of 8, 16 and 64 MiB, whether the program lived through 300 idle HTTP/2
//     connections and still answered a request once they were gone.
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

async function groups() {
    for (const mib of [8, 16, 64]) {
        const cgroup = makeMemoryCgroup(mib * MiB);
        if (!cgroup) { console.log('memory groups: none can be made here'); return; }
        const server = await startQuillmere({ cgroup });
        let alive = true;
        server.exited.then(() => { alive = false; });
        let opened = 0;
        const held = [];
        // Opens them at once: those the program does not take yet wait in its backlog.
        await Promise.all(Array.from({ length: COUNT }, async () => {
            try {
                held.push(...(await openIdle('h2', 1)));
                ++opened;
            } catch { /* refused or cut: counted as not opened */ }
        }).map((p) => Promise.race([p, new Promise((r) => setTimeout(r, 20_000))])));
        closeAll(held);
        let answered = false;
        if (alive) {
            try {
                await waitFor(async () => {
                    const status = await new Promise((resolve) => {
                        https.get({ host: '127.0.0.1', port: 3000, path: '/', agent: false, rejectUnauthorized: false },
                            (res) => { res.resume(); resolve(res.statusCode); }).on('error', () => resolve(0));
                    });
                    return status === 200;
                }, { timeoutMs: 90_000, what: 'an answer' });
                answered = true;
            } catch { /* not answered */ }
        }
        console.log(`memory group ${String(mib).padStart(3)} MiB: ${alive ? 'alive' : 'KILLED'}, ${opened} of ${COUNT} connections opened within 20 s, ${answered ? 'answered' : 'did not answer'} afterwards`);
        await server.stop();
    }
}

await cost();
await groups();
