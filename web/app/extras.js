// Beyond the plain run: the page's address, the theory panel, the range of wins and the downloads.

/**
 * Writes a run's parameters into the address, so that a reload or a shared link keeps them. The
 * address is only touched when it changes: each change is a call into the browser, which it
 * limits.
 */
function writeAddress(drawRate, players, rounds) {
    replaceAddress(viewQuery(runQuery(drawRate, players, rounds)));
}

// The run's keys of the address, which a change of what the chart shows keeps.
const RUN_KEYS = ['draw_rate', 'total_players', 'rounds'];

/**
 * Adds what the chart shows to the query of an address: the switches that are on (theory=1,
 * log_scale=1, axis=shares) and the range's fields that are not empty (wins_from, wins_to).
 */
function viewQuery(query) {
    if (showTheoryInput.checked) query.set('theory', '1');
    if (logScaleInput.checked) query.set('log_scale', '1');
    if (unitSharesInput.checked) query.set('axis', 'shares');
    const from = tailFromInput.value.trim();
    const to = tailToInput.value.trim();
    if (from !== '') query.set('wins_from', from);
    if (to !== '') query.set('wins_to', to);
    return query;
}

/** Writes what the chart shows into the address, beside the run's keys that it holds. */
function writeViewAddress() {
    const current = new URLSearchParams(window.location.search);
    const query = new URLSearchParams();
    for (const key of RUN_KEYS) {
        if (current.has(key)) query.set(key, current.get(key));
    }
    replaceAddress(viewQuery(query));
}

/** Puts query into the address, unless it holds it already. */
function replaceAddress(query) {
    const text = query.toString();
    const search = text === '' ? '' : `?${text}`;
    if (window.location.search === search) return;
    const address = `${window.location.pathname}${search}${window.location.hash}`;
    window.history.replaceState(window.history.state, '', address);
}

// A number as a form field writes it (a valid floating-point number).
const NUMBER_TEXT = /^-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * Fills the inputs from the address: draw_rate (exactly, into the draw rate's field, the slider
 * as near as it gets), total_players and rounds, the switches and the range's fields (see
 * viewQuery; a switch whose key is missing is off). A value its input would not take (not a
 * number, or a draw rate outside 0..1) is passed over, and the field keeps its default. Nothing
 * runs.
 */
function readAddress() {
    const params = new URLSearchParams(window.location.search);
    const rate = params.get('draw_rate');
    if (rate !== null && readDrawRate(rate) !== null) {
        drawRateExactInput.value = rate;
        drawRateInput.value = rate;
    }
    for (const [key, input] of [
        ['total_players', totalPlayersInput],
        ['rounds', roundsInput],
        ['wins_from', tailFromInput],
        ['wins_to', tailToInput],
    ]) {
        const text = params.get(key);
        if (text === null || !NUMBER_TEXT.test(text)) continue;
        input.value = text;
        if (input.value === '') input.value = input.defaultValue;
    }
    showTheoryInput.checked = params.get('theory') === '1';
    logScaleInput.checked = params.get('log_scale') === '1';
    unitSharesInput.checked = params.get('axis') === 'shares';
    unitCountsInput.checked = !unitSharesInput.checked;
}

/** The draw rate that runs use: the field's when it holds one from 0 to 1, else the slider's. */
function currentDrawRate() {
    return readDrawRate(drawRateExactInput.value) ?? Number(drawRateInput.value);
}

/** Says under the draw rate's field what runs use, and marks a field that holds no draw rate. */
function noteDrawRate() {
    const text = drawRateExactInput.value;
    const { min, max, value } = drawRateInput;
    drawRateNote.textContent = drawRateWords(text, value, min, max);
    drawRateExactInput.setAttribute('aria-invalid', String(readDrawRate(text) === null));
}

/** The draw rate typed: the slider follows as far as its range and its steps let it. */
function typeDrawRate() {
    const rate = readDrawRate(drawRateExactInput.value);
    if (rate !== null) drawRateInput.value = String(rate);
    syncDrawRate();
    noteDrawRate();
}

