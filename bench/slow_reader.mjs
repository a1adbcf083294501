// Whether the program can tell an honest slow HTTP/1.1 reader from one that reads nothing by what
// its socket shows: two clients ask for the 8,388,733-byte answer (4,194,304 players at draw rate
// 1); one takes it at READ_RATE bytes a second (480 unless given: twice the floor), the other
// reads nothing. For the program's end of each connection it prints the bytes the client has
// acknowledged and what waits in the program's socket (the kernel's own view, from `ss -ti`),
// with how much the honest client has read: a line when the program's side changes, and every
// 10 s. It ends when the program has closed both, or after SECONDS (240 unless given). Run
// through bench/slow_reader.sh (a network namespace of its own); the program is QUILLMERE_BIN.
import { startQuillmere } from '../tests/blackbox/lib/server.mjs';
import { connectTls } from '../tests/blackbox/lib/client.mjs';
import { execFileSync } from 'node:child_process';

const PATH = '/api/simulate?draw_rate=1&total_players=4194304&rounds=1';
const rate = Number(process.env.READ_RATE ?? 480);
const seconds = Number(process.env.SECONDS ?? 240);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** bytes_acked and the send queue of the program's end of the connection from `port`, if open. */
function serverSide(port) {
    const out = execFileSync('ss', ['-tinH', 'state', 'established', `( sport = :3000 and dport = :${port} )`], { encoding: 'utf8' });
    if (!out.trim()) return null;
    const acked = /bytes_acked:(\d+)/.exec(out);
    const queued = /^\s*\d+\s+(\d+)/.exec(out);
    return { acked: acked ? Number(acked[1]) : 0, queued: queued ? Number(queued[1]) : 0 };
}

async function client(readRate) {
    const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
    socket.on('error', () => {});
    socket.pause();
    const c = { socket, port: socket.localPort, read: 0, closed: false };
    socket.once('close', () => { c.closed = true; });
    socket.write(`GET ${PATH} HTTP/1.1\r\nHost: x\r\n\r\n`);
    if (readRate > 0) {
        const start = Date.now();
        c.timer = setInterval(() => {
            const due = Math.floor(((Date.now() - start) / 1000) * readRate) - c.read;
            if (due <= 0) return;
            const chunk = socket.read(Math.min(due, socket.readableLength)) ?? socket.read();
            if (chunk) c.read += chunk.length;
        }, 100);
    }
    return c;
}

const server = await startQuillmere();
try {
    const honest = await client(rate);
    const idle = await client(0);
    const start = Date.now();
    console.log(`reader at ${rate} B/s (port ${honest.port}) and one that reads nothing (port ${idle.port})`);
    console.log('   s  honest: acked  queued  read | nothing: acked  queued');
    let last = '';
    for (;;) {
        const s = Math.round((Date.now() - start) / 1000);
        const h = serverSide(honest.port);
        const n = serverSide(idle.port);
        const show = (x) => (x ? `${String(x.acked).padStart(8)} ${String(x.queued).padStart(8)}` : '  closed by the program');
        const seen = `${show(h)} | ${show(n)}`;
        if (seen !== last || s % 10 === 0)
            console.log(`${String(s).padStart(4)} ${show(h)} ${String(honest.read).padStart(6)} | ${show(n)}`);
        last = seen;
        if ((!h && !n) || s >= seconds) break;
        await sleep(1000);
    }
    clearInterval(honest.timer);
    honest.socket.destroy();
    idle.socket.destroy();
} finally {
    await server.stop();
}
