// Texts that the page shows: pure functions of numbers and texts, with no access to the page.

/** value with `digits` decimals and its whole part grouped in threes by commas. */
function groupDigits(value, digits = 0) {
    if (!Number.isFinite(value)) return 'n/a';
    const [whole, fraction] = Math.abs(value).toFixed(digits).split('.');
    const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    const sign = value < 0 && Number(Math.abs(value).toFixed(digits)) !== 0 ? '-' : '';
    return `${sign}${grouped}${fraction === undefined ? '' : `.${fraction}`}`;
}

/** A fraction as a percentage with two decimals: 0.025 is "2.50%". */
function formatPercent(fraction) {
    return `${(fraction * 100).toFixed(2)}%`;
}

/** The win rate of `wins` among `players`, in percent with two decimals and no sign: "12.50". */
function rateText(wins, players) {
    return ((wins / players) * 100).toFixed(2);
}

/** The range value: the lowest and the highest win rate of a record, "2.50% / 21.00%". */
function rangeText(minWins, maxWins, players) {
    return `${formatPercent(minWins / players)} / ${formatPercent(maxWins / players)}`;
}

/** The elapsed value: milliseconds with one decimal, "152.3 ms". */
function elapsedText(elapsedMs) {
    return `${elapsedMs.toFixed(1)} ms`;
}

/** The progress value: a fraction done as a whole percentage, halves upwards, "42%". */
function progressText(progress) {
    return `${Math.round(progress * 100)}%`;
}

/**
 * The tooltip over the slot of `wins`, whose count is `rounds`; with a roundTotal, the slot's
 * share of those rounds instead of its count.
 */
function hoverText(wins, players, rounds, roundTotal = null) {
    const value =
        roundTotal === null ? `rounds: ${rounds}` : `share: ${formatShare(rounds / roundTotal)}`;
    return `wins: ${wins} (${rateText(wins, players)}%) • ${value}`;
}

// Tick labels never take more decimals than this.
const MAX_TICK_DECIMALS = 8;

/**
 * The six tick labels from axisMin to axisMax (percent). One decimal, as the axis has always had;
 * where that would make two labels read the same and the axis spans more than one win count
 * (`spread`), as few more decimals as tell every label from its neighbour. An axis of a single
 * win count keeps one decimal: its spread is only the padding around one bar.
 */
function tickLabels(axisMin, axisMax, spread) {
    const values = [];
    for (let i = 0; i <= 5; i += 1) values.push(axisMin + (i / 5) * (axisMax - axisMin));
    const write = (digits) => values.map((value) => `${value.toFixed(digits)}%`);
    let labels = write(1);
    const apart = (texts) => texts.every((text, i) => i === 0 || text !== texts[i - 1]);
    for (let digits = 2; spread && digits <= MAX_TICK_DECIMALS && !apart(labels); digits += 1) {
        labels = write(digits);
    }
    return labels;
}

/**
 * The table's rows as [wins, rate, rounds, share] texts: one row per two-decimal win rate,
 * ascending, with shares against roundTotal ("--" when it is not above 0), with two decimals, or
 * with `plainShares` as formatShare writes them. The rate rises with the win count, so the rows
 * come out in order in one pass, and win counts that share a two-decimal rate (above 10,000
 * players) are neighbours and merge into one row.
 */
function bucketRows(counts, totalPlayers, roundTotal, plainShares = false) {
    const rows = [];
    let key = null;
    let rounds = 0;
    let firstWins = 0;
    let lastWins = 0;
    const closeRow = () => {
        const wins = firstWins === lastWins ? `${firstWins}` : `${firstWins}-${lastWins}`;
        let share = '--';
        if (roundTotal > 0) {
            share = plainShares
                ? formatShare(rounds / roundTotal)
                : `${((rounds / roundTotal) * 100).toFixed(2)}%`;
        }
        rows.push([wins, key, rounds, share]);
    };
    for (let wins = 0; wins < counts.length; wins += 1) {
        const count = counts[wins];
        if (count === 0) continue;
        const rate = rateText(wins, totalPlayers);
        if (rate === key) {
            rounds += count;
            lastWins = wins;
            continue;
        }
        if (key !== null) closeRow();
        key = rate;
        rounds = count;
        firstWins = wins;
        lastWins = wins;
    }
    if (key !== null) closeRow();
    return rows;
}

const REJECTION_PREFIX = 'Failed to deserialize query string: ';
// What the server takes: a draw rate is clamped to 0..1, a player count and a round count are
// unsigned 32-bit, and at most 67,108,864 players fit in one histogram.
const REFUSED_FIELD = {
    draw_rate: 'The draw rate must be a number from 0 to 1.',
    total_players: 'Players must be a whole number from 1 to 67,108,864.',
    rounds: 'Rounds must be a whole number from 1 to 4,294,967,295.',
};
// The server's reason for a run that no wait would make fit.
const NEVER_FITS = 'needs more memory than the server gives its runs';

