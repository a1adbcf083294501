// Runs a simulation over the event stream, draws its histogram on the canvas and lists its win
// rates in the table, with a hover highlight and tooltip. Classic script at the end of the page:
// every element it looks up already exists.
//
// Records can arrive far faster than a screen refreshes, and each one holds the whole histogram so
// far. The stream's message handler only keeps the newest record's text; the next animation frame
// parses and shows it (plot, table and summary together), so the page draws at most once a frame
// however fast records come. The record that ends a run is shown, and ends the run, as soon as it
// arrives.

const drawRateInput = document.getElementById('drawRate');
const drawRateValue = document.getElementById('drawRateValue');
const totalPlayersInput = document.getElementById('totalPlayers');
const roundsInput = document.getElementById('rounds');
const runButton = document.getElementById('runButton');
const stopButton = document.getElementById('stopButton');
const runMessage = document.getElementById('runMessage');
const progressNote = document.getElementById('progressNote');
const elapsedEl = document.getElementById('elapsed');
const rangeEl = document.getElementById('range');
const progressEl = document.getElementById('progress');
const canvas = document.getElementById('histogram');
const ctx = canvas.getContext('2d');
const tooltip = document.getElementById('tooltip');
const tableBody = document.getElementById('histBody');
const showTheoryInput = document.getElementById('showTheory');
const theoryFit = document.getElementById('theoryFit');
const downloadCsvButton = document.getElementById('downloadCsv');
const downloadJsonButton = document.getElementById('downloadJson');
const savePngButton = document.getElementById('savePng');
const theoryKey = document.getElementById('theoryKey');
const logScaleInput = document.getElementById('logScale');
const tailFromInput = document.getElementById('tailFrom');
const tailToInput = document.getElementById('tailTo');
const tailFigures = document.getElementById('tailFigures');

const palette = {
    ink: '#1b1b1b',
    muted: '#7a6f64',
    bar: '#2c6e63',
    accent: '#d6453d',
    grid: '#e6dacb',
    bg: '#fffaf3',
    // Dark enough for 3:1 against the bars as well as the background, on a casing of `bg`.
    theory: '#1f0533',
    // A range of wins: its bars, the stripes over them and the band behind them.
    range: '#2b4c8c',
    rangeStripe: 'rgba(255, 250, 243, 0.55)',
    rangeBand: 'rgba(43, 76, 140, 0.08)',
};

// Space around the plot area, in CSS pixels.
const padding = { top: 28, right: 24, bottom: 48, left: 56 };

const LABEL_FONT = "12px 'Space Grotesk', sans-serif";
const EMPTY_STATE_FONT = "16px 'Space Grotesk', sans-serif";
// Space kept between two texts on the horizontal axis, and between a text and the canvas edge.
const LABEL_GAP = 4;
const EDGE_GAP = 1;
// The tooltip's distance from the pointer, and from the edges of the window.
const TOOLTIP_OFFSET = 24;
const TOOLTIP_MARGIN = 4;
// Screen readers hear the progress of a run at most this often.
const ANNOUNCE_INTERVAL_MS = 1000;
// The record that ends a run, recognised without parsing the whole text.
const FINAL_RECORD = /"done"\s*:\s*true/;
// On the logarithmic count axis the plot's floor stands for half a round: a count of 1 has a bar.
const LOG_FLOOR = 0.5;

// The event source of the current or last run.
let currentSource = null;
let lastHistogram = null;
let hoverIndex = null;
// The run in progress: { source, players and rounds (as requested), url, pending (the newest
// record's text, not shown yet), received (whether any record came) }, or null when none streams.
let activeRun = null;
let frameRequest = 0;
let lastAnnounced = -Infinity;
// The draw rate of the histogram on show, for the theory overlay; null before the first run.
let shownDrawRate = null;
// The newest record shown, { text, record, players }, for the downloads; null while none is.
let shownRecord = null;
// The range of wins picked, { from, to } (whole numbers; `to` may be Infinity, and a range whose
// from is above its to holds nothing), or null.
let tailRange = null;
// A shift-drag across the chart: the win count where it started, or null.
let dragFrom = null;
// The exact probability of the last range asked for, kept while n, p and the range stay.
let exactCache = { key: '', log: -Infinity };

// ---- The binomial theory: pure functions of numbers, with no access to the page. ----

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
 * A count's bar height as a share of the plot's height, for a plot whose tallest bar is
 * maxCount: count / maxCount, or on the logarithmic axis, which runs from LOG_FLOOR at the floor
 * to maxCount at the top, log(count / LOG_FLOOR) / log(maxCount / LOG_FLOOR). Counts of 0 (and
 * expectations below the floor) get no height.
 */
function countScale(maxCount, logScale) {
    if (!logScale) return (count) => count / maxCount;
    const span = Math.log(Math.max(maxCount, 1) / LOG_FLOOR);
    return (count) => (count > LOG_FLOOR ? Math.log(count / LOG_FLOOR) / span : 0);
}

// ---- Texts that the page shows: pure functions of numbers and texts. ----

