// The binomial theory of the page (web/app/theory.js), on its own: probabilities, the fit of a
// histogram, the probability of a range of wins and the share of the rounds in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertClose, choose, loadPart } from './load.mjs';

const {
    binomialFit,
    binomialPmf,
    binomialRangeLogProbability,
    binomialRangeProbability,
    chiSquarePValue,
    rangeShare,
    wilsonInterval,
} = loadPart('theory');

test('binomial probabilities against known values', () => {
    const CASES = [
        // n = 10, p = 0.5: C(10, k) / 1024.
        ...[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((k) => [
            10,
            0.5,
            k,
            Number(choose(10, k)) / 1024,
            1e-12,
        ]),
        // The mode of n = 200, p = 0.1.
        [200, 0.1, 20, Number(choose(200, 20)) * 0.1 ** 20 * 0.9 ** 180, 1e-10],
        // Certain outcomes and impossible ones.
        [7, 0, 0, 1, 0],
        [7, 0, 1, 0, 0],
        [7, 1, 7, 1, 0],
        [7, 0.3, 8, 0, 0],
    ];
    for (const [n, p, k, expected, relative] of CASES) {
        assertClose(binomialPmf(n, p, k), expected, `P(${k}; ${n}, ${p})`, relative * expected);
    }

    // The largest population: within the normal approximation's own error, 1e-4.
    const n = 67108864;
    const sd = Math.sqrt(n * 0.25);
    for (const z of [0, 1, -2, 3]) {
        const k = n / 2 + Math.round(z * sd);
        const normal = Math.exp(-(((k - n / 2) / sd) ** 2) / 2) / (sd * Math.sqrt(2 * Math.PI));
        assertClose(binomialPmf(n, 0.5, k) / normal, 1, `z = ${z}`, 1e-4);
    }
    // The upper tail of chi-square: exp(-x / 2) for 2 degrees of freedom, and exp(-x / 2)
    // (1 + x / 2) for 4.
    const TAILS = [
        [3, 2, Math.exp(-1.5)],
        [100, 2, Math.exp(-50)],
        [0.5, 4, Math.exp(-0.25) * 1.25],
        [30, 4, Math.exp(-15) * 16],
    ];
    for (const [x, df, expected] of TAILS) {
        assertClose(chiSquarePValue(x, df) / expected, 1, `chi-square ${x} on ${df}`, 1e-10);
    }
});

test('fit figures for histograms whose answer is known', () => {
    const CASES = [
        {
            name: 'exactly as expected',
            counts: [25, 50, 25],
            n: 2,
            rounds: 100,
            mean: 1,
            sd: Math.sqrt(50 / 99),
            theoryMean: 1,
            theorySd: Math.sqrt(0.5),
            tvDistance: 0,
            chiSquare: 0,
            df: 2,
            pValue: 1,
        },
        {
            name: 'all at the ends',
            counts: [50, 0, 50],
            n: 2,
            rounds: 100,
            mean: 1,
            sd: Math.sqrt(100 / 99),
            theoryMean: 1,
            theorySd: Math.sqrt(0.5),
            tvDistance: 0.5,
            chiSquare: 100,
            df: 2,
            pValue: Math.exp(-50),
        },
        // 64 rounds of 10 players expect C(10, k) / 16 rounds: bins 0-3, 4, 5, 6 and 7-10 (the
        // last short bin joins the one before), expecting 11, 13.125, 15.75, 13.125 and 11.
        {
            name: 'pooled bins',
            counts: [0, 0, 4, 7, 13, 16, 13, 8, 3],
            n: 10,
            rounds: 64,
            mean: 319 / 64,
            theoryMean: 5,
            theorySd: Math.sqrt(2.5),
            chiSquare: 0.125 ** 2 / 13.125 + 0.25 ** 2 / 15.75 + 0.125 ** 2 / 13.125,
            df: 4,
        },
    ];
    for (const { name, counts, n, ...expected } of CASES) {
        const fit = binomialFit(counts, n, 0.5);
        for (const [key, value] of Object.entries(expected)) {
            const tolerance = key === 'pValue' ? value * 1e-9 : 1e-9;
            assertClose(fit[key], value, `${name}: ${key}`, tolerance);
        }
    }
    const pooled = binomialFit([0, 0, 4, 7, 13, 16, 13, 8, 3], 10, 0.5);
    const x = pooled.chiSquare;
    assertClose(pooled.pValue, Math.exp(-x / 2) * (1 + x / 2), 'pooled p-value', 1e-12);
    // TV: half the sum of |share - probability| over every win count.
    let tv = 0;
    [0, 0, 4, 7, 13, 16, 13, 8, 3, 0, 0].forEach((count, k) => {
        tv += Math.abs(count / 64 - Number(choose(10, k)) / 1024);
    });
    assertClose(pooled.tvDistance, tv / 2, 'pooled total variation', 1e-12);

    // No rounds: nothing to compare, and no test.
    const empty = binomialFit([0], 10, 0.5);
    assert.equal(empty.rounds, 0);
    assert.ok([empty.mean, empty.tvDistance, empty.pValue].every(Number.isNaN));
});

test('the probability of a range of wins', () => {
    // P(15 <= K <= 25) for n = 200, p = 0.1, exactly: C(200, k) 9^(200 - k) / 10^200.
    let numerator = 0n;
    for (let k = 15; k <= 25; k += 1) numerator += choose(200, k) * 9n ** BigInt(200 - k);
    const symmetric = Number((numerator * 10n ** 20n) / 10n ** 200n) / 1e20;
    const CASES = [
        // [n, p, from, to, probability, relative tolerance]
        [10, 0.5, 8, 10, 56 / 1024, 1e-12],
        [10, 0.5, 8, Infinity, 56 / 1024, 1e-12],
        [10, 0.5, 0, 10, 1, 1e-12],
        [10, 0.5, 5, 5, 252 / 1024, 1e-12],
        [200, 0.1, 15, 25, symmetric, 1e-10],
        [7, 0, 0, 3, 1, 0],
        [7, 0, 1, 3, 0, 0],
        [7, 0.3, 5, 4, 0, 0],
        [7, 0.3, 8, 9, 0, 0],
    ];
    for (const [n, p, from, to, expected, relative] of CASES) {
        const got = binomialRangeProbability(n, p, from, to);
        assertClose(got, expected, `P(${from}..${to}; ${n}, ${p})`, relative * expected);
    }

    // Far tails of the largest population, P(K >= mean + z sd), against the normal
    // approximation with its continuity correction, in logs: z = 40 is far below the smallest
    // double. The normal tail Q(x) for x >= 3, as ln Q(x): the continued fraction of Laplace.
    const logNormalTail = (x) => {
        let fraction = x;
        for (let k = 200; k >= 1; k -= 1) fraction = x + k / fraction;
        return (-x * x) / 2 - 0.5 * Math.log(2 * Math.PI) - Math.log(fraction);
    };
    const n = 67108864;
    const sd = 4096;
    for (const z of [5, 10, 40]) {
        const got = binomialRangeLogProbability(n, 0.5, n / 2 + z * sd, n);
        // The binomial's tail departs from the normal's by about z^4 / (12 n) in log.
        const tolerance = z === 40 ? 0.01 : 1e-4;
        assertClose(got, logNormalTail(z - 0.5 / sd), `ln P(K >= mean + ${z} sd)`, tolerance);
    }
    assert.equal(binomialRangeProbability(n, 0.5, n / 2 + 40 * sd, n), 0, 'too small for a double');
});

test("the share of a range of wins and Wilson's interval", () => {
    // Wilson's interval: closed forms at 0 and all successes, and the middle.
    const z2 = 1.959963984540054 ** 2;
    const WILSON = [
        [0, 10, 0, z2 / (10 + z2)],
        [10, 10, 10 / (10 + z2), 1],
        [5, 10, 0.2365931, 0.7634069],
        [600, 1000, 0.5693094, 0.6299252],
    ];
    for (const [successes, trials, low, high] of WILSON) {
        const [gotLow, gotHigh] = wilsonInterval(successes, trials);
        assertClose(gotLow, low, `${successes} of ${trials}: low`, 1e-7);
        assertClose(gotHigh, high, `${successes} of ${trials}: high`, 1e-7);
    }
    assert.ok(wilsonInterval(0, 0).every(Number.isNaN), 'no trials, no interval');

    // [counts, from, to, rounds in range]: the range is clipped to the histogram.
    const counts = [200, 0, 54, 60, 54, 0, 32];
    const CASES = [
        [2, 4, 168],
        [2, Infinity, 200],
        [-3, 0, 200],
        [0, 6, 400],
        [7, 9, 0],
        [4, 3, 0],
    ];
    for (const [from, to, inRange] of CASES) {
        const [low, high] = wilsonInterval(inRange, 400);
        const expected = { rounds: 400, inRange, share: inRange / 400, low, high };
        assert.deepEqual(rangeShare(counts, from, to), expected, `${from}..${to}`);
        const given = rangeShare(counts, from, to, 400);
        assert.deepEqual(given, expected, `${from}..${to}, the rounds given`);
    }
    const none = rangeShare([0, 0], 0, 1);
    assert.equal(none.inRange, 0);
    assert.ok([none.share, none.low, none.high].every(Number.isNaN), 'no rounds: no share');
});