/** "in 2 seconds" from a retry-after value (seconds or an HTTP date), "shortly" without one. */
function retryWhen(retryAfter, now = Date.now()) {
    let seconds = NaN;
    if (/^\s*\d+\s*$/.test(retryAfter ?? '')) seconds = Number(retryAfter);
    else if (retryAfter) seconds = Math.ceil((Date.parse(retryAfter) - now) / 1000);
    if (!Number.isFinite(seconds)) return 'shortly';
    if (seconds <= 0) return 'now';
    return `in ${seconds} ${seconds === 1 ? 'second' : 'seconds'}`;
}

/**
 * A refused run in plain words: { plain, server }, where server is the server's own first line
 * (status, its one-line body and its retry-after header). A 400 names the field and the values
 * the server takes, whatever the parser's detail; a 503 says when to try again.
 */
function refusalMessage(status, reason, retryAfter = null) {
    const server = reason || `Status ${status}.`;
    let plain;
    if (status === 400) {
        const detail = reason.startsWith(REJECTION_PREFIX)
            ? reason.slice(REJECTION_PREFIX.length)
            : reason;
        const field = detail.slice(0, Math.max(0, detail.indexOf(':')));
        plain = REFUSED_FIELD[field] ?? 'The server could not read the settings of this run.';
    } else if (status === 503 && reason.includes(NEVER_FITS)) {
        plain = 'This run needs more memory than the server gives one run: try fewer players.';
    } else if (status === 503) {
        plain = `The server cannot take this run just now. Try again ${retryWhen(retryAfter)}.`;
    } else if (status === 403) {
        plain = 'The server refused this run: it takes runs only from its own page.';
    } else {
        plain = `The server refused this run (status ${status}).`;
    }
    return { plain, server };
}

const UNREACHABLE =
    'The server could not be reached: it may have stopped. Once it runs again, reload this ' +
    'page and accept its new certificate.';
const STREAM_ENDED = 'The stream ended before the run finished.';

// ---- Plain words for the figures, and the values of the count axis. ----

/** "1 round", "2 rounds", "1,000,000 rounds": a count, grouped, with its noun. */
function countOf(count, singular, plural = `${singular}s`) {
    return `${groupDigits(count)} ${count === 1 ? singular : plural}`;
}

/** value with at most `digits` decimals, grouped, and without trailing zeros: 20, 20.5, 4.243. */
function shortDecimals(value, digits) {
    const text = groupDigits(value, digits);
    return text.includes('.') ? text.replace(/\.?0+$/, '') : text;
}

// Shortened counts: the largest unit not above the value.
const COUNT_UNITS = [
    [1e9, 'B'],
    [1e6, 'M'],
    [1e3, 'k'],
];

/**
 * A count on the count axis: grouped digits below 10,000 (one decimal below 10, where the grid
 * line stands between two whole counts), above that three significant digits and k, M or B:
 * 9,876; 12.3k; 1.2M.
 */
function formatAxisCount(value) {
    if (!Number.isFinite(value) || value < 0) return '';
    if (value < 10) return shortDecimals(value, 1);
    if (value < 10000) return groupDigits(value);
    for (let i = 0; i < COUNT_UNITS.length; i += 1) {
        const [unit, suffix] = COUNT_UNITS[i];
        if (value < unit) continue;
        // 999,999 is 1M, not 1000k.
        const [up, upSuffix] = i > 0 ? COUNT_UNITS[i - 1] : [unit, suffix];
        const scaled = Number((value / unit).toPrecision(3));
        if (scaled >= 1000) return `${Number((value / up).toPrecision(3))}${upSuffix}`;
        return `${scaled}${suffix}`;
    }
    return groupDigits(value);
}

// Shares below this percentage are not written with digits.
const LEAST_PERCENT = 0.001;

/** A share on the count axis, in percent with two significant digits: 8.8%, 0.05%, <0.001%. */
function formatAxisShare(share) {
    if (!Number.isFinite(share) || share < 0) return '';
    const percent = share * 100;
    if (percent === 0) return '0%';
    if (percent < LEAST_PERCENT) return `<${LEAST_PERCENT}%`;
    return `${Number(percent.toPrecision(2))}%`;
}

/**
 * A share in plain percent: two decimals from 1 % up, two significant digits below, and "less
 * than 0.001 %" where two significant digits would need more decimals than that.
 */