/** value with `digits` decimals and its whole part grouped in threes by commas. */
function groupDigits(value, digits = 0) {
    if (!Number.isFinite(value)) return 'n/a';
    const [whole, fraction] = Math.abs(value).toFixed(digits).split('.');
    const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    const sign = value < 0 && Number(Math.abs(value).toFixed(digits)) !== 0 ? '-' : '';
    return `${sign}${grouped}${fraction === undefined ? '' : `.${fraction}`}`;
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

/**
 * How many of the rounds of counts (entry k = rounds with k wins) had from..to wins (`to` may be
 * Infinity): { rounds, inRange, share, low, high }, with the 95 % Wilson interval of the share.
 */
function rangeShare(counts, from, to) {
    let rounds = 0;
    for (let k = 0; k < counts.length; k += 1) rounds += counts[k];
    let inRange = 0;
    for (let k = Math.max(from, 0); k <= Math.min(to, counts.length - 1); k += 1) {
        inRange += counts[k];
    }
    const [low, high] = wilsonInterval(inRange, rounds);
    return { rounds, inRange, share: rounds > 0 ? inRange / rounds : NaN, low, high };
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

// ---- The page. ----

/** Sizes the backing store to the displayed size times the pixel ratio; drawing stays in CSS px. */
function resizeCanvas() {
    const rect = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.floor(rect.width * ratio);
    canvas.height = Math.floor(rect.height * ratio);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.scale(ratio, ratio);
}

/** Whether the backing store already matches the displayed size. */
function canvasFitsBox() {
    const rect = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    return (
        canvas.width === Math.floor(rect.width * ratio) &&
        canvas.height === Math.floor(rect.height * ratio)
    );
}

function formatPercent(fraction) {
    return `${(fraction * 100).toFixed(2)}%`;
}

function drawEmptyState() {
    const rect = canvas.getBoundingClientRect();
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = palette.bg;
    ctx.fillRect(0, 0, rect.width, rect.height);
    ctx.fillStyle = palette.muted;
    ctx.font = EMPTY_STATE_FONT;
    ctx.fillText('Run a simulation to see the histogram.', 24, 48);
}

/**
 * The tick labels that fit, as [text, x] in drawing order. A label never runs past the right
 * edge; one that would touch a label already kept or the axis title is left out, the two outer
 * labels taking precedence over the inner ones. Assumes ctx.font is the label font.
 */
function fitTickLabels(texts, width, chartWidth, titleBox) {
    const boxes = texts.map((text, i) => {
        const textWidth = ctx.measureText(text).width;
        const x = Math.min(padding.left + (chartWidth * i) / 5 - 12, width - textWidth - EDGE_GAP);
        return { text, x, right: x + textWidth };
    });
    const apart = (a, b) => a.right + LABEL_GAP <= b.x || b.right + LABEL_GAP <= a.x;
    const kept = [];
    for (const i of [0, 5, 1, 4, 2, 3]) {
        const box = boxes[i];
        if (apart(box, titleBox) && kept.every((other) => apart(box, boxes[other]))) kept.push(i);
    }
    return kept.sort((a, b) => a - b).map((i) => [boxes[i].text, boxes[i].x]);
}

/**
 * Draws the binomial expectation for the rounds of counts over the drawn win counts: a line
 * through the expected round counts, with a diamond on each where the bars are wide enough to
 * tell them apart, each on a casing of the background colour that parts it from the bars. Heights
 * follow the bars' scale; points above the tallest bar are cut off at the top of the plot.
 */
function drawTheory(counts, players, drawRate, { minWins, maxWins, barWidth, maxCount, scale }) {
    let rounds = 0;
    for (const count of counts) rounds += count;
    if (rounds === 0 || maxCount === 0) return;
    const chartHeight = canvas.getBoundingClientRect().height - padding.top - padding.bottom;
    const points = [];
    for (let k = minWins; k <= maxWins; k += 1) {
        const expected = rounds * binomialPmf(players, drawRate, k);
        const y = padding.top + chartHeight - Math.min(scale(expected), 1) * chartHeight;
        points.push([padding.left + (k - minWins + 0.46) * barWidth, y]);
    }
    ctx.save();
    ctx.lineJoin = 'round';
    ctx.beginPath();
    points.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    ctx.strokeStyle = palette.bg;
    ctx.lineWidth = 4;
    ctx.stroke();
    ctx.strokeStyle = palette.theory;
    ctx.lineWidth = 2;
    ctx.stroke();
    if (barWidth >= 6) {
        const r = Math.min(4, barWidth / 3);
        ctx.beginPath();
        for (const [x, y] of points) {
            ctx.moveTo(x, y - r);
            ctx.lineTo(x + r, y);
            ctx.lineTo(x, y + r);
            ctx.lineTo(x - r, y);
            ctx.closePath();
        }
        ctx.strokeStyle = palette.bg;
        ctx.stroke();
        ctx.fillStyle = palette.theory;
        ctx.fill();
    }
    ctx.restore();
}

let stripes = null;
/** Light diagonal stripes, laid over the bars of a range so that they differ by more than hue. */
function rangeStripes() {
    if (stripes) return stripes;
    const tile = document.createElement('canvas');
    tile.width = 8;
    tile.height = 8;
    const pen = tile.getContext('2d');
    pen.strokeStyle = palette.rangeStripe;
    pen.lineWidth = 2;
    pen.beginPath();
    for (const offset of [-8, 0, 8]) {
        pen.moveTo(offset, 8);
        pen.lineTo(offset + 8, 0);
    }
    pen.stroke();
    stripes = ctx.createPattern(tile, 'repeat');
    return stripes;
}

/**
 * Paints counts (entry k = rounds with k wins) from the first non-empty win count to the end of
 * the array, with the bar of highlightIndex in the accent colour, and records the geometry that
 * hover and redraws work from. A range of wins, when one is picked, gets a band behind it and
 * striped bars of its own colour; the count axis is logarithmic while Log scale is on. With
 * neither, the picture is the plain histogram.
 */
function drawHistogram(counts, totalPlayers, highlightIndex = null) {
    const rect = canvas.getBoundingClientRect();
    const width = rect.width;
    const height = rect.height;
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = palette.bg;
    ctx.fillRect(0, 0, width, height);

    const chartWidth = width - padding.left - padding.right;
    const chartHeight = height - padding.top - padding.bottom;
    // A loop rather than Math.max(...counts): the array can be too long to spread.
    let maxCount = 0;
    let minWins = -1;
    for (let i = 0; i < counts.length; i += 1) {
        const count = counts[i];
        if (count > maxCount) maxCount = count;
        if (minWins < 0 && count > 0) minWins = i;
    }
    if (minWins < 0) minWins = 0;
    const maxWins = Math.max(counts.length - 1, minWins);

    ctx.strokeStyle = palette.grid;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let i = 0; i <= 5; i += 1) {
        const y = padding.top + (chartHeight * i) / 5;
        ctx.moveTo(padding.left, y);
        ctx.lineTo(width - padding.right, y);
    }
    ctx.stroke();

    const visibleRange = Math.max(maxWins - minWins + 1, 1);
    const barWidth = chartWidth / visibleRange;
    const range = tailRange;
    const shown = range && {
        from: Math.max(range.from, minWins),
        to: Math.min(range.to, maxWins),
    };
    if (shown && shown.from <= shown.to) {
        ctx.fillStyle = palette.rangeBand;
        ctx.fillRect(
            padding.left + (shown.from - minWins) * barWidth,
            padding.top,
            (shown.to - shown.from + 1) * barWidth,
            chartHeight,
        );
    }

    // All bars of a colour in one path and one fill. A bar never gets thinner than a device
    // pixel: one that thin starts on a pixel's edge, so that it shows in its full colour.
    const scale = countScale(maxCount, logScaleInput.checked);
    const ratio = window.devicePixelRatio || 1;
    const thin = barWidth * 0.92 * ratio < 1;
    const bar = (i) => {
        const barHeight = scale(counts[i]) * chartHeight;
        const x = padding.left + (i - minWins) * barWidth;
        const top = padding.top + chartHeight - barHeight;
        if (thin) ctx.rect(Math.floor(x * ratio) / ratio, top, 1 / ratio, barHeight);
        else ctx.rect(x, top, barWidth * 0.92, barHeight);
    };
    const inRange = (i) => range !== null && i >= range.from && i <= range.to;
    let highlighted = false;
    let ranged = false;
    ctx.beginPath();
    for (let i = minWins; i <= maxWins; i += 1) {
        if (!counts[i]) continue;
        if (i === highlightIndex) highlighted = true;
        else if (inRange(i)) ranged = true;
        else bar(i);
    }
    ctx.fillStyle = palette.bar;
    ctx.fill();
    if (ranged) {
        ctx.beginPath();
        for (let i = shown.from; i <= shown.to; i += 1) {
            if (counts[i] && i !== highlightIndex) bar(i);
        }
        ctx.fillStyle = palette.range;
        ctx.fill();
        ctx.fillStyle = rangeStripes();
        ctx.fill();
    }
    if (highlighted) {
        ctx.beginPath();
        bar(highlightIndex);
        ctx.fillStyle = palette.accent;
        ctx.fill();
    }

    if (showTheoryInput.checked && shownDrawRate !== null) {
        const geometry = { minWins, maxWins, barWidth, maxCount, scale };
        drawTheory(counts, totalPlayers, shownDrawRate, geometry);
    }

    // The labels span the padded rate range across the plot; the bars span the win counts.
    ctx.fillStyle = palette.ink;
    ctx.font = LABEL_FONT;
    const minRate = (minWins / totalPlayers) * 100;
    const maxRate = (maxWins / totalPlayers) * 100;
    const rateRange = Math.max(maxRate - minRate, 0.0001);
    const pad = rateRange * 0.05;
    const axisMin = Math.max(minRate - pad, 0);
    const axisMax = Math.min(maxRate + pad, 100);
    const labels = tickLabels(axisMin, axisMax, maxWins > minWins);
    const titleX = width / 2 - 24;
    const titleBox = { x: titleX, right: titleX + ctx.measureText('Win Rate').width };
    for (const [text, x] of fitTickLabels(labels, width, chartWidth, titleBox)) {
        ctx.fillText(text, x, height - 16);
    }

    ctx.save();
    ctx.translate(18, padding.top + chartHeight / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText(logScaleInput.checked ? 'Rounds (log)' : 'Rounds', 0, 0);
    ctx.restore();
    ctx.fillText('Win Rate', titleX, height - 8);

    lastHistogram = {
        counts,
        totalPlayers,
        padding,
        chartWidth,
        chartHeight,
        maxCount,
        barWidth,
        minWins,
    };
}

/**
 * The table's rows as [wins, rate, rounds, share] texts: one row per two-decimal win rate,
 * ascending. Shares are against totalRounds when it is a number, else against the sum of the
 * counts, "--" when that is 0. The rate rises with the win count, so the rows come out in order in
 * one pass, and win counts that share a two-decimal rate (above 10,000 players) are neighbours and
 * merge into one row.
 */
function bucketRows(counts, totalPlayers, totalRounds) {
    let roundTotal = totalRounds;
    if (typeof roundTotal !== 'number') {
        roundTotal = 0;
        for (const count of counts) roundTotal += count;
    }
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
        const rate = ((wins / totalPlayers) * 100).toFixed(2);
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

/** Rebuilds the table body in one assignment; the row of highlightIndex's rate is marked. */
function renderTable(counts, totalPlayers, totalRounds, highlightIndex = null) {
    if (!tableBody) return;
    const highlightKey =
        highlightIndex === null || highlightIndex === undefined
            ? null
            : ((highlightIndex / totalPlayers) * 100).toFixed(2);
    let html = '';
    for (const [wins, rate, rounds, share] of bucketRows(counts, totalPlayers, totalRounds)) {
        const rowClass = rate === highlightKey ? ' class="is-highlight"' : '';
        html +=
            `<tr${rowClass}><td>${wins}</td><td>${rate}</td>` +
            `<td>${rounds}</td><td>${share}</td></tr>`;
    }
    tableBody.innerHTML = html;
}

function hideTooltip() {
    tooltip.style.opacity = '0';
}

/**
 * Puts the tooltip beside the pointer (client coordinates), below and to the right of it, or
 * above or to the left where the window ends; where neither side has room it is kept inside the
 * window. The tooltip is placed against the chart card and the style sheet shifts it 12 px right
 * and down, so both are taken off.
 */
function placeTooltip(clientX, clientY) {
    const card = tooltip.parentElement.getBoundingClientRect();
    const viewWidth = document.documentElement.clientWidth;
    const viewHeight = document.documentElement.clientHeight;
    const { width, height } = tooltip.getBoundingClientRect();
    const fit = (pointer, size, limit) => {
        const after = pointer + TOOLTIP_OFFSET;
        const before = pointer - TOOLTIP_OFFSET - size;
        if (after + size <= limit - TOOLTIP_MARGIN) return after;
        if (before >= TOOLTIP_MARGIN) return before;
        const centred = Math.min(pointer - size / 2, limit - TOOLTIP_MARGIN - size);
        return Math.max(TOOLTIP_MARGIN, centred);
    };
    const left = fit(clientX, width, viewWidth);
    // Below or above the pointer, never over it: the bar under the pointer stays visible.
    let top = clientY + TOOLTIP_OFFSET;
    if (top + height > viewHeight - TOOLTIP_MARGIN && clientY - TOOLTIP_OFFSET - height >= 0) {
        top = clientY - TOOLTIP_OFFSET - height;
    }
    tooltip.style.left = `${left - card.left - 12}px`;
    tooltip.style.top = `${top - card.top - 12}px`;
}

function handleHover(event) {
    if (!lastHistogram) return;
    const rect = canvas.getBoundingClientRect();
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    const { counts, totalPlayers, chartWidth, chartHeight, barWidth, minWins } = lastHistogram;
    const plot = lastHistogram.padding;

    const inside =
        x >= plot.left &&
        x <= plot.left + chartWidth &&
        y >= plot.top &&
        y <= plot.top + chartHeight;
    if (!inside) {
        if (hoverIndex !== null) {
            hoverIndex = null;
            drawHistogram(counts, totalPlayers);
            renderTable(counts, totalPlayers, null);
        }
        hideTooltip();
        return;
    }

    // The bar drawn at this position; the gap right of a bar belongs to its slot.
    const index = minWins + Math.floor((x - plot.left) / barWidth);
    if (index < 0 || index >= counts.length) {
        hideTooltip();
        return;
    }
    if (index !== hoverIndex) {
        hoverIndex = index;
        drawHistogram(counts, totalPlayers, index);
        renderTable(counts, totalPlayers, null, index);
    }

    const winRate = ((index / totalPlayers) * 100).toFixed(2);
    tooltip.textContent = `wins: ${index} (${winRate}%) • rounds: ${counts[index]}`;
    placeTooltip(event.clientX, event.clientY);
    tooltip.style.opacity = '1';
}

// The server never sends anything else; a record that is not one is skipped, not drawn.
function isCompleteRecord(record) {
    return (
        record !== null &&
        typeof record === 'object' &&
        Array.isArray(record.counts) &&
        Number.isFinite(record.min_wins) &&
        Number.isFinite(record.max_wins) &&
        Number.isFinite(record.elapsed_ms) &&
        Number.isFinite(record.progress)
    );
}

/** The record in text, or null when it is not a complete record. */
function parseRecord(text) {
    let record;
    try {
        record = JSON.parse(text);
    } catch {
        return null;
    }
    return isCompleteRecord(record) ? record : null;
}

/** Tells screen readers the progress, at most once a second unless `now` is set. */
function announceProgress(text, now = false) {
    const time = performance.now();
    if (!now && time - lastAnnounced < ANNOUNCE_INTERVAL_MS) return;
    lastAnnounced = time;
    progressNote.textContent = `Progress: ${text}`;
}

/** Shows one record of a run: plot, summary values, table and the parameters in use. */
function showRecord(run, record, text) {
    const players = record.total_players ?? run.players;
    if (typeof record.draw_rate === 'number') shownDrawRate = record.draw_rate;
    shownRecord = { text, record, players };
    drawHistogram(record.counts, players);
    updateTheoryFit();
    updateTailFigures();
    for (const button of [downloadCsvButton, downloadJsonButton, savePngButton]) {
        button.disabled = false;
    }
    rangeEl.textContent =
        `${formatPercent(record.min_wins / players)} / ` +
        `${formatPercent(record.max_wins / players)}`;
    elapsedEl.textContent = `${record.elapsed_ms.toFixed(1)} ms`;
    progressEl.textContent = `${Math.round(record.progress * 100)}%`;
    renderTable(record.counts, players, record.total_rounds, hoverIndex);

    // The fields show what the server used, which may differ from what was typed.
    if (Number(totalPlayersInput.value) !== players) {
        totalPlayersInput.value = String(players);
    }
    const totalRounds = record.total_rounds;
    if (totalRounds !== undefined && totalRounds !== null && totalRounds !== 0) {
        if (Number(roundsInput.value) !== totalRounds) roundsInput.value = String(totalRounds);
    }
    writeAddress(shownDrawRate, players, totalRounds || run.rounds);

    if (record.done === true) {
        endRun(run, 'done');
    } else {
        announceProgress(progressEl.textContent);
    }
}

/** Shows the newest record not shown yet, if it is a complete one. */
function drawPending(run) {
    const text = run.pending;
    run.pending = null;
    if (text === null) return;
    const record = parseRecord(text);
    if (record) showRecord(run, record, text);
}

function onAnimationFrame() {
    frameRequest = 0;
    if (activeRun) drawPending(activeRun);
}

/**
 * The message handler: keeps the record's text for the next frame, replacing one that has not
 * been shown yet (records are cumulative, so nothing is lost). The final record is shown at once.
 */
function receiveRecord(run, text) {
    if (run !== activeRun) return;
    run.received = true;
    if (FINAL_RECORD.test(text)) {
        const record = parseRecord(text);
        if (record && record.done === true) {
            run.pending = null;
            showRecord(run, record, text);
            return;
        }
    }
    run.pending = text;
    if (!frameRequest) frameRequest = requestAnimationFrame(onAnimationFrame);
}

/**
 * The error handler: the source is closed at once, so the browser never reconnects by itself, and
 * the run ends in "error" with the newest record on show.
 */
function failRun(run) {
    run.source.close();
    if (run !== activeRun) return;
    endRun(run, 'error');
    explainFailure(run);
}

/**
 * Ends the run as `outcome` ("done", "error" or "stopped"): the newest record is shown, the source
 * closed, Stop disabled and Run enabled again, with the focus back on Run unless the user has
 * moved it elsewhere meanwhile.
 */
function endRun(run, outcome) {
    if (run !== activeRun) return;
    if (outcome !== 'done') drawPending(run);
    activeRun = null;
    if (frameRequest) {
        cancelAnimationFrame(frameRequest);
        frameRequest = 0;
    }
    run.source.close();
    progressEl.textContent = outcome;
    announceProgress(outcome, true);
    // A stopped run's shares are of the rounds it did, as in its downloads.
    if (outcome === 'stopped' && lastHistogram) {
        renderTable(lastHistogram.counts, lastHistogram.totalPlayers, null, hoverIndex);
    }
    const focused = document.activeElement;
    runButton.disabled = false;
    stopButton.disabled = true;
    if (!focused || focused === document.body || focused === runButton || focused === stopButton) {
        runButton.focus();
    }
}

function stopSimulation() {
    if (activeRun) endRun(activeRun, 'stopped');
}

/** Shows a message under the buttons: a plain sentence, and the server's own line under it. */
function showRunMessage({ plain, server = null }) {
    const parts = [plain];
    if (server) {
        const line = document.createElement('span');
        line.className = 'server-line';
        line.textContent = `Server: ${server}`;
        parts.push(' ', line);
    }
    runMessage.replaceChildren(...parts);
}

/** Whether the server answers at all: a look at the style sheet, without a body. */
async function serverReachable() {
    try {
        await fetch('styles.css', { method: 'HEAD', cache: 'no-store' });
        return true;
    } catch {
        return false;
    }
}

/**
 * Says why a run failed. An event source hides the answer to its request, so when no record came
 * through, the same address is asked once more to read the server's status and one-line reason
 * (a server that refused a run answers its repeat at once); an answer that is a stream after all
 * is cancelled at once. A stream that broke off is said to have ended at once, and then, if the
 * server cannot be reached any more, that it may have stopped.
 */
async function explainFailure(run) {
    const show = (message) => {
        if (activeRun === null && currentSource === run.source) showRunMessage(message);
    };
    if (run.received) {
        show({ plain: STREAM_ENDED });
        if (!(await serverReachable())) show({ plain: `${STREAM_ENDED} ${UNREACHABLE}` });
        return;
    }
    const controller = new AbortController();
    try {
        const response = await fetch(run.url, { cache: 'no-store', signal: controller.signal });
        if (response.ok) {
            controller.abort();
            show({ plain: STREAM_ENDED });
            return;
        }
        const retryAfter = response.headers.get('retry-after');
        const reason = (await response.text()).split('\n', 1)[0].trim();
        show(refusalMessage(response.status, reason, retryAfter));
    } catch {
        show({ plain: UNREACHABLE });
    }
}

function runSimulation() {
    if (activeRun) return;
    const drawRate = Number(drawRateInput.value);
    const totalPlayers = Math.max(1, Number(totalPlayersInput.value));
    const rounds = Math.max(1, Number(roundsInput.value));

    if (currentSource) currentSource.close();

    runButton.disabled = true;
    progressEl.textContent = '0%';
    elapsedEl.textContent = '-- ms';
    rangeEl.textContent = '-- % / -- %';
    runMessage.replaceChildren();
    progressNote.textContent = '';
    lastAnnounced = -Infinity;
    shownDrawRate = drawRate;
    shownRecord = null;
    theoryFit.replaceChildren();
    tailFigures.replaceChildren();
    for (const button of [downloadCsvButton, downloadJsonButton, savePngButton]) {
        button.disabled = true;
    }
    writeAddress(drawRate, totalPlayers, rounds);

    drawHistogram([0], totalPlayers);
    hoverIndex = null;
    hideTooltip();
    renderTable([0], totalPlayers, null);

    const query = new URLSearchParams();
    query.set('draw_rate', String(drawRate));
    query.set('total_players', String(totalPlayers));
    query.set('rounds', String(rounds));
    const url = `/api/simulate/stream?${query}`;
    const source = new EventSource(url);
    currentSource = source;
    const run = { source, players: totalPlayers, rounds, url, pending: null, received: false };
    activeRun = run;
    stopButton.disabled = false;
    // Run is off while the run streams: the keyboard's place is on Stop.
    stopButton.focus();
    source.onmessage = (event) => receiveRecord(run, event.data);
    source.onerror = () => failRun(run);
}

/**
 * Writes a run's parameters into the address, so that a reload or a shared link keeps them. The
 * address is only touched when it changes: each change is a call into the browser, which it
 * limits.
 */
function writeAddress(drawRate, players, rounds) {
    const query = new URLSearchParams();
    query.set('draw_rate', String(drawRate));
    query.set('total_players', String(players));
    query.set('rounds', String(rounds));
    if (window.location.search === `?${query}`) return;
    const address = `${window.location.pathname}?${query}${window.location.hash}`;
    window.history.replaceState(window.history.state, '', address);
}

// A number as a form field writes it (a valid floating-point number).
const NUMBER_TEXT = /^-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * Fills the inputs from the address's draw_rate, total_players and rounds. A value its input
 * would not take (not a number, or for the slider outside its range) is passed over, and the
 * field keeps its default. Nothing runs.
 */
function readAddress() {
    const params = new URLSearchParams(window.location.search);
    for (const [key, input] of [
        ['draw_rate', drawRateInput],
        ['total_players', totalPlayersInput],
        ['rounds', roundsInput],
    ]) {
        const text = params.get(key);
        if (text === null || !NUMBER_TEXT.test(text)) continue;
        const value = Number(text);
        if (input.type === 'range' && !(value >= Number(input.min) && value <= Number(input.max))) {
            continue;
        }
        input.value = text;
        if (input.value === '') input.value = input.defaultValue;
    }
}

function formatPValue(value) {
    if (!Number.isFinite(value)) return 'n/a';
    return value !== 0 && value < 0.0001 ? value.toExponential(2) : value.toFixed(4);
}

/**
 * Fills element with texts, each a span that the style sheet keeps on one line, separated by
 * spaces: lines break between them, never inside one.
 */
function writeFigures(element, texts) {
    const parts = [];
    texts.forEach((text, i) => {
        if (i > 0) parts.push(' ');
        const span = document.createElement('span');
        span.className = 'figure';
        span.textContent = text;
        parts.push(span);
    });
    element.replaceChildren(...parts);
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

/** Writes how the histogram on show fits the theory into #theoryFit, while the overlay is on. */
function updateTheoryFit() {
    theoryKey.hidden = !showTheoryInput.checked;
    if (!showTheoryInput.checked || !shownRecord || shownDrawRate === null) {
        theoryFit.replaceChildren();
        return;
    }
    const { record, players } = shownRecord;
    const texts = theoryFitTexts(binomialFit(record.counts, players, shownDrawRate));
    // The sentence at the end reads as one; the figures before it stay whole.
    const last = texts.at(-1);
    if (last.endsWith('.')) {
        writeFigures(theoryFit, texts.slice(0, -1));
        theoryFit.append(` ${last}`);
    } else {
        writeFigures(theoryFit, texts);
    }
}

/**
 * The range of wins in the two fields, { from, to }, or null while both are empty. An empty
 * "from" is 0 and an empty "to" is every player; fractions shrink the range to whole numbers.
 */
function readTailRange() {
    const fromText = tailFromInput.value.trim();
    const toText = tailToInput.value.trim();
    if (fromText === '' && toText === '') return null;
    const from = fromText === '' ? 0 : Math.max(0, Math.ceil(Number(fromText)));
    const to = toText === '' ? Infinity : Math.floor(Number(toText));
    if (!Number.isFinite(from) || Number.isNaN(to)) return null;
    return { from, to };
}

/**
 * The figures of the range picked, for the histogram on show: its share of the rounds and the
 * exact probability (see rangeFigureTexts), or null without a range or a histogram.
 */
function currentRangeFigures() {
    if (!tailRange || tailRange.from > tailRange.to || !shownRecord || shownDrawRate === null) {
        return null;
    }
    const { record, players } = shownRecord;
    const from = tailRange.from;
    const to = Math.min(tailRange.to, players);
    // The exact probability depends on n, p and the range only: worked out once for them.
    const key = `${players}|${shownDrawRate}|${from}|${to}`;
    if (exactCache.key !== key) {
        exactCache = { key, log: binomialRangeLogProbability(players, shownDrawRate, from, to) };
    }
    return {
        from,
        to,
        ...rangeShare(record.counts, from, to),
        exact: Math.exp(exactCache.log),
        exactLog: exactCache.log,
    };
}

/** Writes the range's figures into #tailFigures: none without a range or a histogram. */
function updateTailFigures() {
    if (tailRange && tailRange.from > tailRange.to) {
        tailFigures.textContent = 'No win count lies in this range: its start is above its end.';
        return;
    }
    const figures = currentRangeFigures();
    if (figures) writeFigures(tailFigures, rangeFigureTexts(figures));
    else tailFigures.replaceChildren();
}

/** Takes the range from the fields and shows it: on the chart and in its figures. */
function applyTailRange() {
    tailRange = readTailRange();
    if (lastHistogram) drawHistogram(lastHistogram.counts, lastHistogram.totalPlayers, hoverIndex);
    updateTailFigures();
}

/** Puts the range from..to (either way round) into the fields and shows it. */
function setTailRange(from, to) {
    tailFromInput.value = String(Math.min(from, to));
    tailToInput.value = String(Math.max(from, to));
    applyTailRange();
}

/**
 * The win count of the slot under the pointer, or null outside the plot. With `clamp`, a pointer
 * beyond the plot's sides counts as over its first or last slot.
 */
function winCountAt(event, clamp = false) {
    if (!lastHistogram) return null;
    const rect = canvas.getBoundingClientRect();
    const { chartWidth, barWidth, minWins, counts } = lastHistogram;
    let x = event.clientX - rect.left - padding.left;
    const y = event.clientY - rect.top;
    if (clamp) x = Math.min(Math.max(x, 0), chartWidth - 1e-9);
    const { chartHeight } = lastHistogram;
    const inside = x >= 0 && x <= chartWidth && y >= padding.top && y <= padding.top + chartHeight;
    if (!inside && !clamp) return null;
    const index = minWins + Math.floor(x / barWidth);
    return Math.min(Math.max(index, 0), counts.length - 1);
}

function startRangeDrag(event) {
    if (!event.shiftKey || event.button !== 0) return;
    const index = winCountAt(event);
    if (index === null) return;
    event.preventDefault();
    dragFrom = index;
    setTailRange(index, index);
}

function moveRangeDrag(event) {
    if (dragFrom === null) return;
    const index = winCountAt(event, true);
    if (index !== null) setTailRange(dragFrom, index);
}

function endRangeDrag() {
    dragFrom = null;
}

function toggleLogScale() {
    if (lastHistogram) drawHistogram(lastHistogram.counts, lastHistogram.totalPlayers, hoverIndex);
}

function toggleTheory() {
    if (lastHistogram) drawHistogram(lastHistogram.counts, lastHistogram.totalPlayers);
    updateTheoryFit();
}

/**
 * The name of a download of the histogram on show: quillmere-<players>x<rounds>-p<rate>, with the
 * rounds it holds (those done, for a run that stopped or is still under way).
 */
function downloadName(extension) {
    const { record, players } = shownRecord;
    const rounds = record.counts.reduce((sum, count) => sum + count, 0);
    return `quillmere-${players}x${rounds}-p${shownDrawRate}.${extension}`;
}

function saveFile(name, blob) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
}

/**
 * The table of the histogram on show as CSV: the numbers as the table shows them, with shares of
 * the rounds the file holds (which a finished run's table shows too).
 */
function downloadCsv() {
    if (!shownRecord) return;
    const { record, players } = shownRecord;
    let csv = 'wins,win_rate_percent,rounds,share_percent\n';
    for (const [wins, rate, rounds, share] of bucketRows(record.counts, players, null)) {
        csv += `${wins},${rate},${rounds},${share === '--' ? '' : share.slice(0, -1)}\n`;
    }
    saveFile(downloadName('csv'), new Blob([csv], { type: 'text/csv' }));
}

/**
 * The newest record on show, as the server sent it; with a range of wins picked, its figures
 * follow in one more field, `win_range`.
 */
function downloadJson() {
    if (!shownRecord) return;
    let text = shownRecord.text;
    const figures = currentRangeFigures();
    if (figures) {
        const extra = JSON.stringify({
            from: figures.from,
            to: figures.to,
            rounds: figures.rounds,
            rounds_in_range: figures.inRange,
            share: figures.share,
            share_low: figures.low,
            share_high: figures.high,
            probability: figures.exact,
            log10_probability: figures.exactLog / Math.LN10,
        });
        text = `${text.replace(/\}\s*$/, '')},"win_range":${extra}}`;
    }
    saveFile(downloadName('json'), new Blob([text], { type: 'application/json' }));
}

/** The canvas at its backing-store resolution. */
function savePng() {
    if (!shownRecord) return;
    const name = downloadName('png');
    canvas.toBlob((blob) => saveFile(name, blob), 'image/png');
}

function syncDrawRate() {
    drawRateValue.textContent = Number(drawRateInput.value).toFixed(2);
}

/** The players field as a number, 1 when it is empty or not a number. */
function playersFieldValue() {
    const players = Number.parseFloat(totalPlayersInput.value);
    return Number.isNaN(players) ? 1 : players;
}

function handleResize() {
    resizeCanvas();
    hideTooltip();
    if (lastHistogram) {
        // The row highlight survives a resize; the bar highlight and the tooltip do not.
        drawHistogram(lastHistogram.counts, lastHistogram.totalPlayers);
        renderTable(lastHistogram.counts, lastHistogram.totalPlayers, null, hoverIndex);
    } else {
        drawEmptyState();
        renderTable([0], playersFieldValue(), null);
    }
}

window.addEventListener('resize', handleResize);
// The canvas's box also changes without a window resize (a scroll bar comes or goes).
new ResizeObserver(() => {
    if (!canvasFitsBox()) handleResize();
}).observe(canvas);

runButton.addEventListener('click', runSimulation);
stopButton.addEventListener('click', stopSimulation);
document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && activeRun) {
        event.preventDefault();
        stopSimulation();
    }
});
// Enter in a field runs, as it would submit a form.
for (const input of [drawRateInput, totalPlayersInput, roundsInput]) {
    input.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' || event.isComposing) return;
        event.preventDefault();
        runSimulation();
    });
}
drawRateInput.addEventListener('input', syncDrawRate);
showTheoryInput.addEventListener('change', toggleTheory);
logScaleInput.addEventListener('change', toggleLogScale);
tailFromInput.addEventListener('input', applyTailRange);
tailToInput.addEventListener('input', applyTailRange);
canvas.addEventListener('mousedown', startRangeDrag);
window.addEventListener('mousemove', moveRangeDrag);
window.addEventListener('mouseup', endRangeDrag);
downloadCsvButton.addEventListener('click', downloadCsv);
downloadJsonButton.addEventListener('click', downloadJson);
savePngButton.addEventListener('click', savePng);
canvas.addEventListener('mousemove', handleHover);
canvas.addEventListener('mouseleave', () => {
    if (lastHistogram) {
        drawHistogram(lastHistogram.counts, lastHistogram.totalPlayers);
        renderTable(lastHistogram.counts, lastHistogram.totalPlayers, null);
    }
    hoverIndex = null;
    hideTooltip();
});

readAddress();
// A reload may bring back what the switches and range fields held.
tailRange = readTailRange();
theoryKey.hidden = !showTheoryInput.checked;
resizeCanvas();
syncDrawRate();
drawEmptyState();
renderTable([0], playersFieldValue(), null);
