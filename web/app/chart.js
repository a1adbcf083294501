// The chart: the canvas's size, the empty state and the histogram with its range, its overlay
// and its axes. Drawing is a function of its arguments and of the one view that chartView builds.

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

const LABEL_FONT = "12px 'Space Grotesk', sans-serif";
const EMPTY_STATE_FONT = "16px 'Space Grotesk', sans-serif";
// Space kept between two texts on the horizontal axis, and between a text and the canvas edge.
const LABEL_GAP = 4;
const EDGE_GAP = 1;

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

const EMPTY_STATE_TEXT = 'Run a simulation to see the histogram.';
// The distance between two lines of the empty state's text.
const EMPTY_STATE_LINE = 22;

/** The idle canvas: its sentence on one line where it fits, else broken between words. */
function drawEmptyState() {
    const rect = canvas.getBoundingClientRect();
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = palette.bg;
    ctx.fillRect(0, 0, rect.width, rect.height);
    ctx.fillStyle = palette.muted;
    ctx.font = EMPTY_STATE_FONT;
    const room = rect.width - 24 - EDGE_GAP;
    const lines = [];
    for (const word of EMPTY_STATE_TEXT.split(' ')) {
        const joined = lines.length > 0 ? `${lines.at(-1)} ${word}` : word;
        if (lines.length > 0 && ctx.measureText(joined).width <= room) {
            lines[lines.length - 1] = joined;
        } else {
            lines.push(word);
        }
    }
    lines.forEach((line, i) => ctx.fillText(line, 24, 48 + i * EMPTY_STATE_LINE));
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
function drawTheory(counts, players, drawRate, geometry, scale) {
    const { minWins, maxWins, barWidth, maxCount, chartHeight } = geometry;
    const rounds = roundsOf(counts);
    if (rounds === 0 || maxCount === 0) return;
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

/** Light diagonal stripes, laid over the bars of a range so that they differ by more than hue. */
function rangeStripes() {
    if (view.stripes) return view.stripes;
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
    view.stripes = ctx.createPattern(tile, 'repeat');
    return view.stripes;
}

/**
 * What the chart shows beside its counts, read from the view and the switches here and nowhere
 * else: the range of wins picked (or null), whether the count axis is logarithmic, and the draw
 * rate of the theory overlay (null while the overlay is off or before the first run).
 */
function chartView() {
    return {
        range: view.range,
        logScale: logScaleInput.checked,
        theoryRate: showTheoryInput.checked ? view.drawRate : null,
        shares: unitSharesInput.checked,
    };
}

// The label font's measures of the texts of the count axis, which a run repeats in every frame.
const LABEL_METRICS = new Map();
const LABEL_METRICS_KEPT = 256;

/** ctx.measureText(text) in the label font (which ctx.font must be), measured once. */
function labelMetrics(text) {
    let metrics = LABEL_METRICS.get(text);
    if (!metrics) {
        if (LABEL_METRICS.size >= LABEL_METRICS_KEPT) LABEL_METRICS.clear();
        metrics = ctx.measureText(text);
        LABEL_METRICS.set(text, metrics);
    }
    return metrics;
}

/**
 * Writes the values of the count axis (see countAxisValues) right-aligned in the plot's left
 * margin, each centred on its grid line. A value that would touch the axis title, or a value
 * already written, is left out. Assumes ctx.font is the label font.
 */
function drawCountAxis(values, chartHeight, title) {
    const metrics = labelMetrics(title);
    // The title reads upwards from (18, middle): its glyphs stand left of x = 18.
    const middle = padding.top + chartHeight / 2;
    const titleBox = {
        left: 18 - metrics.actualBoundingBoxAscent,
        right: 18 + metrics.actualBoundingBoxDescent,
        top: middle - metrics.width,
        bottom: middle,
    };
    const right = padding.left - LABEL_GAP;
    ctx.save();
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    const kept = [];
    for (const { text, at } of values) {
        const y = padding.top + at * chartHeight;
        const box = labelMetrics(text);
        const top = y - box.actualBoundingBoxAscent;
        const bottom = y + box.actualBoundingBoxDescent;
        const left = right - box.width;
        const clearOfTitle =
            left >= titleBox.right + LABEL_GAP ||
            bottom + LABEL_GAP <= titleBox.top ||
            top >= titleBox.bottom + LABEL_GAP;
        const clearOfKept = kept.every(
            (other) => bottom + LABEL_GAP <= other.top || top >= other.bottom + LABEL_GAP,
        );
        if (!clearOfTitle || !clearOfKept || left < EDGE_GAP) continue;
        ctx.fillText(text, right, y);
        kept.push({ top, bottom });
    }
    ctx.restore();
}

/**
 * Paints counts (entry k = rounds with k wins) from the first non-empty win count to the end of
 * the array, with the bar of highlightIndex in the accent colour, and records the geometry that
 * hover and redraws work from. What else it shows comes from `look` (chartView): a range of
 * wins gets a band behind it and striped bars of its own colour, the count axis is logarithmic
 * with logScale, and the binomial expectation is drawn over the bars with a theoryRate. With
 * none of these, the picture is the plain histogram.
 */
function drawHistogram(counts, totalPlayers, highlightIndex = null, look = chartView()) {
    const rect = canvas.getBoundingClientRect();
    const width = rect.width;
    const height = rect.height;
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = palette.bg;
    ctx.fillRect(0, 0, width, height);

    const geometry = plotGeometry(counts, width, height);
    const { chartWidth, chartHeight, maxCount, minWins, maxWins, barWidth } = geometry;
    const scale = countScale(maxCount, look.logScale);
    const rounds = roundsOf(counts);
    const axisValues = countAxisValues(maxCount, look.logScale, look.shares, rounds, scale);

    // The grid at fifths of the height; on the log axis at the powers of ten and the floor.
    const gridAt = [];
    if (look.logScale && axisValues.length > 0) gridAt.push(...axisValues.map(({ at }) => at), 1);
    else for (let i = 0; i <= 5; i += 1) gridAt.push(i / 5);
    ctx.strokeStyle = palette.grid;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const at of gridAt) {
        const y = padding.top + chartHeight * at;
        ctx.moveTo(padding.left, y);
        ctx.lineTo(width - padding.right, y);
    }
    ctx.stroke();

    const range = look.range;
    const shown = range && {
        from: Math.max(range.from, minWins),
        to: Math.min(range.to, maxWins),
    };
    if (shown && shown.from <= shown.to) {
        ctx.fillStyle = palette.rangeBand;
        ctx.fillRect(
            slotLeft(geometry, shown.from),
            padding.top,
            (shown.to - shown.from + 1) * barWidth,
            chartHeight,
        );
    }

    // Each bar is its own fillRect: a canvas drawn in software fills rectangles many times faster
    // than one path of them. A bar never gets thinner than a device pixel: one that thin starts
    // on a pixel's edge, so that it shows in its full colour.
    const ratio = window.devicePixelRatio || 1;
    const thin = barWidth * 0.92 * ratio < 1;
    const bar = (i) => {
        const barHeight = scale(counts[i]) * chartHeight;
        const x = slotLeft(geometry, i);
        const top = padding.top + chartHeight - barHeight;
        if (thin) ctx.fillRect(Math.floor(x * ratio) / ratio, top, 1 / ratio, barHeight);
        else ctx.fillRect(x, top, barWidth * 0.92, barHeight);
    };
    const inRange = (i) => range !== null && i >= range.from && i <= range.to;
    let highlighted = false;
    let ranged = false;
    ctx.fillStyle = palette.bar;
    for (let i = minWins; i <= maxWins; i += 1) {
        if (!counts[i]) continue;
        if (i === highlightIndex) highlighted = true;
        else if (inRange(i)) ranged = true;
        else bar(i);
    }
    if (ranged) {
        for (const fill of [palette.range, rangeStripes()]) {
            ctx.fillStyle = fill;
            for (let i = shown.from; i <= shown.to; i += 1) {
                if (counts[i] && i !== highlightIndex) bar(i);
            }
        }
    }
    if (highlighted) {
        ctx.fillStyle = palette.accent;
        bar(highlightIndex);
    }

    if (look.theoryRate !== null) {
        drawTheory(counts, totalPlayers, look.theoryRate, geometry, scale);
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

    const countTitle = look.logScale ? 'Rounds (log)' : 'Rounds';
    drawCountAxis(axisValues, chartHeight, countTitle);
    ctx.save();
    ctx.translate(18, padding.top + chartHeight / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText(countTitle, 0, 0);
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
 * Draws the histogram on show again after what it shows changed (a switch, the range, the
 * pointer, the window's size), with the bar of view.barHighlight in the accent colour. With
 * `table`, the table is rebuilt too: its shares against the rounds drawn, the row of hoverIndex
 * marked.
 */
function redraw({ table = false } = {}) {
    if (!lastHistogram) return;
    const { counts, totalPlayers } = lastHistogram;
    drawHistogram(counts, totalPlayers, view.barHighlight);
    if (table) renderTable(counts, totalPlayers, null, hoverIndex);
}
