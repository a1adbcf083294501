// The texts that the page shows (web/app/format.js), on their own: digits, rates, tick labels,
// the table's rows, chances and the plain words of a refusal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertClose, loadPart } from './load.mjs';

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
});

test('shares and chances in plain percent, never an exponent', () => {
    const SHARES = [
        [0.6, '60.00 %'],
        [1, '100.00 %'],
        [0.01, '1.00 %'],
        [0.00834, '0.83 %'],
        [0.000834, '0.083 %'],
        [0.0000123, '0.0012 %'],
        // Below what two significant digits show in three decimals of a percent.
        [0.00000999, 'less than 0.001 %'],
        [0, '0 %'],
        [NaN, 'n/a'],
        [-0.1, 'n/a'],
    ];
    for (const [share, text] of SHARES) assert.equal(format.formatShare(share), text, `${share}`);
    // A chance that small says how rare it is, from its logarithm where no double holds it.
    const CHANCES = [
        [[0.123], '12.30 %'],
        [[1e-7], 'less than 0.001 % (about 1 in 10,000,000)'],
        [[4.2e-22], 'less than 0.001 % (about 1 in 2.4 \u00d7 10\u00b2\u00b9)'],
        [[0, -1000 * Math.LN10], 'less than 0.001 % (about 1 in 1 \u00d7 10\u00b9\u2070\u2070\u2070)'],
        [[0], '0 %'],
        [[NaN], 'n/a'],
    ];
    for (const [args, text] of CHANCES) {
        assert.equal(format.formatChanceWords(...args), text, String(args));
    }
    assert.equal(format.hoverText(20, 200, 500, 2000), 'wins: 20 (10.00%) \u2022 share: 25.00 %');
});

test('the values of the count axis: at the grid lines, or at powers of ten on log', () => {
    const COUNTS = [
        [0, '0'],
        [0.4, '0.4'],
        [5.6, '5.6'],
        [266.4, '266'],
        [9876, '9,876'],
        [12345, '12.3k'],
        [123456, '123k'],
        [999999, '1M'],
        [1200000, '1.2M'],
        [1234567, '1.23M'],
        [4294967295, '4.29B'],
    ];
    for (const [count, text] of COUNTS) assert.equal(format.formatAxisCount(count), text);
    const AXIS_SHARES = [
        [0.088123, '8.8%'],
        [0.5, '50%'],
        [0.000834, '0.083%'],
        [0.000001, '<0.001%'],
        [0, '0%'],
    ];
    for (const [share, text] of AXIS_SHARES) assert.equal(format.formatAxisShare(share), text);

    const log = (maxCount) => (count) => Math.log(count / 0.5) / Math.log(maxCount / 0.5);
    const texts = (values) => values.map(({ text }) => text);
    // Linear: the six grid lines from the top, at fifths of the tallest count.
    const linear = format.countAxisValues(1500000, false, false, 3000000, log(1500000));
    assert.deepEqual(texts(linear), ['1.5M', '1.2M', '900k', '600k', '300k', '0']);
    assert.deepEqual(linear.map(({ at }) => at), [0, 0.2, 0.4, 0.6, 0.8, 1]);
    assert.deepEqual(
        texts(format.countAxisValues(88123, false, true, 1000000, log(88123))),
        ['8.8%', '7%', '5.3%', '3.5%', '1.8%', '0%'],
    );
    // Log: counts at 1, 10, 100 ...; shares at 100 %, 10 %, 1 % ... of a count of 1 or more.
    const counts = format.countAxisValues(88123, true, false, 1000000, log(88123));
    assert.deepEqual(texts(counts), ['1', '10', '100', '1,000', '10k']);
    counts.forEach(({ at }, i) => assertClose(at, 1 - log(88123)(10 ** i), `10^${i}`, 1e-12));
    assert.deepEqual(
        texts(format.countAxisValues(88123, true, true, 10000000, log(88123))),
        ['0.1%', '0.01%', '0.001%', '10\u207b\u2074%', '10\u207b\u2075%'],
    );
    // Nothing counted, or no rounds to take shares of: no values.
    assert.deepEqual(format.countAxisValues(0, false, false, 0, log(1)), []);
    assert.deepEqual(format.countAxisValues(5, true, true, 0, log(5)), []);
});

