// The stream's records (web/app/record.js), on their own: which texts are records the page
// shows, which one ends a run, and the rounds a histogram holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPart } from './load.mjs';

const { finalRecord, parseRecord, roundsOf } = loadPart('record');

const RECORD = {
    counts: [0, 3, 1],
    done: false,
    elapsed_ms: 1.5,
    progress: 0.5,
    total_players: 2,
    total_rounds: 8,
    draw_rate: 0.5,
    min_wins: 1,
    max_wins: 2,
};
const text = (fields) => JSON.stringify({ ...RECORD, ...fields });

test('records the page shows, and those it skips', () => {
    const CASES = [
        [text({}), true],
        // Only the fields the page reads are needed.
        [
            JSON.stringify({ counts: [1], min_wins: 0, max_wins: 0, elapsed_ms: 0, progress: 1 }),
            true,
        ],
        [text({ total_players: undefined, total_rounds: null }), true],
        ['not json', false],
        ['', false],
        ['null', false],
        ['[1, 2]', false],
        [text({ counts: undefined }), false],
        [text({ counts: '0,3,1' }), false],
        [text({ min_wins: undefined }), false],
        [text({ max_wins: null }), false],
        [text({ elapsed_ms: '1.5' }), false],
        [text({ progress: undefined }), false],
    ];
    for (const [data, complete] of CASES) {
        const record = parseRecord(data);
        if (complete) assert.deepEqual(record, JSON.parse(data), data);
        else assert.equal(record, null, data);
    }
});

test('the record that ends a run is recognised as it arrives', () => {
    const CASES = [
        [text({ done: true }), true],
        [text({ done: true }).replace('"done":true', '"done" : true'), true],
        [text({}), false],
        // "done" true in a text that is no complete record ends nothing.
        ['{"done":true}', false],
        ['{"done":true, "counts": [', false],
        [text({ done: 'true' }), false],
    ];
    for (const [data, final] of CASES) {
        const record = finalRecord(data);
        if (final) assert.deepEqual(record, JSON.parse(data), data);
        else assert.equal(record, null, data);
    }
});

test('the rounds a histogram holds', () => {
    assert.equal(roundsOf([]), 0);
    assert.equal(roundsOf([0]), 0);
    assert.equal(roundsOf([4294967295, 4294967295, 1]), 8589934591);
    // Worked out once per histogram, which is never changed once shown: the same array gives its
    // first sum again, another array its own.
    const counts = [1, 2, 3];
    assert.equal(roundsOf(counts), 6);
    counts.push(4);
    assert.equal(roundsOf(counts), 6);
    assert.equal(roundsOf([1, 2, 3, 4]), 10);
});
