// The files of the page's script: the build joins exactly the files of web/app, main.js last,
// and no two of them declare one top-level name. A second `const` of a name fails the joined
// script's syntax check already, but a second `function` would silently replace the first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { APP_DIR } from './load.mjs';

const DECLARATION = /^(?:async function\*?|function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;

test('the build joins every file of web/app once, main.js last', () => {
    const lists = readFileSync(path.join(APP_DIR, '../CMakeLists.txt'), 'utf8');
    const [, names] = lists.match(/^set\(app_parts ([^)]*)\)/m);
    const parts = names.trim().split(/\s+/);
    const files = readdirSync(APP_DIR).filter((name) => name.endsWith('.js'));
    assert.deepEqual([...parts].sort(), files.map((name) => name.slice(0, -3)).sort());
    assert.equal(new Set(parts).size, parts.length);
    assert.equal(parts.at(-1), 'main');
});

test('no two files declare one top-level name', () => {
    const declaredIn = new Map();
    for (const file of readdirSync(APP_DIR).filter((name) => name.endsWith('.js'))) {
        const text = readFileSync(path.join(APP_DIR, file), 'utf8');
        for (const [, name] of text.matchAll(DECLARATION)) {
            const first = declaredIn.get(name);
            assert.equal(first, undefined, `${name} is declared in ${first} and in ${file}`);
            declaredIn.set(name, file);
        }
    }
    // The names that the page's tests and other scripts call stay names of the joined script.
    for (const name of [
        'currentSource',
        'lastHistogram',
        'hoverIndex',
        'palette',
        'ctx',
        'drawEmptyState',
        'drawHistogram',
        'renderTable',
        'handleHover',
        'runSimulation',
        'resizeCanvas',
        'syncDrawRate',
    ]) {
        assert.ok(declaredIn.has(name), name);
    }
});
