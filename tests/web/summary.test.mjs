// The result in words (web/app/summary.js), with the digit grouping of format.js it uses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPart } from './load.mjs';

const summary = loadPart('summary', 'format');

test('the result in one sentence', () => {
    const CASES = [
        // The example of a default run: 200 players at 0.1.
        [
            [expectedRounds(200, 0.1, 1000000, 3, 43), 200, 0.1],
            '1,000,000 rounds of 200 players at 0.1: 3 to 43 wins; most often 20 wins (9.4 % of ' +
                'rounds); mean 20.0, standard deviation 4.24.',
        ],
        [
            [[0, 0, 2, 5, 3], 10, 0.3, 10, 'done'],
            '10 rounds of 10 players at 0.3: 2 to 4 wins; most often 3 wins (50.0 % of rounds); ' +
                'mean 3.1, standard deviation 0.74.',
        ],
        [
            [[0, 0, 2, 5, 3], 10, 0.3, 40, 'stopped'],
            'Stopped after 10 of 40 rounds of 10 players at 0.3: 2 to 4 wins; most often 3 wins ' +
                '(50.0 % of rounds); mean 3.1, standard deviation 0.74.',
        ],
        [
            [[0, 0, 2, 5, 3], 10, 0.3, 40, 'running'],
            'So far 10 of 40 rounds of 10 players at 0.3: 2 to 4 wins; most often 3 wins ' +
                '(50.0 % of rounds); mean 3.1, standard deviation 0.74.',
        ],
        [
            [[0, 0, 2, 5, 3], 10, 0.3, 40, 'error'],
            /^Broke off after 10 of 40 rounds of 10 players/,
        ],
        // A finished run says nothing of the rounds asked for.
        [[[0, 0, 2, 5, 3], 10, 0.3, 40, 'done'], /^10 rounds of 10 players/],
        [
            [[0, 1], 1, 0.5, 1, 'done'],
            '1 round of 1 player at 0.5: 1 win in every round; most often 1 win (100.0 % of ' +
                'rounds); mean 1.0, standard deviation 0.00.',
        ],
        [
            [[1234567], 1000, 0, 1234567, 'done'],
            '1,234,567 rounds of 1,000 players at 0: 0 wins in every round; most often 0 wins ' +
                '(100.0 % of rounds); mean 0.0, standard deviation 0.00.',
        ],
        // Equal counts: the lowest win count is the most frequent.
        [
            [[0, 4, 4], 2, 0.5, 8, 'done'],
            '8 rounds of 2 players at 0.5: 1 to 2 wins; most often 1 win (50.0 % of rounds); ' +
                'mean 1.5, standard deviation 0.53.',
        ],
        // Without a draw rate, the sentence leaves it out.
        [[[0, 4, 4], 2, null, 8, 'done'], /^8 rounds of 2 players: 1 to 2 wins;/],
        [[[0, 0], 10, 0.3, 0, 'done'], ''],
    ];
    for (const [args, expected] of CASES) {
        const text = summary.resultSummary(...args);
        if (expected instanceof RegExp) assert.match(text, expected, JSON.stringify(args));
        else assert.equal(text, expected, JSON.stringify(args));
    }
});

/**
 * The rounds that Binomial(n, p) expects at each win count from..to (and none elsewhere) in
 * `rounds` rounds, rounded, with what rounding leaves over put on the most likely count.
 */
function expectedRounds(n, p, rounds, from, to) {
    const counts = new Array(to + 1).fill(0);
    let probability = (1 - p) ** n;
    let placed = 0;
    for (let k = 0; k <= to; k += 1) {
        if (k > 0) probability *= ((n - k + 1) / k) * (p / (1 - p));
        if (k >= from) {
            counts[k] = Math.round(rounds * probability);
            placed += counts[k];
        }
    }
    counts[Math.floor((n + 1) * p)] += rounds - placed;
    return counts;
}
