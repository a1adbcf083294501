// What 100 clients that trickle the largest answer cost the program, and how long they keep it:
// the one-shot of 67,108,864 players at draw rate 1 (134,217,856 bytes), asked for by 50 HTTP/2
// clients that open their window a byte a second and 50 HTTP/1.1 clients that read nothing.
// Prints the program's resident memory (idle, at its peak, and 10 s in), how many were answered
// (the others got 503), and how many the program still holds 70 s after the last one asked (the
// floor rate's 65 s and a margin; the program's own limits, in real time). Run through bench/trickle.sh (a network namespace of its own); the
// program is QUILLMERE_BIN, in a memory group of MEMORY_MIB (2048 unless given) where one can be
// made, so that its budget for runs is the same on every machine; then waits (at most 200 s) until
// every one of them has gone. Takes 80 to 210 s.
import { startQuillmere, makeMemoryCgroup } from '../tests/blackbox/lib/server.mjs';
import { connectTls, procStatus, request } from '../tests/blackbox/lib/client.mjs';
import { connectRaw } from '../tests/blackbox/lib/h2raw.mjs';
import { readFileSync } from 'node:fs';

const PATH = '/api/simulate?draw_rate=1&total_players=67108864&rounds=1';
const EACH = 50;
const MiB = 2 ** 20;
const memoryMib = Number(process.env.MEMORY_MIB ?? 2048);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The client ports whose connections the program still holds open (its end ESTABLISHED). */
function heldPorts() {
    const ports = new Set();
    for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
        const [, local, remote, state] = line.trim().split(/\s+/);
        if (local?.endsWith(':0BB8') && state === '01') ports.add(parseInt(remote.split(':')[1], 16));
    }
    return ports;
}

const cgroup = makeMemoryCgroup(memoryMib * MiB);
const server = await startQuillmere({ cgroup });
const pid = server.proc.pid;
try {
    await request('h2', 'GET', '/api/simulate?draw_rate=1&total_players=3&rounds=1');
    const idle = procStatus(pid, 'VmRSS');
    let peak = idle;
    const sampler = setInterval(() => { peak = Math.max(peak, procStatus(pid, 'VmRSS')); }, 100);

    const h2 = [];
    const h1 = [];
    for (let i = 0; i < EACH; ++i) {
        const conn = await connectRaw({ window: 0 });
        const id = conn.get(PATH);
        const timer = setInterval(() => conn.openWindow(id, 1), 1000);
        h2.push({ conn, stream: conn.streams.get(id), timer });

        const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
        // A paused socket sees no close: whether the program still holds it is read from the
        // kernel's table.
        const client = { socket, port: socket.localPort, status: null };
        socket.on('error', () => {});
        socket.once('data', (d) => {
            client.status = Number(d.toString('latin1').slice(9, 12));
            socket.pause(); // reads nothing more
        });
        socket.write(`GET ${PATH} HTTP/1.1\r\nHost: x\r\n\r\n`);
        h1.push(client);
    }
    const asked = Date.now();
    await sleep(10_000);
    const at10 = procStatus(pid, 'VmRSS');
    // The HTTP/1.1 clients' status lines (the HTTP/2 ones' heads are not decoded here).
    const answered = h1.filter((c) => c.status === 200).length;
    await sleep(Math.max(0, asked + 70_000 - Date.now()));
    const open2 = h2.filter((c) => c.stream.reset === null && !c.stream.ended).length;
    const held = heldPorts();
    const open1 = h1.filter((c) => c.status === 200 && held.has(c.port)).length;
    const after = procStatus(pid, 'VmRSS');
    // Then until every one has gone, for at most 200 s from the last request.
    let goneAt = null;
    while (Date.now() - asked < 200_000) {
        const still = heldPorts();
        if (h1.every((c) => !still.has(c.port)) && h2.every((c) => c.stream.reset !== null || c.stream.ended)) {
            goneAt = (Date.now() - asked) / 1000;
            break;
        }
        await sleep(1000);
    }
    clearInterval(sampler);
    const kib = (v) => `${(v / 1024).toFixed(1)} MiB`;
    console.log(`memory group ${cgroup ? `${memoryMib} MiB` : 'none'}; ${2 * EACH} trickling clients of the ${PATH} answer`);
    console.log(`HTTP/1.1 answered 200           ${answered} of ${EACH} (the others 503)`);
    console.log(`resident idle                   ${kib(idle)}`);
    console.log(`resident peak                   ${kib(peak)}   target <= 64 MiB`);
    console.log(`resident 10 s in                ${kib(at10)}`);
    console.log(`resident 70 s in                ${kib(after)}`);
    console.log(`answers still open after 70 s   ${open2 + open1} (HTTP/2 ${open2}, HTTP/1.1 ${open1})   target 0`);
    console.log(`all of them gone after          ${goneAt === null ? 'more than 200' : goneAt.toFixed(0)} s`);
    for (const c of h2) { clearInterval(c.timer); c.conn.socket.destroy(); }
    for (const c of h1) c.socket.destroy();
} finally {
    await server.stop();
}