function formatShare(share) {
    if (!Number.isFinite(share) || share < 0) return 'n/a';
    const percent = share * 100;
    if (percent === 0) return '0 %';
    if (percent >= 1) return `${groupDigits(percent, 2)} %`;
    if (percent < LEAST_PERCENT) return `less than ${LEAST_PERCENT} %`;
    return `${percent.toPrecision(2)} %`;
}

const SUPERSCRIPT = {
    '-': '\u207b',
    0: '\u2070',
    1: '\u00b9',
    2: '\u00b2',
    3: '\u00b3',
    4: '\u2074',
    5: '\u2075',
    6: '\u2076',
    7: '\u2077',
    8: '\u2078',
    9: '\u2079',
};

/** 10^power percent on the count axis: 100%, 0.1%, 0.001%, then 10^-4 %. */
function formatAxisPower(power) {
    if (power >= -3) return `${Number((10 ** power).toPrecision(1))}%`;
    return `10${superscriptDigits(power)}%`;
}

function superscriptDigits(number) {
    return [...String(number)].map((c) => SUPERSCRIPT[c]).join('');
}

/**
 * e^logValue, a number above 1, to two significant digits: grouped up to a trillion, then as
 * 2.4 x 10^21 (from its logarithm, so that it may lie beyond the largest double).
 */
function formatLargeFromLog(logValue) {
    const log10 = logValue / Math.LN10;
    if (log10 < 12) return groupDigits(Number(Math.exp(logValue).toPrecision(2)));
    let power = Math.floor(log10);
    let mantissa = Number((10 ** (log10 - power)).toFixed(1));
    if (mantissa >= 10) {
        mantissa /= 10;
        power += 1;
    }
    return `${mantissa} \u00d7 10${superscriptDigits(power)}`;
}

/**
 * A probability in plain words: as formatShare, and below 0.001 % also how rare it is, "less than
 * 0.001 % (about 1 in 2.4 x 10^21)". `log` (natural) stands in for a probability below the
 * smallest double.
 */
function formatChanceWords(probability, log = Math.log(probability)) {
    if (!Number.isFinite(probability) || probability < 0) return 'n/a';
    if (probability === 0 && log === -Infinity) return '0 %';
    if (probability * 100 >= LEAST_PERCENT) return formatShare(probability);
    return `less than ${LEAST_PERCENT} % (about 1 in ${formatLargeFromLog(-log)})`;
}

/** A p-value in plain digits: two decimals, two significant digits below 0.1, then a bound. */
function formatPWords(value) {
    if (!Number.isFinite(value)) return 'n/a';
    if (value >= 0.1) return `p = ${value.toFixed(2)}`;
    if (value >= 0.0001) return `p = ${value.toPrecision(2)}`;
    return 'p < 0.0001';
}

/** What a p-value of the fit's test says, in words. */
function fitVerdict(pValue) {
    if (pValue >= 0.05) return 'finds nothing unusual';
    if (pValue >= 0.001) return 'finds a difference that chance alone makes rarely';
    return 'finds a difference that chance alone almost never makes';
}

/** "is 0.001 from", or "equals" where the two agree to the digits shown. */
function distanceWords(value, reference, digits) {
    const gap = shortDecimals(Math.abs(value - reference), digits);
    return gap === '0' ? 'equals' : `is ${gap} from`;
}

/**
 * How a histogram fits the theory (the figures of binomialFit), as texts that must not break:
 * each figure in words first, its symbol after. A run of one round has no spread, and a run too
 * short or too narrow for the chi-square test says why there is none.
 */
function theoryFitTexts(fit) {
    const { rounds, mean, sd, theoryMean, theorySd, tvDistance, chiSquare, df, pValue } = fit;
    if (!(rounds > 0)) return ['No rounds yet.'];
    const texts = [
        `In ${countOf(rounds, 'round')},`,
        'the simulated mean,',
        `${shortDecimals(mean, 3)},`,
        `${distanceWords(mean, theoryMean, 3)} the theory's`,
        `n\u00b7p = ${shortDecimals(theoryMean, 3)};`,
    ];
    if (rounds > 1) {
        texts.push(
            'the spread',
            '(standard deviation),',
            `${shortDecimals(sd, 3)},`,
            `${distanceWords(sd, theorySd, 3)} the theory's`,
            `\u221a(n\u00b7p\u00b7(1\u2212p)) = ${shortDecimals(theorySd, 3)};`,
        );
    }
    texts.push(
        `${formatShare(tvDistance)} of the rounds`,
        'would need another number',
        'of wins to match the theory',
        '(total variation distance',
        `${shortDecimals(tvDistance, 4)});`,
    );
    // The last text is a sentence of its own, which may break anywhere.
    if (df > 0 && Number.isFinite(pValue)) {
        texts.push(
            'a test of the fit',
            `(chi-square ${shortDecimals(chiSquare, 2)},`,
            `${countOf(df, 'degree')} of freedom)`,
            `${fitVerdict(pValue)}: ${formatPWords(pValue)}.`,
        );
    } else if (theorySd === 0) {
        texts.push('no test of the fit: in theory every round has the same number of wins.');
    } else {
        texts.push(
            'a test of the fit (chi-square) needs more rounds: enough for two groups of win ' +
                'counts that each expect 5 rounds.',
        );
    }
    return texts;
}

