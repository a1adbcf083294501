// Cross-checks our ML-KEM-768 (final FIPS 203) and the X25519MLKEM768 key exchange of our OpenSSL
// provider against independent implementations: @noble/post-quantum with @noble/curves' X25519,
// and Chromium as a TLS client. Our side is the test-only tool pqc_vector_tool (built with the
// unit tests), which answers one hex line per command, or serves TLS on a free loopback port;
// QUILLMERE_PQC_TOOL overrides where it is looked for, CHROMIUM_PATH where Chromium is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { launchChromium, openWithSecurityDetails } from './lib/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const TOOL = process.env.QUILLMERE_PQC_TOOL ?? path.resolve(here, '../../build/tests/unit/pqc/pqc_vector_tool');


const EK_SIZE = 1184;
const CT_SIZE = 1088;

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bytes = (text) => new Uint8Array(Buffer.from(text, 'hex'));
const concat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));

/** Deterministic test input: 32 bytes named by a label. */
const seed = (label) => new Uint8Array(createHash('sha256').update(label).digest());

let tool;
let answers;

/** Sends one command line and waits for its answer line. */
async function ask(...words) {
    tool.stdin.write(words.join(' ') + '\n');
    const { value, done } = await answers.next();
    assert.equal(done, false, 'the tool ended early');
    return value.split(' ');
}

before(() => {
    tool = spawn(TOOL, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    answers = createInterface({ input: tool.stdout })[Symbol.asyncIterator]();
});

after(() => {
    tool.stdin.end();
});

test('key generation, encapsulation and decapsulation match for 16 seeds', async () => {
    for (let i = 0; i < 16; i++) {
        const d = seed(`d ${i}`);
        const z = seed(`z ${i}`);
        const m = seed(`m ${i}`);
        const noble = ml_kem768.keygen(concat(d, z));
        const [ek, dk] = await ask('mlkem-keygen', hex(d), hex(z));
        assert.equal(ek, hex(noble.publicKey), `ek of case ${i}`);
        assert.equal(dk, hex(noble.secretKey), `dk of case ${i}`);

        const expected = ml_kem768.encapsulate(noble.publicKey, m);
        const [ct, secret] = await ask('mlkem-encaps', ek, hex(m));
        assert.equal(ct, hex(expected.cipherText), `ciphertext of case ${i}`);
        assert.equal(secret, hex(expected.sharedSecret), `secret of case ${i}`);
        assert.deepEqual(await ask('mlkem-decaps', dk, ct), [secret]);

        // Implicit rejection: both sides derive the same J(z || c) for an altered ciphertext.
        const altered = bytes(ct);
        altered[(i * 67) % CT_SIZE] ^= 1 << (i % 8);
        assert.deepEqual(await ask('mlkem-decaps', dk, hex(altered)),
            [hex(ml_kem768.decapsulate(altered, noble.secretKey))], `rejection of case ${i}`);
    }
});

test('an encapsulation key with an unreduced coefficient is refused by both', async () => {
    const { publicKey } = ml_kem768.keygen(concat(seed('d bad'), seed('z bad')));
    const bad = publicKey.slice();
    bad[0] = 0xff; // the first coefficient becomes 0x?ff | 0xf00 >= q
    bad[1] |= 0x0f;
    assert.throws(() => ml_kem768.encapsulate(bad, seed('m bad')));
    assert.deepEqual(await ask('mlkem-encaps', hex(bad), hex(seed('m bad'))), ['invalid']);
});

test('the provider as server: its reply decapsulates to its secret', async () => {
    for (let i = 0; i < 4; i++) {
        const keys = ml_kem768.keygen(concat(seed(`client d ${i}`), seed(`client z ${i}`)));
        const x25519Private = seed(`client x25519 ${i}`);
        const share = concat(keys.publicKey, x25519.getPublicKey(x25519Private));
        const [reply, secret] = await ask('hybrid-encaps', hex(share));
        const replyBytes = bytes(reply);
        assert.equal(replyBytes.length, CT_SIZE + 32);
        const expected = concat(
            ml_kem768.decapsulate(replyBytes.subarray(0, CT_SIZE), keys.secretKey),
            x25519.getSharedSecret(x25519Private, replyBytes.subarray(CT_SIZE)));
        assert.equal(secret, hex(expected), `case ${i}`);
    }
});

test('the provider as client: it decapsulates a reply made independently', async () => {
    for (let i = 0; i < 4; i++) {
        const [share] = await ask('hybrid-keygen');
        const shareBytes = bytes(share);
        assert.equal(shareBytes.length, EK_SIZE + 32);
        const { cipherText, sharedSecret } = ml_kem768.encapsulate(shareBytes.subarray(0, EK_SIZE), seed(`server m ${i}`));
        const x25519Private = seed(`server x25519 ${i}`);
        const reply = concat(cipherText, x25519.getPublicKey(x25519Private));
        const expected = concat(sharedSecret, x25519.getSharedSecret(x25519Private, shareBytes.subarray(EK_SIZE)));
        assert.deepEqual(await ask('hybrid-decaps', hex(reply)), [hex(expected)], `case ${i}`);
    }
});

test('the provider as server refuses a zero X25519 key and a short share', async () => {
    const keys = ml_kem768.keygen(concat(seed('client d zero'), seed('client z zero')));
    assert.deepEqual(await ask('hybrid-encaps', hex(concat(keys.publicKey, new Uint8Array(32)))), ['invalid']);
    assert.deepEqual(await ask('hybrid-encaps', hex(keys.publicKey)), ['invalid']);
});

test('Chromium negotiates X25519MLKEM768 with a server that loads the provider', async () => {
    const server = spawn(TOOL, ['serve-tls'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: server.stdout })[Symbol.asyncIterator]();
    const browser = await launchChromium();
    try {
        const [, port] = (await lines.next()).value.split(' ');
        const { page, security } = await openWithSecurityDetails(browser, `https://127.0.0.1:${port}/`);
        assert.equal(security?.protocol, 'TLS 1.3');
        assert.equal(security?.keyExchangeGroup, 'X25519MLKEM768'); // what DevTools shows
        assert.equal(await page.textContent('body'), 'X25519MLKEM768'); // what the server saw
    } finally {
        await browser.close();
        server.kill();
    }
});