test('the figures in words first, symbols after, singular and plural', () => {
    const fit = (fields) => ({
        rounds: 1000000,
        mean: 20.001,
        sd: 4.2436,
        theoryMean: 20,
        theorySd: Math.sqrt(18),
        tvDistance: 0.00196,
        chiSquare: 41.6,
        df: 37,
        pValue: 0.2773,
        ...fields,
    });
    const FITS = [
        [
            fit({}),
            "In 1,000,000 rounds, the simulated mean, 20.001, is 0.001 from the theory's " +
                'n\u00b7p = 20; the spread (standard deviation), 4.244, is 0.001 from the ' +
                "theory's \u221a(n\u00b7p\u00b7(1\u2212p)) = 4.243; 0.20 % of the rounds would " +
                'need another number of wins to match the theory (total variation distance ' +
                '0.002); a test of the fit (chi-square 41.6, 37 degrees of freedom) finds nothing ' +
                'unusual: p = 0.28.',
        ],
        [
            fit({ df: 1, pValue: 0.0123 }),
            /\(chi-square 41\.6, 1 degree of freedom\) finds a difference that chance alone makes rarely: p = 0\.012\.$/,
        ],
        [
            fit({ pValue: 0.00002 }),
            /finds a difference that chance alone almost never makes: p < 0\.0001\.$/,
        ],
        // One round has no spread, and is too short for a test.
        [
            fit({ rounds: 1, mean: 2, sd: 0, theoryMean: 1, theorySd: 0.5, tvDistance: 0.75, df: 0, pValue: NaN }),
            "In 1 round, the simulated mean, 2, is 1 from the theory's n\u00b7p = 1; 75.00 % of " +
                'the rounds would need another number of wins to match the theory (total ' +
                'variation distance 0.75); a test of the fit (chi-square) needs more rounds: ' +
                'enough for two groups of win counts that each expect 5 rounds.',
        ],
        [
            fit({ theorySd: 0, sd: 0, mean: 0, theoryMean: 0, tvDistance: 0, df: 0, pValue: NaN }),
            /; no test of the fit: in theory every round has the same number of wins\.$/,
        ],
        [fit({ rounds: 0 }), 'No rounds yet.'],
    ];
    for (const [figures, expected] of FITS) {
        const text = format.theoryFitTexts(figures).join(' ');
        if (typeof expected === 'string') assert.equal(text, expected);
        else assert.match(text, expected);
    }

    const range = (fields) =>
        format.rangeFigureTexts({
            from: 15,
            to: 25,
            rounds: 1000000,
            inRange: 829000,
            share: 0.829,
            low: 0.82826,
            high: 0.82974,
            exact: 0.8291,
            exactLog: Math.log(0.8291),
            ...fields,
        }).join(' ');
    assert.equal(
        range({}),
        'Rounds with 15 to 25 wins: 829,000 of 1,000,000 rounds, that is 82.90 %; the true ' +
            'chance lies between 82.83 % and 82.97 % (95 % interval, Wilson); the theory\'s exact ' +
            'chance (binomial) is 82.91 %.',
    );
    assert.match(
        range({ from: 1, to: 1, rounds: 1, inRange: 0, share: 0, low: 0, high: 0.79 }),
        /^Rounds with 1 win: 0 of 1 round, that is 0 %; the true chance lies between 0 % and 79\.00 % /,
    );

    assert.equal(
        format.stoppedWords(123780000, 300000000),
        'Stopped after 123,780,000 of 300,000,000 rounds: the chart and the table show the ' +
            'rounds done.',
    );
    assert.match(format.stoppedWords(0, 1), /^Stopped after 0 of 1 round: /);
    assert.deepEqual(
        [format.countOf(1, 'win'), format.countOf(0, 'win'), format.countOf(2000, 'degree')],
        ['1 win', '0 wins', '2,000 degrees'],
    );
});

test('a draw rate typed: what runs use, and where the slider cannot show it', () => {
    const READ = [
        ['0.9', 0.9],
        ['1e-9', 1e-9],
        ['1', 1],
        ['0', 0],
        [' .5 ', 0.5],
        ['1.5', null],
        ['-0.1', null],
        ['', null],
        ['0x1', null],
        ['nan', null],
    ];
    for (const [text, rate] of READ) assert.equal(format.readDrawRate(text), rate, text);
    const NOTES = [
        ['0.9', '0.5', 'The slider ends at 0.5; runs use 0.9.'],
        ['1e-9', '0.01', 'The slider starts at 0.01; runs use 1e-9.'],
        ['0.333', '0.33', 'The slider shows 0.33; runs use 0.333.'],
        ['0.25', '0.25', 'Any value from 0 to 1.'],
        ['0.250', '0.25', 'Any value from 0 to 1.'],
        ['', '0.1', "Type a number from 0 to 1; until then runs use the slider's 0.1."],
    ];
    for (const [text, slider, note] of NOTES) {
        assert.equal(format.drawRateWords(text, slider, '0.01', '0.5'), note, text);
    }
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
    // Short texts, each kept on one line; the last is a sentence that may break anywhere.
    assert.deepEqual(format.theoryFitTexts(fit), [
        'In 10,350,000 rounds,',
        'the simulated mean,',
        '10,',
        "equals the theory's",
        'n\u00b7p = 10;',
        'the spread',
        '(standard deviation),',
        '2.236,',
        "equals the theory's",
        '\u221a(n\u00b7p\u00b7(1\u2212p)) = 2.236;',
        '0.012 % of the rounds',
        'would need another number',
        'of wins to match the theory',
        '(total variation distance',
        '0.0001);',
        'a test of the fit',
        '(chi-square 7.13,',
        '8 degrees of freedom)',
        'finds nothing unusual: p = 0.52.',
    ]);
    // Where no test can be made, a sentence says why.
    const SENTENCES = [
        [{ df: 0, pValue: NaN }, 'a test of the fit (chi-square) needs more rounds: enough for '],
        [{ df: 0, pValue: NaN, theorySd: 0 }, 'no test of the fit: in theory every round has '],
    ];
    for (const [change, start] of SENTENCES) {
        const last = format.theoryFitTexts({ ...fit, ...change }).at(-1);
        assert.ok(last.startsWith(start) && last.endsWith('.'), last);
    }
    // A chance below the smallest double keeps its size, from its logarithm.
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
            'Rounds with 30 to 40 wins:',
            '600 of 1,000 rounds,',
            'that is 60.00 %;',
            'the true chance lies between',
            '56.93 % and 62.99 %',
            '(95 % interval, Wilson);',
            "the theory's exact chance",
            '(binomial) is less than 0.001 %',
            '(about 1 in 1 \u00d7 10\u00b9\u2070\u2070\u2070).',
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
    // With shares on the count axis, shares in plain percent.
    assert.deepEqual(format.bucketRows([0, 1, 99999], 2, 100000, true), [
        ['1', '50.00', 1, '0.0010 %'],
        ['2', '100.00', 99999, '100.00 %'],
    ]);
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
