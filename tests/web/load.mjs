// Loads one of the page's script files alone into an empty context, which also shows that it
// reaches for nothing of the page (no document, no window, no name of another file), and hands
// back its names. A function's results, and the functions it returns, come back copied into this
// realm (structuredClone), so that node:assert compares them as it would values of its own.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import assert from 'node:assert/strict';

const here = path.dirname(fileURLToPath(import.meta.url));
export const APP_DIR = path.resolve(here, '../../web/app');

const copied = (value) => (typeof value === 'function' ? callable(value) : structuredClone(value));
const callable = (fn) => (...args) => copied(fn(...args));

/**
 * The top-level names of web/app/<name>.js, loaded on its own (after the pure parts it uses,
 * `uses`, where it names any), as a read-only object.
 */
export function loadPart(name, ...uses) {
    const context = vm.createContext({});
    for (const part of [...uses, name]) {
        const file = path.join(APP_DIR, `${part}.js`);
        vm.runInContext(readFileSync(file, 'utf8'), context, { filename: file });
    }
    return new Proxy(
        {},
        {
            get(_, key) {
                assert.match(String(key), /^[A-Za-z_$][\w$]*$/, 'a name of the file');
                return copied(vm.runInContext(String(key), context));
            },
        },
    );
}

/** C(n, k) exactly. */
export function choose(n, k) {
    let result = 1n;
    for (let i = 1n; i <= BigInt(k); i += 1n) result = (result * (BigInt(n) - BigInt(k) + i)) / i;
    return result;
}

export function assertClose(actual, expected, message, tolerance = 1e-6) {
    assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} is not ${expected}`);
}
