// The program as `make install` puts it: installed from the build folder into a temporary DESTDIR,
// started from there, and serving the page that is built into it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startQuillmere, STARTUP_LINE } from './lib/server.mjs';
import { PROTOCOLS, request } from './lib/client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = process.env.QUILLMERE_BUILD_DIR ?? path.join(root, 'build');
const cmake = process.env.CMAKE_COMMAND ?? 'cmake';

test('the installed program starts and serves the page', async () => {
    const destdir = mkdtempSync(path.join(os.tmpdir(), 'quillmere-install-'));
    try {
        const prefix = '/usr/local';
        execFileSync(cmake, ['--install', buildDir, '--prefix', prefix], {
            env: { ...process.env, DESTDIR: destdir }, stdio: ['ignore', 'pipe', 'pipe'],
        });
        const binary = path.join(destdir, prefix, 'bin', 'quillmere');
        accessSync(binary, constants.X_OK);
        assert.equal(readFileSync(path.join(destdir, prefix, 'share/doc/quillmere/README.md'), 'utf8'),
            readFileSync(path.join(root, 'README.md'), 'utf8'));

        const server = await startQuillmere({ binary });
        try {
            assert.equal(server.stdout(), STARTUP_LINE);
            const page = readFileSync(path.join(root, 'web/index.html'));
            for (const protocol of PROTOCOLS) {
                const res = await request(protocol, 'GET', '/');
                assert.equal(res.status, 200, protocol);
                assert.match(res.headers['content-type'], /^text\/html/, protocol);
                assert.ok(res.body.equals(page), `${protocol}: the page differs from web/index.html`);
            }
        } finally {
            await server.stop();
        }
    } finally {
        rmSync(destdir, { recursive: true, force: true });
    }
});
