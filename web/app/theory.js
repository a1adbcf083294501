// The binomial theory: pure functions of numbers, with no access to the page.

const HALF_LOG_TWO_PI = 0.5 * Math.log(2 * Math.PI);

/** ln Gamma(x) for x > 0: Stirling's series, after shifting small arguments up to 10. */
function logGamma(x) {
    let shift = 0;
    while (x < 10) {
        shift += Math.log(x);
        x += 1;
    }
    const inverse = 1 / x;
    const inverse2 = inverse * inverse;
    const series =
        inverse *
        (1 / 12 -
            inverse2 * (1 / 360 - inverse2 * (1 / 1260 - inverse2 * (1 / 1680 - inverse2 / 1188))));
    return (x - 0.5) * Math.log(x) - x + HALF_LOG_TWO_PI + series - shift;
}

/** ln P(K = k) for K ~ Binomial(n, p); -Infinity where the probability is 0. */
function binomialLogPmf(n, p, k) {
    if (k < 0 || k > n) return -Infinity;
    if (p <= 0) return k === 0 ? 0 : -Infinity;
    if (p >= 1) return k === n ? 0 : -Infinity;
    const logChoose = logGamma(n + 1) - logGamma(k + 1) - logGamma(n - k + 1);
    return logChoose + k * Math.log(p) + (n - k) * Math.log1p(-p);
}

/** P(K = k) for K ~ Binomial(n, p). */
function binomialPmf(n, p, k) {
    return Math.exp(binomialLogPmf(n, p, k));
}

/**
 * Q(a, x) = Gamma(a, x) / Gamma(a), the upper regularised incomplete gamma function: a series below
 * a + 1, a continued fraction (modified Lentz) above.
 */
function upperGammaQ(a, x) {
    if (x <= 0) return 1;
    const logPrefix = a * Math.log(x) - x - logGamma(a);
    if (x < a + 1) {
        let term = 1 / a;
        let sum = term;
        for (let n = 1; n < 10000 && Math.abs(term) > Math.abs(sum) * 1e-16; n += 1) {
            term *= x / (a + n);
            sum += term;
        }
        return Math.max(0, 1 - sum * Math.exp(logPrefix));
    }
    const tiny = 1e-300;
    let b = x + 1 - a;
    let c = 1 / tiny;
    let d = 1 / b;
    let fraction = d;
    for (let i = 1; i < 10000; i += 1) {
        const an = -i * (i - a);
        b += 2;
        d = an * d + b;
        if (Math.abs(d) < tiny) d = tiny;
        c = b + an / c;
        if (Math.abs(c) < tiny) c = tiny;
        d = 1 / d;
        const delta = d * c;
        fraction *= delta;
        if (Math.abs(delta - 1) < 1e-16) break;
    }
    return Math.exp(logPrefix) * fraction;
}

/** The chi-square distribution's upper tail: P(X >= statistic) with df degrees of freedom. */
function chiSquarePValue(statistic, df) {
    return upperGammaQ(df / 2, statistic / 2);
}

// Expected rounds a chi-square bin must reach before it is closed.
const MIN_EXPECTED_PER_BIN = 5;

/**
 * How a histogram (entry k = rounds with k wins among n players) fits Binomial(n, p): rounds,
 * the simulated mean and sample standard deviation, the theory's n p and sqrt(n p (1 - p)), the
 * total variation distance between the simulated shares and the probabilities, and Pearson's
 * chi-square with bins pooled from the left until each expects at least 5 rounds (a short last
 * bin joins the one before), its degrees of freedom (bins - 1) and p-value. Win counts far out
 * in the tails, whose probabilities add up to less than about 1e-30, are pooled into the outer
 * bins without being visited one by one.
 */
