// The program over the wire: routes, methods, headers, TLS and ALPN, the certificate, the
// connection limits and the one-shot endpoint, over HTTP/1.1 and HTTP/2.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, X509Certificate } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import http2 from 'node:http2';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';
import { startQuillmere, HOST, PORT, BASE_URL, APP_JS } from './lib/server.mjs';
import { PROTOCOLS, request, connectTls, readUntilClose, waitFor, waitForIdle, waitForWork } from './lib/client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = (name) => readFileSync(path.resolve(here, '../../web', name));
const PAGE = web('index.html');
const HTML = 'text/html; charset=utf-8';
const IMF_FIXDATE = /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$/;

let server;
before(async () => { server = await startQuillmere(); });
after(async () => { await server?.stop(); });

/** Header names other than those every response carries. */
function extraHeaders(headers) {
    return Object.keys(headers).filter((h) => !['date', 'content-length', 'content-type', 'connection'].includes(h)).sort();
}

for (const protocol of PROTOCOLS) {
    describe(`over ${protocol}`, () => {
        test('every path is routed exactly, with the page as the fallback', async () => {
            const cases = [
                ['/', PAGE, HTML],
                ['/?anything=1', PAGE, HTML],
                ['/styles.css', web('styles.css'), 'text/css; charset=utf-8'],
                ['/app.js', readFileSync(APP_JS), 'application/javascript; charset=utf-8'],
                ['/x', PAGE, HTML],
                ['/index.html', PAGE, HTML],
                ['/API/SIMULATE', PAGE, HTML],
                ['/app.js/', PAGE, HTML],
                ['/a/b', PAGE, HTML],
                ['/styles.css?v=2', web('styles.css'), 'text/css; charset=utf-8'],
            ];
            for (const [target, body, type] of cases) {
                const res = await request(protocol, 'GET', target);
                assert.equal(res.status, 200, target);
                assert.equal(res.headers['content-type'], type, target);
                assert.equal(res.headers['content-length'], String(body.length), target);
                assert.match(res.headers.date, IMF_FIXDATE, target);
                assert.deepEqual(extraHeaders(res.headers), [], target);
                assert.ok(res.body.equals(body), target);
            }
        });

        test('HEAD answers with the GET head and no body', async () => {
            for (const target of ['/styles.css', '/', '/nowhere', '/app.js']) {
                const get = await request(protocol, 'GET', target);
                const head = await request(protocol, 'HEAD', target);
                assert.equal(head.status, get.status, target);
                assert.equal(head.headers['content-type'], get.headers['content-type'], target);
                assert.equal(head.headers['content-length'], get.headers['content-length'], target);
                assert.equal(head.body.length, 0, target);
            }
            // The run happens in full; only the length of its time may differ from a GET's.
            const head = await request(protocol, 'HEAD', '/api/simulate?draw_rate=1&total_players=3&rounds=5');
            assert.equal(head.status, 200);
            assert.equal(head.headers['content-type'], 'application/json');
            assert.ok(Number(head.headers['content-length']) >= '{"draw_rate":1.0,"total_players":3,"rounds":5,"counts":[0,0,0,5],"min_wins":3,"max_wins":3,"elapsed_ms":0.0}'.length);
            assert.equal(head.body.length, 0);
        });

        test('other methods get 405 with allow and an empty body, without running a handler', async () => {
            const cases = [
                ['POST', '/api/simulate?rounds=4000000000'],
                ['PUT', '/'],
                ['OPTIONS', '/nowhere'],
                ['DELETE', '/app.js'],
                ['PATCH', '/api/simulate/stream'],
                // Methods are case-sensitive; node's HTTP/1.1 client upper-cases them, so that
                // case is sent by hand below.
                ...(protocol === 'h2' ? [['get', '/']] : []),
            ];
            for (const [method, target] of cases) {
                const res = await request(protocol, method, target, { timeoutMs: 5000 });
                assert.equal(res.status, 405, `${method} ${target}`);
                assert.equal(res.headers.allow, 'GET,HEAD');
                assert.equal(res.headers['content-length'], '0');
                assert.equal(res.headers['content-type'], undefined);
                assert.equal(res.body.length, 0);
            }
        });

        test('answers of any size arrive whole', async () => {
            // With every player winning, counts is players zeros and then the rounds: about two
            // bytes a player, so these answers span one, two and many TLS records.
            for (const players of [5000, 10000, 500000]) {
                const res = await request(protocol, 'GET', `/api/simulate?draw_rate=1&total_players=${players}&rounds=2`);
                assert.equal(res.status, 200, `${players} players`);
                assert.equal(res.body.length, Number(res.headers['content-length']), `${players} players`);
                const result = JSON.parse(res.body.toString('utf8'));
                assert.equal(result.counts.length, players + 1);
                assert.equal(result.counts[players], 2);
                assert.equal(result.counts.slice(0, players).every((c) => c === 0), true);
            }
        });

        test('pages of other sites cannot start runs', async () => {
            const cases = [
                // headers, status
                [{ 'sec-fetch-site': 'cross-site' }, 403],
                [{ origin: 'https://example.com' }, 403],
                [{ origin: 'null' }, 403],
                [{ origin: 'https://127.0.0.1:3000', 'sec-fetch-site': 'same-origin' }, 200],
                [{ origin: 'https://localhost:3000' }, 200],
                [{ 'sec-fetch-site': 'none' }, 200],
                [{}, 200],
            ];
            for (const target of ['/api/simulate?rounds=3', '/api/simulate/stream?rounds=3']) {
                for (const [headers, status] of cases) {
                    const res = await request(protocol, 'GET', target, { headers });
                    const what = `${target} ${JSON.stringify(headers)}`;
                    assert.equal(res.status, status, what);
                    if (status === 403) {
                        assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8', what);
                        assert.match(res.body.toString('utf8'), /^[^\n]+$/, what);
                    }
                }
            }
            // The page and its assets stay open to every caller.
            const page = await request(protocol, 'GET', '/app.js', { headers: { 'sec-fetch-site': 'cross-site' } });
            assert.equal(page.status, 200);
        });

        test('the date header is the current time', async () => {
            const res = await request(protocol, 'GET', '/app.js');
            const skew = Math.abs(Date.parse(res.headers.date) - Date.now());
            assert.ok(skew < 5000, `date off by ${skew} ms`);
        });

        test('the one-shot endpoint answers its JSON and its rejections', async () => {
            const cases = [
                ['draw_rate=1&total_players=3&rounds=5', 200,
                    /^\{"draw_rate":1\.0,"total_players":3,"rounds":5,"counts":\[0,0,0,5\],"min_wins":3,"max_wins":3,"elapsed_ms":\d+\.\d+(e-\d+)?\}$/],
                ['draw_rate=0&total_players=3&rounds=5', 200,
                    /^\{"draw_rate":0\.0,"total_players":3,"rounds":5,"counts":\[5\],"min_wins":0,"max_wins":0,"elapsed_ms":[0-9.e-]+\}$/],
                ['draw_rate=-inf&total_players=0&rounds=0', 200,
                    /^\{"draw_rate":0\.0,"total_players":1,"rounds":1,"counts":\[1\],"min_wins":0,"max_wins":0,"elapsed_ms":[0-9.e-]+\}$/],
                ['draw_rate=abc', 400, /^Failed to deserialize query string: draw_rate: invalid float literal$/],
                ['draw_rate', 400, /^Failed to deserialize query string: draw_rate: cannot parse float from empty string$/],
                ['rounds=4294967296', 400, /^Failed to deserialize query string: rounds: number too large to fit in target type$/],
                ['rounds=5&rounds=x', 400, /^Failed to deserialize query string: duplicate field `rounds`$/],
                ['total_players=1.5', 400, /^Failed to deserialize query string: total_players: invalid digit found in string$/],
                ['draw_rate=NaN', 400, /^Failed to deserialize query string: draw_rate: NaN is not a probability$/],
                ['total_players=67108865', 400, /^total_players: at most 67108864 players per round are supported$/],
            ];
            for (const [query, status, body] of cases) {
                const res = await request(protocol, 'GET', `/api/simulate?${query}`);
                assert.equal(res.status, status, query);
                assert.equal(res.headers['content-type'], status === 200 ? 'application/json' : 'text/plain; charset=utf-8', query);
                assert.match(res.body.toString('utf8'), body, query);
            }
        });

        test('the one-shot defaults and its invariants', async () => {
            const res = await request(protocol, 'GET', '/api/simulate');
            const result = JSON.parse(res.body);
            assert.deepEqual(Object.keys(result), ['draw_rate', 'total_players', 'rounds', 'counts', 'min_wins', 'max_wins', 'elapsed_ms']);
            assert.equal(result.draw_rate, 0.1);
            assert.equal(result.total_players, 200);
            assert.equal(result.rounds, 1000000);
            assert.equal(result.counts.reduce((a, b) => a + b, 0), 1000000);
            assert.equal(result.counts.length, result.max_wins + 1);
            assert.ok(result.counts[result.min_wins] > 0 && result.counts[result.max_wins] > 0);
            assert.ok(result.min_wins > 0 && result.max_wins < 60, JSON.stringify([result.min_wins, result.max_wins]));
        });
    });
}

