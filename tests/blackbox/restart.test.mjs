// What each start of the program brings: a fresh certificate, and a clear failure when the port
// is taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startQuillmere, BINARY, STARTUP_LINE } from './lib/server.mjs';
import { connectTls, request } from './lib/client.mjs';

async function peerCertificate() {
    const socket = await connectTls();
    const cert = socket.getPeerX509Certificate();
    socket.destroy();
    return cert;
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

test('a second instance prints its line, one error line, and exits 1; the first serves on', async () => {
    const first = await startQuillmere();
    try {
        const second = spawn(BINARY, [], { stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '';
        let err = '';
        second.stdout.on('data', (d) => { out += d; });
        second.stderr.on('data', (d) => { err += d; });
        const code = await new Promise((resolve) => second.on('close', resolve));
        assert.equal(code, 1);
        assert.equal(out, STARTUP_LINE);
        assert.match(err, /^Error: [^\n]*Address already in use[^\n]*\(os error 98, EADDRINUSE\)\n$/);
        const res = await request('h2', 'GET', '/app.js');
        assert.equal(res.status, 200);
    } finally {
        await first.stop();
    }
});