/** The slider moved: the field takes its value. */
function slideDrawRate() {
    drawRateExactInput.value = drawRateInput.value;
    noteDrawRate();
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

/** Writes how the histogram on show fits the theory into #theoryFit, while the overlay is on. */
function updateTheoryFit() {
    if (theoryKey.hidden === showTheoryInput.checked) theoryKey.hidden = !showTheoryInput.checked;
    if (!showTheoryInput.checked || !view.record || view.drawRate === null) {
        if (theoryFit.firstChild) theoryFit.replaceChildren();
        return;
    }
    const texts = theoryFitTexts(binomialFit(view.record.counts, view.players, view.drawRate));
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
    const range = view.range;
    if (!range || range.from > range.to || !view.record || view.drawRate === null) return null;
    const { record, players, drawRate } = view;
    const from = range.from;
    const to = Math.min(range.to, players);
    // The exact probability depends on n, p and the range only: worked out once for them.
    const key = `${players}|${drawRate}|${from}|${to}`;
    if (view.exact.key !== key) {
        view.exact = { key, log: binomialRangeLogProbability(players, drawRate, from, to) };
    }
    return {
        from,
        to,
        ...rangeShare(record.counts, from, to, roundsOf(record.counts)),
        exact: Math.exp(view.exact.log),
        exactLog: view.exact.log,
    };
}

/** Writes the range's figures into #tailFigures: none without a range or a histogram. */
function updateTailFigures() {
    if (view.range && view.range.from > view.range.to) {
        tailFigures.textContent = 'No win count lies in this range: its start is above its end.';
        return;
    }
    const figures = currentRangeFigures();
    if (figures) writeFigures(tailFigures, rangeFigureTexts(figures));
    else if (tailFigures.firstChild) tailFigures.replaceChildren();
}

/** Takes the range from the fields and shows it: on the chart and in its figures. */
function applyTailRange() {
    view.range = readTailRange();
    redraw();
    updateTailFigures();
    // A drag writes the address once, at its end: browsers limit how often it may change.
    if (view.dragFrom === null) writeViewAddress();
}

/** Puts the range from..to (either way round) into the fields and shows it. */
function setTailRange(from, to) {
    tailFromInput.value = String(Math.min(from, to));
    tailToInput.value = String(Math.max(from, to));
    applyTailRange();
}

function startRangeDrag(event) {
    if (!event.shiftKey || event.button !== 0) return;
    const index = winCountAt(event);
    if (index === null) return;
    event.preventDefault();
    view.dragFrom = index;
    setTailRange(index, index);
}

function moveRangeDrag(event) {
    if (view.dragFrom === null) return;
    const index = winCountAt(event, true);
    if (index !== null) setTailRange(view.dragFrom, index);
}

function endRangeDrag() {
    if (view.dragFrom === null) return;
    view.dragFrom = null;
    writeViewAddress();
}

function toggleLogScale() {
    redraw();
    writeViewAddress();
}

function toggleTheory() {
    redraw();
    updateTheoryFit();
    writeViewAddress();
}

/** Counts or shares: the count axis, the tooltip and the table follow. */
function toggleUnit() {
    redraw({ table: true });
    writeViewAddress();
}

/**
 * The name of a download of the histogram on show: quillmere-<players>x<rounds>-p<rate>, with the
 * rounds it holds (those done, for a run that stopped or is still under way).
 */
function downloadName(extension) {
    const rounds = roundsOf(view.record.counts);
    return `quillmere-${view.players}x${rounds}-p${view.drawRate}.${extension}`;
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
    if (!view.record) return;
    const { counts } = view.record;
    let csv = 'wins,win_rate_percent,rounds,share_percent\n';
    for (const [wins, rate, rounds, share] of bucketRows(counts, view.players, roundsOf(counts))) {
        csv += `${wins},${rate},${rounds},${share === '--' ? '' : share.slice(0, -1)}\n`;
    }
    saveFile(downloadName('csv'), new Blob([csv], { type: 'text/csv' }));
}

/**
 * The newest record on show, as the server sent it; with a range of wins picked, its figures
 * follow in one more field, `win_range`.
 */
function downloadJson() {
    if (!view.record) return;
    let text = view.text;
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
    if (!view.record) return;
    const name = downloadName('png');
    canvas.toBlob((blob) => saveFile(name, blob), 'image/png');
}
