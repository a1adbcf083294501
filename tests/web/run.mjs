// Runs every test file of this folder in one Node process: they take a few milliseconds each,
// far less than starting Node does. `node tests/web/<file>.test.mjs` runs one of them.
import { readdirSync } from 'node:fs';

const here = new URL('.', import.meta.url);
const files = readdirSync(here).filter((name) => name.endsWith('.test.mjs'));
for (const file of files.sort()) await import(new URL(file, here));
