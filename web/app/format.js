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

/** The tooltip over the slot of `wins`, whose count is `rounds`. */
function hoverText(wins, players, rounds) {
    return `wins: ${wins} (${rateText(wins, players)}%) • rounds: ${rounds}`;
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
 * ascending, with shares against roundTotal ("--" when it is not above 0). The rate rises with the
 * win count, so the rows come out in order in one pass, and win counts that share a two-decimal
 * rate (above 10,000 players) are neighbours and merge into one row.
 */
function bucketRows(counts, totalPlayers, roundTotal) {
    const rows = [];
    let key = null;
    let rounds = 0;
    let firstWins = 0;
    let lastWins = 0;
    const closeRow = () => {
        const wins = firstWins === lastWins ? `${firstWins}` : `${firstWins}-${lastWins}`;
        const share = roundTotal > 0 ? `${((rounds / roundTotal) * 100).toFixed(2)}%` : '--';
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

/**
 * A probability as a percentage: two decimals from 1 % up, three significant digits below, and
 * an exponent below 0.001 %. `log` (natural) stands in for a probability below the smallest
 * double.
 */
function formatChance(probability, log = Math.log(probability)) {
    if (!Number.isFinite(probability) || probability < 0) return 'n/a';
    if (probability === 0 && log === -Infinity) return '0%';
    const percent = probability * 100;
    if (percent >= 1) return `${percent.toFixed(2)}%`;
    if (percent >= 0.001) return `${percent.toPrecision(3)}%`;
    if (percent > 0) return `${percent.toExponential(2)}%`;
    const log10 = log / Math.LN10 + 2;
    const exponent = Math.floor(log10);
    return `${(10 ** (log10 - exponent)).toFixed(2)}e${exponent}%`;
}

function formatPValue(value) {
    if (!Number.isFinite(value)) return 'n/a';
    return value !== 0 && value < 0.0001 ? value.toExponential(2) : value.toFixed(4);
}

/** The range's figures as texts that must not break. */
function rangeFigureTexts(figures) {
    const { from, to, rounds, inRange, share, low, high, exact, exactLog } = figures;
    return [
        `${groupDigits(from)} to ${groupDigits(to)} wins:`,
        `${groupDigits(inRange)} of ${groupDigits(rounds)} rounds,`,
        `${formatChance(share)}`,
        `(95% interval ${formatChance(low)} to ${formatChance(high)});`,
        `exact binomial ${formatChance(exact, exactLog)}`,
    ];
}

/**
 * How the fit reads, as texts that must not break: the rounds, mean and sd beside the theory's,
 * the total variation, and the chi-square test, or a sentence where no test can be made.
 */
function theoryFitTexts(fit) {
    const texts = [
        `${groupDigits(fit.rounds)} rounds:`,
        `mean ${groupDigits(fit.mean, 3)}`,
        `(n\u00b7p ${groupDigits(fit.theoryMean, 3)}),`,
        `sd ${groupDigits(fit.sd, 3)}`,
        `(\u221a(n\u00b7p\u00b7(1\u2212p)) ${groupDigits(fit.theorySd, 3)});`,
        `total variation ${groupDigits(fit.tvDistance, 4)};`,
    ];
    if (fit.df > 0 && Number.isFinite(fit.pValue)) {
        texts.push(
            `\u03c7\u00b2 ${groupDigits(fit.chiSquare, 2)} on ${groupDigits(fit.df)} df,`,
            `p = ${formatPValue(fit.pValue)}`,
        );
    } else if (fit.theorySd === 0) {
        texts.push('no \u03c7\u00b2 test: in theory every round has the same number of wins.');
    } else {
        texts.push(
            'no \u03c7\u00b2 test yet: it needs more rounds, enough for two groups of win ' +
                'counts that each expect 5 rounds.',
        );
    }
    return texts;
}
