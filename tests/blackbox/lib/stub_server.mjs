// A small stand-in for the program's page and stream endpoint, over plain HTTP on an ephemeral
// port. It serves the page and its style sheet from web/ and the script as the build joined it,
// and answers /api/simulate/stream either like the program (parameters read, resolved and
// simulated in chunks) or from a test's own script.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP_JS } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const WEB_DIR = path.resolve(here, '../../../web');
const HOST = '127.0.0.1';

const ASSETS = new Map([
    ['/styles.css', [path.join(WEB_DIR, 'styles.css'), 'text/css; charset=utf-8']],
    ['/app.js', [APP_JS, 'application/javascript; charset=utf-8']],
]);
const PAGE = [path.join(WEB_DIR, 'index.html'), 'text/html; charset=utf-8'];
const REJECTION = 'Failed to deserialize query string';

const U32_MAX = 4294967295;
const MAX_PLAYERS = 67108864;
const FLOAT_SYNTAX = /^[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf|infinity|nan)$/i;

function parseU32(value) {
    if (value === '') return { error: 'cannot parse integer from empty string' };
    const digits = value.startsWith('+') ? value.slice(1) : value;
    if (!/^\d+$/.test(digits)) return { error: 'invalid digit found in string' };
    const number = Number(digits);
    if (number > U32_MAX) return { error: 'number too large to fit in target type' };
    return { value: number };
}

function parseFloatField(value) {
    if (value === '') return { error: 'cannot parse float from empty string' };
    if (!FLOAT_SYNTAX.test(value)) return { error: 'invalid float literal' };
    const word = value.replace(/^[+-]/, '').toLowerCase();
    const sign = value.startsWith('-') ? -1 : 1;
    if (word === 'nan') return { value: NaN };
    if (word === 'inf' || word === 'infinity') return { value: sign * Infinity };
    return { value: Number(value) };
}

/** The program's reading of the query: effective parameters, or the rejection detail. */
function resolveQuery(search) {
    const fields = { draw_rate: parseFloatField, total_players: parseU32, rounds: parseU32 };
    const seen = {};
    for (const [key, value] of new URLSearchParams(search)) {
        if (!(key in fields)) continue;
        if (key in seen) return { error: `duplicate field \`${key}\`` };
        const parsed = fields[key](value);
        if (parsed.error) return { error: `${key}: ${parsed.error}` };
        seen[key] = parsed.value;
    }
    const drawRate = Math.min(Math.max(seen.draw_rate ?? 0.1, 0), 1);
    if (Number.isNaN(drawRate)) return { error: 'draw_rate: NaN is not a probability' };
    const totalPlayers = Math.max(seen.total_players ?? 200, 1);
    if (totalPlayers > MAX_PLAYERS) {
        return { refusal: `total_players: at most ${MAX_PLAYERS} players per round are supported` };
    }
    return { drawRate, totalPlayers, rounds: Math.max(seen.rounds ?? 1000000, 1) };
}

// Runs the simulation chunk by chunk like the program's stream worker and sends every record.
async function simulate({ drawRate, totalPlayers, rounds }, stream) {
    const chunkRounds = Math.max(Math.floor(200000 / totalPlayers), 1000);
    const histogram = new Array(totalPlayers + 1).fill(0);
    const started = performance.now();
    let remaining = rounds;
    while (remaining > 0 && stream.open()) {
        const batch = Math.min(chunkRounds, remaining);
        for (let round = 0; round < batch; round += 1) {
            let wins = 0;
            for (let player = 0; player < totalPlayers; player += 1) {
                if (Math.random() < drawRate) wins += 1;
            }
            histogram[wins] += 1;
        }
        remaining -= batch;
        const minWins = histogram.findIndex((count) => count > 0);
        const maxWins = histogram.findLastIndex((count) => count > 0);
        stream.send({
            counts: histogram.slice(0, maxWins + 1),
            done: remaining === 0,
            elapsed_ms: performance.now() - started,
            progress: (rounds - remaining) / rounds,
            total_players: totalPlayers,
            total_rounds: rounds,
            draw_rate: drawRate,
            min_wins: minWins,
            max_wins: maxWins,
        });
        await new Promise((resolve) => setImmediate(resolve));
    }
}

/**
 * Starts the stub. Returns { url, script(handler), stop() }.
 * script(handler) makes the following stream requests call handler(stream) instead of
 * simulating, until script(null); stream has send(recordOrText), raw(text), reject(detail),
 * refuse(status, reason, headers) and open(). The response ends when the handler's promise
 * settles.
 */
export async function startStubServer() {
    let scripted = null;

    const server = http.createServer(async (req, res) => {
        res.on('error', () => {});
        const url = new URL(req.url, `http://${HOST}`);
        if (url.pathname === '/api/simulate/stream') {
            await answerStream(url.search, res, scripted);
            return;
        }
        const [file, contentType] = ASSETS.get(url.pathname) ?? PAGE;
        const body = await readFile(file);
        res.writeHead(200, { 'content-type': contentType, 'content-length': body.length });
        res.end(body);
    });

    await new Promise((resolve) => server.listen(0, HOST, resolve));
    const { port } = server.address();
    return {
        url: `http://${HOST}:${port}`,
        script(handler) {
            scripted = handler;
        },
        async stop() {
            server.closeAllConnections();
            await new Promise((resolve) => server.close(resolve));
        },
    };
}

async function answerStream(search, res, scripted) {
    let started = false;
    const begin = () => {
        if (started) return;
        started = true;
        res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
        res.flushHeaders();
    };
    const stream = {
        open: () => !res.destroyed,
        raw(text) {
            begin();
            if (!res.destroyed) res.write(text);
        },
        send(record) {
            const data = typeof record === 'string' ? record : JSON.stringify(record);
            stream.raw(`data: ${data}\n\n`);
        },
        reject(detail) {
            stream.refuse(400, `${REJECTION}: ${detail}`);
        },
        // A plain-text refusal, such as a 503 with its retry-after.
        refuse(status, reason, headers = {}) {
            started = true;
            res.writeHead(status, {
                'content-type': 'text/plain; charset=utf-8',
                'content-length': Buffer.byteLength(reason),
                ...headers,
            });
            res.end(reason);
        },
    };

    if (scripted) {
        await scripted(stream);
    } else {
        const params = resolveQuery(search);
        if (params.error) stream.reject(params.error);
        else if (params.refusal) stream.refuse(400, params.refusal);
        else await simulate(params, stream);
    }
    if (!res.writableEnded) {
        begin();
        res.end();
    }
}