test('HTTP/1.1 keeps the connection open between requests, pipelined ones included', async () => {
    const socket = await connectTls({ ALPNProtocols: ['http/1.1'] });
    const closed = readUntilClose(socket);
    let seen = '';
    socket.on('data', (d) => { seen += d.toString('latin1'); });
    socket.write('GET /app.js HTTP/1.1\r\nHost: x\r\n\r\nHEAD / HTTP/1.1\r\nHost: x\r\n\r\n');
    // The next two go out once the first two are answered, on the connection kept open.
    await waitFor(() => (seen.match(/^HTTP\/1\.1 200 OK\r\n/gm) ?? []).length === 2, { what: 'the first answers' });
    socket.write('get / HTTP/1.1\r\nHost: x\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    const text = (await closed).toString('latin1');
    assert.equal(text.match(/^HTTP\/1\.1 200 OK\r\n/gm).length, 3);
    assert.equal(text.match(/^HTTP\/1\.1 405 Method Not Allowed\r\nallow: GET,HEAD\r\ncontent-length: 0\r\n/gm).length, 1);
    assert.match(text, /\r\nconnection: close\r\n/);
});

test('the HTTP version follows the first bytes, not ALPN', async () => {
    const h2socket = await connectTls({ ALPNProtocols: ['h2'] });
    assert.equal(h2socket.alpnProtocol, 'h2');
    const answered = readUntilClose(h2socket);
    h2socket.end('GET /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.match((await answered).toString('latin1'), /^HTTP\/1\.1 200 OK\r\n/);

    const session = http2.connect(BASE_URL, {
        rejectUnauthorized: false,
        createConnection: () => connectTlsSync({ ALPNProtocols: ['http/1.1'] }),
    });
    const status = await new Promise((resolve, reject) => {
        session.on('error', reject);
        const stream = session.request({ ':path': '/styles.css' });
        stream.on('response', (h) => resolve(h[':status']));
        stream.on('error', reject);
        stream.resume();
    });
    session.close();
    assert.equal(status, 200);
});

function connectTlsSync(options) {
    return tls.connect({ host: HOST, port: PORT, rejectUnauthorized: false, ...options });
}

test('HTTP/2 streams of one connection run side by side', async () => {
    const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
    const get = (target) => new Promise((resolve, reject) => {
        const stream = session.request({ ':path': target });
        let status;
        const chunks = [];
        stream.on('response', (h) => { status = h[':status']; });
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', () => resolve({ status, body: Buffer.concat(chunks) }));
        stream.on('error', reject);
    });
    // A long run on one stream must not hold up the others: they are all answered while it runs
    // (it would take hours).
    const long = session.request({ ':path': '/api/simulate?rounds=4000000000' });
    long.on('error', () => {});
    const answers = await Promise.all(Array.from({ length: 30 }, (_, i) => get(i % 2 ? '/app.js' : `/api/simulate?rounds=${i + 1}&total_players=7`)));
    for (const answer of answers) assert.equal(answer.status, 200);
    assert.equal(long.closed, false);
    long.close(http2.constants.NGHTTP2_CANCEL);
    session.close();
});

describe('TLS', () => {
    test('only TLS 1.3 is spoken', async () => {
        await assert.rejects(connectTls({ maxVersion: 'TLSv1.2' }));
        const socket = await connectTls();
        assert.equal(socket.getProtocol(), 'TLSv1.3');
        assert.equal(socket.getCipher().name, 'TLS_AES_256_GCM_SHA384');
        socket.destroy();
    });

    test('ALPN: the server order decides, and an unknown protocol is refused', async () => {
        const cases = [
            [['h2'], 'h2'],
            [['http/1.1'], 'http/1.1'],
            [['http/1.1', 'h2'], 'h2'],
            [['spdy/3', 'http/1.1'], 'http/1.1'],
            [undefined, false],
        ];
        for (const [offered, chosen] of cases) {
            const socket = await connectTls(offered ? { ALPNProtocols: offered } : {});
            assert.equal(socket.alpnProtocol, chosen, String(offered));
            socket.destroy();
        }
        await assert.rejects(connectTls({ ALPNProtocols: ['spdy/3'] }),
            (e) => /no.application.protocol/i.test(`${e.code} ${e.message}`));
    });

    test('a session resumes from the two tickets of a full handshake', async () => {
        const sessions = [];
        const first = await connectTls({ ALPNProtocols: ['http/1.1'] });
        assert.equal(first.isSessionReused(), false);
        first.on('session', (session) => sessions.push(session));
        const answered = readUntilClose(first);
        first.write('GET /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
        await answered;
        assert.equal(sessions.length, 2);
        for (const session of sessions) {
            const again = await connectTls({ session });
            assert.equal(again.isSessionReused(), true);
            again.destroy();
        }
    });

    test('the certificate has the self-signed profile', async () => {
        const socket = await connectTls({ servername: 'localhost' });
        const cert = socket.getPeerX509Certificate();
        socket.destroy();
        assert.equal(cert.subject, cert.issuer);
        assert.ok(cert.checkHost('localhost'));
        assert.ok(cert.checkIP('127.0.0.1'));
        assert.ok(cert.verify(cert.publicKey));
        assert.equal(cert.subjectAltName, 'DNS:localhost, IP Address:127.0.0.1');

        const spki = cert.publicKey.export({ type: 'spki', format: 'der' });
        const point = spki.subarray(spki.length - 65);
        assert.equal(point[0], 4);
        const digest = createHash('sha256').update(point).digest().subarray(0, 20);
        digest[0] &= 0x7f;
        assert.equal(BigInt(`0x${cert.serialNumber}`), BigInt(`0x${digest.toString('hex')}`));

        const dir = mkdtempSync(path.join(os.tmpdir(), 'cert-'));
        const der = path.join(dir, 'cert.der');
        writeFileSync(der, cert.raw);
        const text = execFileSync('openssl', ['x509', '-inform', 'DER', '-in', der, '-noout', '-text'], { encoding: 'utf8' });
        assert.match(text, /Version: 3 \(0x2\)/);
        assert.match(text, /Signature Algorithm: ecdsa-with-SHA256/);
        assert.match(text, /Not Before: Jan  1 00:00:00 1975 GMT/);
        assert.match(text, /Not After : Jan  1 00:00:00 4096 GMT/);
        assert.match(text, /ASN1 OID: prime256v1/);
        assert.match(text, /X509v3 Subject Alternative Name: \n/); // not critical
        assert.equal(text.match(/X509v3 [^\n]*:/g).length, 2, 'one extension'); // the section and the name
        const asn1 = execFileSync('openssl', ['asn1parse', '-inform', 'DER', '-in', der], { encoding: 'utf8' });
        assert.match(asn1, /UTCTIME\s+:750101000000Z/);
        assert.match(asn1, /GENERALIZEDTIME\s+:40960101000000Z/);
        assert.match(asn1, /prim:\s+OBJECT\s+:commonName\n.*prim:\s+UTF8STRING\s+:\S/);
    });
});

describe('connections', () => {
    test('plain HTTP gets no HTTP answer', async () => {
        const socket = net.connect({ host: HOST, port: PORT });
        const closed = readUntilClose(socket);
        socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
        const answer = await closed;
        assert.ok(!answer.toString('latin1').includes('HTTP/'), answer.toString('latin1'));
    });

    test('a client that sends nothing is cut 10 s after connecting', async () => {
        const started = Date.now();
        const socket = net.connect({ host: HOST, port: PORT });
        await readUntilClose(socket);
        // Cut, and never before its limit, however busy the machine.
        const seconds = (Date.now() - started) / 1000;
        assert.ok(seconds > 9, `closed after ${seconds} s`);
    });

    test('a client that leaves stops its one-shot run', async () => {
        for (const protocol of PROTOCOLS) {
            const leave = protocol === 'h2'
                ? (() => {
                    const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
                    session.on('error', () => {});
                    const stream = session.request({ ':path': '/api/simulate?rounds=4000000000' });
                    stream.on('error', () => {});
                    return () => { stream.close(http2.constants.NGHTTP2_CANCEL); setTimeout(() => session.destroy(), 200); };
                })()
                : (() => {
                    const socket = tls.connect({ host: HOST, port: PORT, rejectUnauthorized: false, ALPNProtocols: ['http/1.1'] });
                    socket.on('error', () => {});
                    socket.write('GET /api/simulate?rounds=4000000000 HTTP/1.1\r\nHost: x\r\n\r\n');
                    return () => socket.destroy();
                })();
            await waitForWork(server.proc.pid); // the endless run is under way
            leave();
            await waitForIdle(server.proc.pid); // and it would never let the program rest

        }
    });
});
