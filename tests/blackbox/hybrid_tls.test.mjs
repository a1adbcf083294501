// The real peer: Chromium loads the page from the program and DevTools names the key exchange.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { startQuillmere } from './lib/server.mjs';
import { connectTls } from './lib/client.mjs';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

let server;
before(async () => { server = await startQuillmere(); });
after(async () => { await server?.stop(); });

test('Chromium negotiates X25519MLKEM768 with the program', async () => {
    const browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    try {
        const context = await browser.newContext({ ignoreHTTPSErrors: true });
        const page = await context.newPage();
        const devtools = await context.newCDPSession(page);
        await devtools.send('Network.enable');
        let security;
        devtools.on('Network.responseReceived', ({ response }) => {
            if (new URL(response.url).pathname === '/') security = response.securityDetails;
        });
        await page.goto(server.url + '/');
        assert.equal(security?.protocol, 'TLS 1.3');
        assert.equal(security?.keyExchangeGroup, 'X25519MLKEM768');
        await context.close();
    } finally {
        await browser.close();
    }
});

test('a client without the hybrid group gets X25519', async () => {
    const socket = await connectTls({ ecdhCurve: 'X25519:P-256' });
    assert.equal(socket.getEphemeralKeyInfo().name, 'X25519');
    socket.destroy();
    const p384 = await connectTls({ ecdhCurve: 'P-384' });
    assert.equal(p384.getEphemeralKeyInfo().name, 'secp384r1');
    p384.destroy();
});
