// The real peer: Chromium loads the page from the program and DevTools names the key exchange.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, openWithSecurityDetails } from './lib/browser.mjs';
import { startQuillmere } from './lib/server.mjs';
import { connectTls } from './lib/client.mjs';

let server;
before(async () => { server = await startQuillmere(); });
after(async () => { await server?.stop(); });

test('Chromium negotiates X25519MLKEM768 with the program', async () => {
    const browser = await launchChromium();
    try {
        const { context, security } = await openWithSecurityDetails(browser, `${server.url}/`);
        assert.equal(security?.protocol, 'TLS 1.3');
        assert.equal(security?.keyExchangeGroup, 'X25519MLKEM768');
        await context.close();
    } finally {
        await browser.close();
    }
});

test('clients without the hybrid group get X25519 or the curve they offer', async () => {
    const socket = await connectTls({ ecdhCurve: 'X25519:P-256' });
    assert.equal(socket.getEphemeralKeyInfo().name, 'X25519');
    socket.destroy();
    const p384 = await connectTls({ ecdhCurve: 'P-384' });
    assert.equal(p384.getEphemeralKeyInfo().name, 'secp384r1');
    p384.destroy();
});