function binomialFit(counts, n, p) {
    let rounds = 0;
    let sum = 0;
    for (let k = 0; k < counts.length; k += 1) {
        rounds += counts[k];
        sum += k * counts[k];
    }
    const mean = rounds > 0 ? sum / rounds : NaN;
    let squares = 0;
    for (let k = 0; k < counts.length; k += 1) {
        if (counts[k]) squares += counts[k] * (k - mean) * (k - mean);
    }
    const sd = rounds > 1 ? Math.sqrt(squares / (rounds - 1)) : 0;
    const theoryMean = n * p;
    const theorySd = Math.sqrt(n * p * (1 - p));

    // The window visited: every observed win count and 12 standard deviations either side.
    const reach = 12 * theorySd + 10;
    const from = Math.max(0, Math.min(Math.floor(theoryMean - reach), counts.length - 1));
    const to = Math.min(n, Math.max(Math.ceil(theoryMean + reach), counts.length - 1));
    let below = 0;
    for (let k = 0; k < from; k += 1) below += counts[k] || 0;

    let absolute = 0;
    let massSeen = 0;
    const bins = [];
    let binObserved = below;
    let binExpected = 0;
    for (let k = from; k <= to; k += 1) {
        const probability = binomialPmf(n, p, k);
        const observed = counts[k] || 0;
        massSeen += probability;
        if (rounds > 0) absolute += Math.abs(observed / rounds - probability);
        binObserved += observed;
        binExpected += rounds * probability;
        if (binExpected >= MIN_EXPECTED_PER_BIN) {
            bins.push([binObserved, binExpected]);
            binObserved = 0;
            binExpected = 0;
        }
    }
    // The mass outside the window: nothing was observed there (below it was counted above).
    const rest = Math.max(0, 1 - massSeen);
    absolute += rest + (rounds > 0 ? below / rounds : 0);
    binExpected += rounds * rest;
    if (bins.length > 0) {
        bins[bins.length - 1][0] += binObserved;
        bins[bins.length - 1][1] += binExpected;
    } else if (binExpected > 0) {
        bins.push([binObserved, binExpected]);
    }
    let chiSquare = 0;
    for (const [observed, expected] of bins) {
        chiSquare += ((observed - expected) * (observed - expected)) / expected;
    }
    const df = bins.length - 1;
    return {
        rounds,
        mean,
        sd,
        theoryMean,
        theorySd,
        tvDistance: rounds > 0 ? absolute / 2 : NaN,
        chiSquare,
        df,
        pValue: df > 0 ? chiSquarePValue(chiSquare, df) : NaN,
    };
}

/**
 * ln P(from <= K <= to) for K ~ Binomial(n, p), from <= to whole numbers (clipped to 0..n), or
 * -Infinity for an empty or impossible range. The terms are added in log space from the range's
 * largest one outwards, each from its neighbour by the ratio of successive probabilities, until
 * they fall below 1e-17 of the largest: so a range of the whole of n = 67,108,864 costs only the
 * few tens of thousands of terms that count, and a far tail keeps its digits where its
 * probability is far below the smallest double.
 */
function binomialRangeLogProbability(n, p, from, to) {
    const low = Math.max(0, from);
    const high = Math.min(n, to);
    if (low > high) return -Infinity;
    if (p <= 0) return low === 0 ? 0 : -Infinity;
    if (p >= 1) return high === n ? 0 : -Infinity;
    // The mode of the binomial, moved into the range: the terms fall away from it both ways.
    const mode = Math.min(high, Math.max(low, Math.floor((n + 1) * p)));
    const logPeak = binomialLogPmf(n, p, mode);
    const logOdds = Math.log(p) - Math.log1p(-p);
    const CUT = Math.log(1e-17);
    let sum = 1;
    let log = 0;
    for (let k = mode; k < high; k += 1) {
        // P(k + 1) / P(k) = (n - k) / (k + 1) * p / (1 - p)
        log += Math.log((n - k) / (k + 1)) + logOdds;
        if (log < CUT) break;
        sum += Math.exp(log);
    }
    log = 0;
    for (let k = mode; k > low; k -= 1) {
        // P(k - 1) / P(k) = k / (n - k + 1) * (1 - p) / p
        log += Math.log(k / (n - k + 1)) - logOdds;
        if (log < CUT) break;
        sum += Math.exp(log);
    }
    return logPeak + Math.log(sum);
}

/** P(from <= K <= to) for K ~ Binomial(n, p); 0 where it is below the smallest double. */
function binomialRangeProbability(n, p, from, to) {
    return Math.exp(binomialRangeLogProbability(n, p, from, to));
}

// The normal quantile of 0.975: a 95 % interval.
const Z_95 = 1.959963984540054;

/**
 * Wilson's score interval for a share of successes in trials, as [low, high]; [NaN, NaN] without
 * trials. Unlike share +- z sd it stays inside 0..1 and is sound for shares near 0 or 1.
 */
function wilsonInterval(successes, trials, z = Z_95) {
    if (!(trials > 0)) return [NaN, NaN];
    const share = successes / trials;
    const z2 = z * z;
    const scale = 1 + z2 / trials;
    const centre = (share + z2 / (2 * trials)) / scale;
    const half =
        (z / scale) * Math.sqrt((share * (1 - share)) / trials + z2 / (4 * trials * trials));
    return [Math.max(0, centre - half), Math.min(1, centre + half)];
}

/**
 * How many of the rounds of counts (entry k = rounds with k wins) had from..to wins (`to` may be
 * Infinity): { rounds, inRange, share, low, high }, with the 95 % Wilson interval of the share.
 * `rounds` is the sum of the counts, when the caller has it already.
 */
function rangeShare(counts, from, to, rounds = counts.reduce((sum, count) => sum + count, 0)) {
    let inRange = 0;
    for (let k = Math.max(from, 0); k <= Math.min(to, counts.length - 1); k += 1) {
        inRange += counts[k];
    }
    const [low, high] = wilsonInterval(inRange, rounds);
    return { rounds, inRange, share: rounds > 0 ? inRange / rounds : NaN, low, high };
}
