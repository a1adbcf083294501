// What each start of the program brings: a fresh certificate, a clear failure when the port is
// taken, a restart that is not blocked by the last run's connections, and nothing taken from
// OpenSSL's configuration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { startQuillmere, waitForFreePort, ADDRESS_IN_USE, BINARY, HOST, PORT } from './lib/server.mjs';
import { connectTls, request } from './lib/client.mjs';

async function peerCertificate() {
    const socket = await connectTls();
    const cert = socket.getPeerX509Certificate();
    socket.destroy();
    return cert;
}

/** Runs the program until it exits; resolves { code, out, err }. */
function runToExit() {
    return new Promise((resolve) => {
        const proc = spawn(BINARY, [], { stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '';
        let err = '';
        proc.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
        proc.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
        proc.on('close', (code) => resolve({ code, out, err }));
    });
}

/** The TCP states (hex, as /proc shows them) of the sockets whose local port is PORT. */
function portStates() {
    const port = `:${PORT.toString(16).toUpperCase().padStart(4, '0')}`;
    return ['/proc/net/tcp', '/proc/net/tcp6'].flatMap((table) =>
        readFileSync(table, 'utf8').split('\n').slice(1)
            .map((line) => line.trim().split(/\s+/))
            .filter(([, local]) => local?.endsWith(port))
            .map(([, , , state]) => state));
}

/** Opens a long event stream over HTTP/1.1; resolves the response once the first event is in. */
function openStream() {
    return new Promise((resolve, reject) => {
        const req = https.get({
            host: HOST, port: PORT, path: '/api/simulate/stream?total_players=1000&rounds=4000000000',
            rejectUnauthorized: false, agent: false,
        }, (res) => {
            res.once('data', () => resolve(res));
            res.on('error', () => {});
        });
        req.on('error', reject);
    });
}

test('every start makes a new key, serial and certificate', async () => {
    const first = await startQuillmere();
    const a = await peerCertificate();
    await first.stop();
    const second = await startQuillmere();
    const b = await peerCertificate();
    await second.stop();
    assert.notEqual(a.serialNumber, b.serialNumber);
    assert.notEqual(a.fingerprint256, b.fingerprint256);
    assert.ok(!a.publicKey.equals(b.publicKey));
});

test('with the port taken: nothing on standard output, one error line, status 1', async () => {
    const holders = {
        'another instance': async () => {
            const first = await startQuillmere();
            return { stop: () => first.stop() };
        },
        'another program': async () => {
            // The instance before is gone, but under wine its socket closes with wine's server
            // a moment later.
            await waitForFreePort();
            const server = net.createServer((socket) => socket.destroy());
            await new Promise((resolve) => server.listen(PORT, HOST, resolve));
            return { stop: () => new Promise((resolve) => server.close(resolve)) };
        },
    };
    for (const [name, hold] of Object.entries(holders)) {
        const holder = await hold();
        try {
            const { code, out, err } = await runToExit();
            assert.equal(code, 1, name);
            assert.equal(out, '', name);
            assert.match(err, ADDRESS_IN_USE, name);
        } finally {
            await holder.stop();
        }
    }
    // The first instance served on meanwhile: start one again and check it still answers.
    const first = await startQuillmere();
    try {
        const second = await runToExit();
        assert.equal(second.code, 1);
        assert.equal((await request('h2', 'GET', '/app.js')).status, 200);
    } finally {
        await first.stop();
    }
});

test('a restart right after killing the server with a stream open serves at once', async () => {
    const first = await startQuillmere();
    const stream = await openStream();
    const closed = new Promise((resolve) => stream.socket.once('close', resolve));
    await first.stop(); // SIGKILL: the server's end of the stream closes first
    await closed;
    // The last run's end of the connection is still there (TIME_WAIT or on its way to it);
    // without address reuse this is what made the bind fail for up to a minute.
    const LISTEN = '0A';
    const left = portStates();
    assert.ok(left.length > 0 && !left.includes(LISTEN), `sockets on the port: ${left}`);

    // Without waiting for the port: a bind that failed would end the program with its error.
    const second = await startQuillmere({ waitForPort: false });
    try {
        for (const protocol of ['http/1.1', 'h2']) {
            const res = await request(protocol, 'GET', '/');
            assert.equal(res.status, 200, protocol);
        }
    } finally {
        await second.stop();
    }
});

test('an OpenSSL configuration that OPENSSL_CONF names changes nothing', async () => {
    // A configuration that lets only FIPS-approved implementations run: taken in, it leaves the
    // program without the means to make its key.
    const dir = mkdtempSync(path.join(os.tmpdir(), 'openssl-conf-'));
    const conf = path.join(dir, 'fips-only.cnf');
    writeFileSync(conf, ['openssl_conf = openssl_init', '[openssl_init]', 'alg_section = evp_properties',
        '[evp_properties]', 'default_properties = fips=yes', ''].join('\n'));
    try {
        const server = await startQuillmere({ env: { OPENSSL_CONF: conf } });
        try {
            for (const protocol of ['http/1.1', 'h2']) {
                const res = await request(protocol, 'GET', '/api/simulate?rounds=10');
                assert.equal(res.status, 200, protocol);
            }
        } finally {
            await server.stop();
        }
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});
