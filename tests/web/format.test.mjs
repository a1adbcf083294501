// The texts that the page shows (web/app/format.js), on their own: digits, rates, tick labels,
// the table's rows, chances and the plain words of a refusal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPart } from './load.mjs';

const format = loadPart('format');

test('numbers as the page writes them', () => {
    const GROUPED = [
        [6710099, 3, '6,710,099.000'],
        [-1234.5, 1, '-1,234.5'],
        [999, 0, '999'],
        [1000, 0, '1,000'],
        [-0.0001, 2, '0.00'],
        [NaN, 2, 'n/a'],
        [Infinity, 0, 'n/a'],
    ];
    for (const [value, digits, text] of GROUPED) {
        assert.equal(format.groupDigits(value, digits), text, `${value} with ${digits}`);
    }
    // The summary values, the tooltip and the table's rates.
    const TEXTS = [
        [format.rangeText(5, 42, 200), '2.50% / 21.00%'],
        [format.elapsedText(152.34), '152.3 ms'],
        [format.progressText(0.425), '43%'],
        [format.progressText(0.005), '1%'],
        [format.progressText(1), '100%'],
        [format.rateText(1, 3), '33.33'],
        [format.hoverText(40, 200, 17), 'wins: 40 (20.00%) \u2022 rounds: 17'],
        [format.hoverText(0, 7, 0), 'wins: 0 (0.00%) \u2022 rounds: 0'],
    ];
    for (const [got, expected] of TEXTS) assert.equal(got, expected);
    // A chance: two decimals from 1 %, three digits below, an exponent below 0.001 %, and the
    // logarithm where the probability is below the smallest double.
    const CHANCES = [
        [[0.6], '60.00%'],
        [[0.01], '1.00%'],
        [[0.001234], '0.123%'],
        [[1.5e-8], '1.50e-6%'],
        [[0], '0%'],
        [[0, -1000 * Math.LN10], '1.00e-998%'],
        [[NaN], 'n/a'],
        [[-0.1], 'n/a'],
    ];
    for (const [args, text] of CHANCES) assert.equal(format.formatChance(...args), text, text);
    assert.equal(format.formatPValue(0.5), '0.5000');
    assert.equal(format.formatPValue(0.00001234), '1.23e-5');
    assert.equal(format.formatPValue(0), '0.0000');
});

test("the fit's and the range's figures as texts that do not break", () => {
    const fit = {
        rounds: 10350000,
        mean: 10.0001,
        sd: 2.2361,
        theoryMean: 10,
        theorySd: Math.sqrt(5),
        tvDistance: 0.00012,
        chiSquare: 7.125,
        df: 8,
        pValue: 0.5228,
    };
    assert.deepEqual(format.theoryFitTexts(fit), [
        '10,350,000 rounds:',
        'mean 10.000',
        '(n\u00b7p 10.000),',
        'sd 2.236',
        '(\u221a(n\u00b7p\u00b7(1\u2212p)) 2.236);',
        'total variation 0.0001;',
        '\u03c7\u00b2 7.13 on 8 df,',
        'p = 0.5228',
    ]);
    // Where no test can be made, a sentence says why.
    const SENTENCES = [
        [{ df: 0, pValue: NaN }, 'no \u03c7\u00b2 test yet: it needs more rounds, enough for two '],
        [{ df: 0, pValue: NaN, theorySd: 0 }, 'no \u03c7\u00b2 test: in theory every round has '],
    ];
    for (const [change, start] of SENTENCES) {
        const last = format.theoryFitTexts({ ...fit, ...change }).at(-1);
        assert.ok(last.startsWith(start) && last.endsWith('.'), last);
    }
    assert.deepEqual(
        format.rangeFigureTexts({
            from: 30,
            to: 40,
            rounds: 1000,
            inRange: 600,
            share: 0.6,
            low: 0.5693094,
            high: 0.6299252,
            exact: 0,
            exactLog: -1000 * Math.LN10,
        }),
        [
            '30 to 40 wins:',
            '600 of 1,000 rounds,',
            '60.00%',
            '(95% interval 56.93% to 62.99%);',
            'exact binomial 1.00e-998%',
        ],
    );
});

test('tick labels take more decimals only where one would make two the same', () => {
    const CASES = [
        // [axis from, to, more than one win count, labels]
        [19, 41, true, ['19.0%', '23.4%', '27.8%', '32.2%', '36.6%', '41.0%']],
        [9.99, 10.01, true, ['9.990%', '9.994%', '9.998%', '10.002%', '10.006%', '10.010%']],
        [
            10,
            10.0001,
            true,
            ['10.00000%', '10.00002%', '10.00004%', '10.00006%', '10.00008%', '10.00010%'],
        ],
        // One win count: the padding alone spreads the axis, and one decimal stays.
        [0, 0.000005, false, Array(6).fill('0.0%')],
        [99.999995, 100, false, Array(6).fill('100.0%')],
    ];
    for (const [from, to, spread, labels] of CASES) {
        assert.deepEqual(format.tickLabels(from, to, spread), labels, `${from}..${to}`);
    }
});

