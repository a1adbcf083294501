// Pages of other sites, as a real browser sends their requests: a page of another local tool (here
// https://127.0.0.1:8443, which browsers count as the same site as the program's own pages)
// cannot start runs with an image, a script or a fetch that asks for no permission.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { launchChromium } from './lib/browser.mjs';
import { startQuillmere, BASE_URL, HOST } from './lib/server.mjs';
import { waitFor } from './lib/client.mjs';

const OTHER_PORT = 8443;
const OTHER_URL = `https://${HOST}:${OTHER_PORT}/`;
const TARGETS = [
    `${BASE_URL}/api/simulate?rounds=11`,
    `${BASE_URL}/api/simulate/stream?rounds=12`,
    `${BASE_URL}/api/simulate?rounds=13`,
];
const OTHER_PAGE = `<!doctype html>
<title>Another local tool</title>
<img src="${TARGETS[0]}" alt="">
<script src="${TARGETS[1]}"></script>
<script>fetch(${JSON.stringify(TARGETS[2])}, { mode: 'no-cors' }).catch(() => {});</script>
`;

let program;
let other;
let browser;
let dir;

/** The other tool: a page over HTTPS, with a certificate of its own made for the test. */
async function startOtherTool() {
    dir = mkdtempSync(path.join(os.tmpdir(), 'other-tool-'));
    const key = path.join(dir, 'key.pem');
    const cert = path.join(dir, 'cert.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
        '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1',
        '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
    const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(OTHER_PAGE);
    });
    await new Promise((resolve) => server.listen(OTHER_PORT, HOST, resolve));
    return server;
}

before(async () => {
    program = await startQuillmere();
    other = await startOtherTool();
    browser = await launchChromium();
});
after(async () => {
    await browser?.close();
    await new Promise((resolve) => (other ? other.close(resolve) : resolve()));
    await program?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a page on another port of 127.0.0.1 cannot start runs', async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    try {
        const page = await context.newPage();
        const answers = new Map();
        page.on('response', async (response) => {
            if (!TARGETS.includes(response.url())) return;
            answers.set(response.url(), {
                status: response.status(),
                site: await response.request().headerValue('sec-fetch-site'),
            });
        });
        await page.goto(OTHER_URL);
        await waitFor(() => answers.size === TARGETS.length, { what: 'the three requests to be answered' });
        for (const target of TARGETS) {
            assert.deepEqual(answers.get(target), { status: 403, site: 'same-site' }, target);
        }
    } finally {
        await context.close();
    }
});
