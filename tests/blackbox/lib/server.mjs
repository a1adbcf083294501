// Starts the built program for a test and ends it by its pid. Every suite that uses port 3000
// runs on its own (node --test --test-concurrency=1), and waits for the last listener on the port
// to be gone first.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { existsSync, mkdirSync, rmdirSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BINARY = process.env.QUILLMERE_BIN ?? path.resolve(here, '../../../build/quillmere');
/** The page's script as the program serves it: the build joins it from the files of web/app. */
export const APP_JS = process.env.QUILLMERE_APP_JS ?? path.resolve(here, '../../../build/web/app.js');
export const HOST = '127.0.0.1';
export const PORT = 3000;
export const BASE_URL = `https://${HOST}:${PORT}`;
export const STARTUP_LINE = `Serving on https://${HOST}:${PORT}\n`;
/**
 * True when the program runs under an emulator (the arm64 build under qemu-user), many times
 * slower than on its own CPU. A test whose load the emulated program cannot carry within the
 * test's time limits skips itself with `{ skip: EMULATED && 'reason' }`.
 */
export const EMULATED = process.env.QUILLMERE_EMULATED === '1';
/**
 * True when the program is the Windows one, run under wine. A check that needs machinery only
 * Linux has (control groups) skips itself with `{ skip: WINDOWS && 'reason' }`.
 */
export const WINDOWS = process.env.QUILLMERE_WINDOWS === '1';
/**
 * True when the program is built with AddressSanitizer (make test-asan), whose shadow memory
 * alone outgrows a memory group of a few MiB: a check of such a small group skips itself.
 */
export const SANITIZED = process.env.QUILLMERE_SANITIZED === '1';
/** The error line of a start with port 3000 taken, as the system names the error. */
export const ADDRESS_IN_USE = WINDOWS
    ? /^Error: cannot listen on 127\.0\.0\.1:3000: Only one usage of each socket address \(protocol\/network address\/port\) is normally permitted\. \(os error 10048, WSAEADDRINUSE\)\n$/
    : /^Error: cannot listen on 127\.0\.0\.1:3000: Address already in use \(os error 98, EADDRINUSE\)\n$/;

function canConnect() {
    return new Promise((resolve) => {
        const socket = net.connect({ host: HOST, port: PORT });
        socket.once('connect', () => { socket.destroy(); resolve(true); });
        socket.once('error', () => resolve(false));
    });
}

// Only a listening socket blocks the program's bind: it asks for address reuse, so connections of
// an earlier run left in TIME_WAIT do not.
async function portHeld() {
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
        let text = '';
        try { text = await readFile(table, 'utf8'); } catch { continue; }
        for (const line of text.split('\n').slice(1)) {
            const [, local, , state] = line.trim().split(/\s+/);
            const LISTEN = '0A';
            if (local?.endsWith(`:${PORT.toString(16).toUpperCase().padStart(4, '0')}`) && state === LISTEN) return true;
        }
    }
    return false;
}

/** Waits until nothing listens on port 3000, up to 90 s. */
export async function waitForFreePort(deadlineMs = 90_000) {
    const until = Date.now() + deadlineMs;
    while (Date.now() < until) {
        if (!(await portHeld())) return;
        await sleep(250);
    }
    throw new Error(`port ${PORT} stayed busy`);
}

// Memory control groups, where this process may make them: cgroup v1's memory hierarchy, or a
// cgroup v2 tree whose root hands the memory controller down.
const CGROUP_V1 = '/sys/fs/cgroup/memory';
const CGROUP_V2 = '/sys/fs/cgroup';

/**
 * A new memory control group limited to `bytes`, or null where none can be made here. Returns
 * { procs: the file a process joins it by, remove() }.
 */
export function makeMemoryCgroup(bytes) {
    const name = `quillmere-test-${process.pid}-${Date.now()}`;
    const tries = [
        [CGROUP_V1, 'memory.limit_in_bytes'],
        [CGROUP_V2, 'memory.max'],
    ];
    for (const [root, limitFile] of tries) {
        const dir = path.join(root, name);
        try {
            if (!existsSync(path.join(root, 'cgroup.procs'))) continue;
            mkdirSync(dir);
        } catch {
            continue;
        }
        try {
            writeFileSync(path.join(dir, limitFile), String(bytes));
            return {
                procs: path.join(dir, 'cgroup.procs'),
                remove() { try { rmdirSync(dir); } catch { /* still in use: the system keeps it */ } },
            };
        } catch {
            try { rmdirSync(dir); } catch { /* nothing to undo */ }
        }
    }
    return null;
}

/**
 * Spawns the program (`binary`, the built one unless given) and resolves once its start-up line
 * has arrived and the port accepts. `env` adds environment variables; `cgroup` (from
 * makeMemoryCgroup) is joined before the program starts. Returns { proc, url, stdout(), stderr(),
 * exited, stop() }.
 */
export async function startQuillmere({ waitForPort = true, binary = BINARY, env = {}, cgroup = null } = {}) {
    if (waitForPort) await waitForFreePort();
    const [command, args] = cgroup
        ? ['sh', ['-c', 'echo $$ > "$1" && exec "$0"', binary, cgroup.procs]]
        : [binary, []];
    const proc = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let out = '';
    let err = '';
    proc.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    proc.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
    const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
    let gone = false;
    exited.then(() => { gone = true; cgroup?.remove(); });

    const until = Date.now() + 30_000;
    while (!gone && Date.now() < until) {
        if (out.includes(STARTUP_LINE) && (await canConnect())) break;
        await sleep(25);
    }
    if (gone || !out.includes(STARTUP_LINE)) {
        proc.kill('SIGKILL');
        throw new Error(`program did not start: stdout=${JSON.stringify(out)} stderr=${JSON.stringify(err)}`);
    }
    return {
        proc,
        url: BASE_URL,
        stdout: () => out,
        stderr: () => err,
        exited,
        async stop() {
            if (!gone) proc.kill('SIGKILL');
            await exited;
        },
    };
}