/** "Rounds with 15 to 25 wins", "Rounds with 1 win". */
function winsWords(from, to) {
    if (from === to) return `Rounds with ${countOf(from, 'win')}:`;
    return `Rounds with ${groupDigits(from)} to ${groupDigits(to)} wins:`;
}

/**
 * The range's figures (see rangeShare and the exact probability) in words, as short texts that
 * must not break: how many rounds, their share, the interval of the share and the theory's exact
 * chance.
 */
function rangeFigureTexts({ from, to, rounds, inRange, share, low, high, exact, exactLog }) {
    // A chance too small for digits says how rare it is in a text of its own.
    const [chance, rarity] = formatChanceWords(exact, exactLog).split(' (');
    const texts = [
        winsWords(from, to),
        `${groupDigits(inRange)} of ${countOf(rounds, 'round')},`,
        `that is ${formatShare(share)};`,
        'the true chance lies between',
        `${formatShare(low)} and ${formatShare(high)}`,
        '(95 % interval, Wilson);',
        "the theory's exact chance",
        `(binomial) is ${chance}${rarity === undefined ? '.' : ''}`,
    ];
    if (rarity !== undefined) texts.push(`(${rarity}.`);
    return texts;
}

/** A stopped run's sentence: how many of the rounds asked for the picture holds. */
function stoppedWords(done, asked) {
    return (
        `Stopped after ${groupDigits(done)} of ${countOf(asked, 'round')}: ` +
        'the chart and the table show the rounds done.'
    );
}

/**
 * The note under the draw-rate field, for the field's text and the slider's value (which the
 * browser keeps inside the slider's range and on its steps): what the runs use, and where the
 * slider cannot show it.
 */
function drawRateWords(text, sliderValue, min, max) {
    const rate = readDrawRate(text);
    if (rate === null) {
        return `Type a number from 0 to 1; until then runs use the slider's ${sliderValue}.`;
    }
    if (rate === Number(sliderValue)) return 'Any value from 0 to 1.';
    if (rate > Number(max)) return `The slider ends at ${max}; runs use ${rate}.`;
    if (rate < Number(min)) return `The slider starts at ${min}; runs use ${rate}.`;
    return `The slider shows ${sliderValue}; runs use ${rate}.`;
}

// A number as a form field writes it (a valid floating-point number).
const DRAW_RATE_TEXT = /^(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/** The draw rate a text gives, a number from 0 to 1, or null for any other text. */
function readDrawRate(text) {
    const trimmed = String(text ?? '').trim();
    if (!DRAW_RATE_TEXT.test(trimmed)) return null;
    const rate = Number(trimmed);
    return rate >= 0 && rate <= 1 ? rate : null;
}

/**
 * The values of the count axis, each { text, at } with `at` its height from the plot's top as a
 * share of the plot's height. Linear: at the six grid lines, which stand at fifths of maxCount
 * (none while nothing is counted). Logarithmic: at the powers of ten from 1 to maxCount, or with
 * shares at the powers of ten of the share (100 %, 10 %, 1 % ...) that a count of 1 or more
 * reaches. `scale` maps a count to its bar's height share; `rounds` is what shares are of.
 */
function countAxisValues(maxCount, logScale, shares, rounds, scale) {
    if (!(maxCount > 0) || (shares && !(rounds > 0))) return [];
    const text = (count) => (shares ? formatAxisShare(count / rounds) : formatAxisCount(count));
    if (!logScale) {
        const values = [];
        for (let i = 0; i <= 5; i += 1) {
            values.push({ text: text((maxCount * (5 - i)) / 5), at: i / 5 });
        }
        return values;
    }
    const values = [];
    if (shares) {
        for (let power = 0; rounds * 10 ** power >= 1; power -= 1) {
            const count = rounds * 10 ** power;
            if (count > maxCount) continue;
            values.push({ text: formatAxisPower(power + 2), at: 1 - scale(count) });
        }
    } else {
        for (let count = 1; count <= maxCount; count *= 10) {
            values.push({ text: formatAxisCount(count), at: 1 - scale(count) });
        }
    }
    return values;
}
