// Starts the built program for a test and ends it by its pid. Every suite that uses port 3000
// runs on its own (node --test --test-concurrency=1), and waits for the last listener on the port
// to be gone first.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BINARY = process.env.QUILLMERE_BIN ?? path.resolve(here, '../../../build/quillmere');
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

/**
 * Spawns the program (`binary`, the built one unless given) and resolves once its start-up line
 * has arrived and the port accepts. Returns { proc, url, stdout(), stderr(), exited, stop() }.
 */
export async function startQuillmere({ waitForPort = true, binary = BINARY } = {}) {
    if (waitForPort) await waitForFreePort();
    const proc = spawn(binary, [], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    proc.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    proc.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
    const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
    let gone = false;
    exited.then(() => { gone = true; });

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