test("the table's rows: one per two-decimal rate, shares of the round total", () => {
    const CASES = [
        // [counts, players, round total, rows]
        [[0], 200, 0, []],
        [
            [0, 3, 0, 1],
            4,
            4,
            [
                ['1', '25.00', 3, '75.00%'],
                ['3', '75.00', 1, '25.00%'],
            ],
        ],
        // Shares of all the rounds asked for, mid-run; "--" without a positive total.
        [[5, 5], 2, 40, [['0', '0.00', 5, '12.50%'], ['1', '50.00', 5, '12.50%']]],
        [[2, 0, 1], 2, 0, [['0', '0.00', 2, '--'], ['2', '100.00', 1, '--']]],
    ];
    for (const [counts, players, total, rows] of CASES) {
        assert.deepEqual(format.bucketRows(counts, players, total), rows, JSON.stringify(counts));
    }
    // Above 10,000 players neighbouring win counts share a two-decimal rate and one row.
    const counts = Array(1203).fill(0);
    counts[1200] = 2;
    counts[1201] = 3;
    counts[1202] = 5;
    assert.deepEqual(format.bucketRows(counts, 20000, 10), [
        ['1200-1201', '6.00', 5, '50.00%'],
        ['1202', '6.01', 5, '50.00%'],
    ]);
});

test('refusals in plain words, with the server\'s line beside them', () => {
    const DRAW_RATE = 'The draw rate must be a number from 0 to 1.';
    const ROUNDS = 'Rounds must be a whole number from 1 to 4,294,967,295.';
    const PLAYERS = 'Players must be a whole number from 1 to 67,108,864.';
    const BUSY = 'The server cannot take this run just now. Try again in 2 seconds.';
    const prefix = 'Failed to deserialize query string: ';
    // [status, first line, retry-after, plain sentence]: every detail the server's parameter
    // reading gives, and its other refusals.
    const TABLE = [
        [400, `${prefix}draw_rate: cannot parse float from empty string`, null, DRAW_RATE],
        [400, `${prefix}draw_rate: invalid float literal`, null, DRAW_RATE],
        [400, `${prefix}draw_rate: NaN is not a probability`, null, DRAW_RATE],
        [400, `${prefix}rounds: cannot parse integer from empty string`, null, ROUNDS],
        [400, `${prefix}rounds: invalid digit found in string`, null, ROUNDS],
        [400, `${prefix}rounds: number too large to fit in target type`, null, ROUNDS],
        [400, `${prefix}total_players: invalid digit found in string`, null, PLAYERS],
        [400, 'total_players: at most 67108864 players per round are supported', null, PLAYERS],
        [
            400,
            `${prefix}duplicate field \`rounds\``,
            null,
            'The server could not read the settings of this run.',
        ],
        [503, 'other runs hold the memory this run needs; try again shortly', '2', BUSY],
        [503, 'not enough memory for this run', '1', BUSY.replace('2 seconds', '1 second')],
        [
            503,
            'not enough memory for this run',
            null,
            'The server cannot take this run just now. Try again shortly.',
        ],
        [
            503,
            'this run needs more memory than the server gives its runs',
            '2',
            'This run needs more memory than the server gives one run: try fewer players.',
        ],
        [
            403,
            'requests from other sites are refused',
            null,
            'The server refused this run: it takes runs only from its own page.',
        ],
        [500, '', null, 'The server refused this run (status 500).'],
    ];
    for (const [status, reason, retryAfter, plain] of TABLE) {
        assert.deepEqual(
            format.refusalMessage(status, reason, retryAfter),
            { plain, server: reason || `Status ${status}.` },
            reason,
        );
    }
    // retry-after in seconds or as an HTTP date, which counts from now.
    const now = Date.parse('Fri, 18 Dec 2026 00:00:00 GMT');
    const WHEN = [
        ['30', 'in 30 seconds'],
        [' 1 ', 'in 1 second'],
        ['0', 'now'],
        ['Fri, 18 Dec 2026 00:00:30 GMT', 'in 30 seconds'],
        ['Thu, 17 Dec 2026 23:59:00 GMT', 'now'],
        ['soon', 'shortly'],
        [null, 'shortly'],
    ];
    for (const [retryAfter, text] of WHEN) {
        assert.equal(format.retryWhen(retryAfter, now), text, String(retryAfter));
    }
});
