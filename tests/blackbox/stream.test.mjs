// The event stream over the wire: framing, chunking, the records' invariants, and a worker that
// stops once its client has gone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { startQuillmere, BASE_URL } from './lib/server.mjs';
import { PROTOCOLS, request, waitFor, waitForIdle } from './lib/client.mjs';
import { readStream } from './lib/events.mjs';

const KEYS = ['counts', 'done', 'elapsed_ms', 'progress', 'total_players', 'total_rounds', 'draw_rate', 'min_wins', 'max_wins'];
const NUMBER = String.raw`-?\d+\.\d+(?:e[+-]\d+)?|-?\d(?:\.\d+)?e[+-]\d+`;

let server;
before(async () => { server = await startQuillmere(); });
after(async () => { await server?.stop(); });

const sum = (counts) => counts.reduce((a, b) => a + b, 0);

for (const protocol of PROTOCOLS) {
    describe(`over ${protocol}`, () => {
        test('one record is one event, byte for byte', async () => {
            const res = await readStream(protocol, '/api/simulate/stream?draw_rate=1&total_players=2&rounds=1');
            assert.equal(res.status, 200);
            assert.equal(res.headers['content-type'], 'text/event-stream');
            assert.equal(res.headers['cache-control'], 'no-cache');
            assert.equal(res.headers['content-length'], undefined);
            if (protocol !== 'h2') assert.equal(res.headers['transfer-encoding'], 'chunked');
            assert.match(res.body, new RegExp(String.raw`^data: \{"counts":\[0,0,1\],"done":true,"elapsed_ms":(${NUMBER}),"progress":1\.0,"total_players":2,"total_rounds":1,"draw_rate":1\.0,"min_wins":2,"max_wins":2\}\n\n$`));
        });

        test('the chunk rule decides how many records come', async () => {
            const cases = [
                // query, progress of each record
                ['total_players=200&rounds=2500', [0.4, 0.8, 1]],
                ['total_players=201&rounds=2000', [0.5, 1]],
                ['total_players=199&rounds=2010', [0.5, 1]],
                ['total_players=1&rounds=400001', [200000 / 400001, 400000 / 400001, 1]],
                ['total_players=0&rounds=0', [1]],
                ['draw_rate=2&total_players=300&rounds=1001', [1000 / 1001, 1]],
                ['total_players=20000&rounds=2500', [0.4, 0.8, 1]],
                ['total_players=1&rounds=1400000', [1, 2, 3, 4, 5, 6, 7].map((k) => k / 7)],
            ];
            for (const [query, progress] of cases) {
                const { events } = await readStream(protocol, `/api/simulate/stream?${query}`);
                assert.deepEqual(events.map((e) => e.progress), progress, query);
                assert.deepEqual(events.map((e) => e.done), progress.map((_, i) => i === progress.length - 1), query);
                const players = events[0].total_players;
                events.forEach((e, i) => {
                    assert.equal(sum(e.counts), Math.round(e.progress * e.total_rounds), query);
                    assert.equal(e.total_players, players, query);
                    // Each record adds its chunk's rounds to the ones before: no count falls.
                    events[i - 1]?.counts.forEach((c, k) => assert.ok((e.counts[k] ?? 0) >= c, query));
                });
            }
            const { events: clamped } = await readStream(protocol, '/api/simulate/stream?draw_rate=2&total_players=300&rounds=1001');
            for (const e of clamped) {
                assert.equal(e.draw_rate, 1);
                assert.equal(e.min_wins, 300);
                assert.equal(e.counts.length, 301);
                assert.equal(e.counts[300], sum(e.counts));
            }
            const { events: single } = await readStream(protocol, '/api/simulate/stream?total_players=0&rounds=0');
            assert.equal(single[0].total_players, 1);
            assert.equal(single[0].total_rounds, 1);
        });

        test('the default run: 1000 growing records, only the last done', async () => {
            const { events, body } = await readStream(protocol, '/api/simulate/stream');
            assert.equal(events.length, 1000);
            assert.equal(body.split('\n\n').length, 1001);
            let previous;
            events.forEach((e, i) => {
                assert.deepEqual(Object.keys(e), KEYS);
                assert.equal(e.progress, (i + 1) / 1000);
                assert.equal(sum(e.counts), 1000 * (i + 1));
                assert.equal(e.done, i === 999);
                assert.equal(e.total_players, 200);
                assert.equal(e.total_rounds, 1000000);
                assert.equal(e.draw_rate, 0.1);
                assert.equal(e.counts.length, e.max_wins + 1);
                assert.equal(e.counts.findIndex((c) => c > 0), e.min_wins);
                assert.ok(e.counts[e.max_wins] > 0);
                if (previous) {
                    assert.ok(e.elapsed_ms >= previous.elapsed_ms);
                    assert.ok(e.min_wins <= previous.min_wins);
                    assert.ok(e.max_wins >= previous.max_wins);
                    previous.counts.forEach((c, k) => assert.ok(e.counts[k] >= c));
                }
                previous = e;
            });
        });

        test('a query that cannot be read gets the rejection, not a stream', async () => {
            const res = await request(protocol, 'GET', '/api/simulate/stream?draw_rate=abc');
            assert.equal(res.status, 400);
            assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
            assert.equal(res.body.toString(), 'Failed to deserialize query string: draw_rate: invalid float literal');
        });

        test('HEAD answers with the stream head at once and runs nothing', async () => {
            const res = await request(protocol, 'HEAD', '/api/simulate/stream?total_players=1000&rounds=4000000000');
            assert.equal(res.status, 200);
            assert.equal(res.headers['content-type'], 'text/event-stream');
            assert.equal(res.body.length, 0);
            await waitForIdle(server.proc.pid); // an endless run that went on would never let it
        });

        test('the worker stops once the client leaves', async () => {
            const { events } = await readStream(protocol, '/api/simulate/stream?total_players=1000&rounds=4000000000', {
                onEvent: (record, index, leave) => {
                    if (index === 20) leave();
                },
            });
            assert.ok(events.length > 20);
            await waitForIdle(server.proc.pid); // an endless run that went on would never let it
        });
    });
}

test('a run whose client stops reading stops making rounds', async () => {
    const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
    session.on('error', () => {});
    const stream = session.request({ ':path': '/api/simulate/stream?total_players=5000&rounds=4000000000' });
    stream.on('error', () => {});
    let records = 0;
    stream.on('data', (chunk) => {
        records += chunk.toString().split('\n\n').length - 1;
        if (records >= 3) stream.pause();
    });
    try {
        await waitFor(() => records >= 3, { what: 'the first records' });
        // The endless run waits until its records ahead are taken instead of going on.
        await waitForIdle(server.proc.pid);
    } finally {
        stream.close(http2.constants.NGHTTP2_CANCEL);
        session.destroy();
    }
});
