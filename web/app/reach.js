// The page for every reader: the chart brought into view on narrow screens with a compact
// progress line, fingers on the chart and the table, the canvas's walk by the arrow keys, the
// result in words, the palettes of the dark scheme and of forced colours, a refused run that puts
// the last good one back, and a table rebuilt a few times a second while a run streams. The
// listeners are registered by setupReach, called once at start-up.

const chartCard = document.getElementById('histogram').parentElement;
const chartProgress = document.getElementById('chartProgress');
const resultSummaryEl = document.getElementById('resultSummary');
const chartNote = document.getElementById('chartNote');

const NARROW_SCREEN = window.matchMedia('(max-width: 900px)');
const REDUCED_MOTION = window.matchMedia('(prefers-reduced-motion: reduce)');
const COLOUR_SCHEMES = [
    window.matchMedia('(prefers-color-scheme: dark)'),
    window.matchMedia('(forced-colors: active)'),
];

// A finger held this long without sliding starts a range of wins; a slide of more than this many
// CSS px before then is a finger reading the bars.
const LONG_PRESS_MS = 500;
const SLIDE_TOLERANCE = 10;
// While a run streams, the table is rebuilt at most this often (the plot every frame).
const TABLE_INTERVAL_MS = 250;

// ---- Palettes: the canvas's colours follow the style sheet's scheme. ----

// The specified colours, which the light scheme keeps.
const LIGHT_PALETTE = { ...palette };
// Where the style sheet sets a colour of the canvas for a scheme of its own.
const PALETTE_PROPERTIES = {
    ink: '--plot-ink',
    muted: '--plot-muted',
    bar: '--plot-bar',
    accent: '--plot-accent',
    grid: '--plot-grid',
    bg: '--plot-bg',
    theory: '--plot-theory',
    range: '--plot-range',
    rangeStripe: '--plot-range-stripe',
    rangeBand: '--plot-range-band',
};

// Colours that the canvas lays over others on purpose; every other one is drawn opaque.
const TRANSLUCENT_KEYS = new Set(['rangeStripe', 'rangeBand']);

/** "rgba(r, g, b, a)" laid over the opaque "rgb(r, g, b)" under it, as an opaque colour. */
function overBackground(colour, background) {
    const [r, g, b, a = 1] = colour.match(/[\d.]+/g).map(Number);
    if (a >= 1) return colour;
    const under = background.match(/[\d.]+/g).map(Number);
    const mix = (top, bottom) => Math.round(top * a + bottom * (1 - a));
    return `rgb(${mix(r, under[0])}, ${mix(g, under[1])}, ${mix(b, under[2])})`;
}

/**
 * Fills palette from the style sheet: each colour it sets for the scheme in use (system colours
 * included, resolved by the page as it would draw them, and made opaque over the background
 * where a system colour is translucent), else the light scheme's.
 */
function readPalette() {
    const root = getComputedStyle(document.documentElement);
    const probe = document.createElement('span');
    // A colour read under forced colours must be the one asked for, not the forced one.
    probe.style.forcedColorAdjust = 'none';
    probe.hidden = true;
    document.body.append(probe);
    const resolved = {};
    for (const [key, property] of Object.entries(PALETTE_PROPERTIES)) {
        const value = root.getPropertyValue(property).trim();
        if (value === '') continue;
        probe.style.color = value;
        resolved[key] = getComputedStyle(probe).color;
    }
    probe.remove();
    palette.bg = resolved.bg ?? LIGHT_PALETTE.bg;
    for (const key of Object.keys(PALETTE_PROPERTIES)) {
        if (key === 'bg') continue;
        const value = resolved[key];
        if (value === undefined) palette[key] = LIGHT_PALETTE[key];
        else if (TRANSLUCENT_KEYS.has(key) || resolved.bg === undefined) palette[key] = value;
        else palette[key] = overBackground(value, resolved.bg);
    }
    view.stripes = null;
}

function schemeChanged() {
    readPalette();
    if (lastHistogram) redraw();
    else drawEmptyState();
}

// ---- The result in view, with its progress beside it. ----

/** Where the chart stands below the controls, brings its card into view. */
function bringChartIntoView() {
    if (!NARROW_SCREEN.matches) return;
    chartCard.scrollIntoView({
        block: 'nearest',
        behavior: REDUCED_MOTION.matches ? 'auto' : 'smooth',
    });
}

/** The compact line in the chart card: the progress and the elapsed time, once a run started. */
function updateChartProgress() {
    const progress = progressEl.textContent;
    setText(
        chartProgress,
        progress === 'idle' ? '' : `Progress ${progress} \u00b7 ${elapsedEl.textContent}`,
    );
}

/**
 * Marks the page as streaming (`on`) or not: the style sheet then spares the compositor the
 * grain's blending, which gives the same pixels.
 */
function markStreaming(on) {
    document.documentElement.toggleAttribute('data-streaming', on);
}

// ---- The table, a few times a second while a run streams. ----

const tableState = { builtAt: -Infinity, timer: 0, pending: null };

/**
 * The table of a record: for the last record of a run, kept for the run's end (announceResult);
 * otherwise kept, and built in a task of its own once TABLE_INTERVAL_MS has passed since the last
 * build (right after the frame that drew it, for a run's first record and for one after a quiet
 * spell), from the newest record kept by then. The row highlight is the one of that moment. A
 * frame thus never builds rows as well as drawing the plot.
 */
function scheduleTable(counts, players, totalRounds, final) {
    if (final) {
        cancelTable();
        tableState.pending = { counts, players, totalRounds };
        return;
    }
    tableState.pending = { counts, players, totalRounds };
    if (tableState.timer) return;
    const wait = TABLE_INTERVAL_MS - (performance.now() - tableState.builtAt);
    tableState.timer = setTimeout(tableTimer, Math.max(wait, 0));
}

/**
 * The table's own task while a run streams: it builds the table, then works out the style and
 * layout of the rows it added (reading the body's height), which the next frame, busy drawing,
 * would otherwise do on top of its own work. The frame is left to paint them.
 */
function tableTimer() {
    flushTable();
    void tableBody.offsetHeight;
}

function buildTable(counts, players, totalRounds) {
    tableState.builtAt = performance.now();
    renderTable(counts, players, totalRounds, hoverIndex);
    if (runState.active) updateSummary('running');
}

function flushTable() {
    tableState.timer = 0;
    const pending = tableState.pending;
    tableState.pending = null;
    if (pending) buildTable(pending.counts, pending.players, pending.totalRounds);
}

function cancelTable() {
    clearTimeout(tableState.timer);
    tableState.timer = 0;
    tableState.pending = null;
}

// ---- The result in words. ----

/** The canvas's description: the result on show in one sentence (see resultSummary). */
function updateSummary(state) {
    const { record, players, drawRate } = view;
    resultSummaryEl.textContent = record
        ? resultSummary(record.counts, players, drawRate, record.total_rounds ?? null, state)
        : '';
}

// ---- A run's start and end, as every reader needs them. ----

// What was on show when the current run started: put back if the server refuses the run.
let lastGood = null;

/** Before a run resets the display: keeps what it shows, and quiets the last announcement. */
function keepLastGood() {
    lastGood = {
        histogram: lastHistogram,
        record: view.record,
        text: view.text,
        players: view.players,
        drawRate: view.drawRate,
        elapsed: elapsedEl.textContent,
        range: rangeEl.textContent,
        table: tableBody.innerHTML,
        summary: resultSummaryEl.textContent,
    };
    cancelTable();
    // The new run's first record shows its table at once, however soon after the last build.
    tableState.builtAt = -Infinity;
    chartNote.textContent = '';
    resultSummaryEl.textContent = '';
}

/**
 * A run that ended before its first record (refused, or the server gone): the picture, table,
 * figures and downloads of the run before it come back. Its address was never written.
 */
function restoreLastGood() {
    const kept = lastGood;
    if (!kept) return;
    cancelTable();
    Object.assign(view, {
        record: kept.record,
        text: kept.text,
        players: kept.players,
        drawRate: kept.drawRate,
        barHighlight: null,
    });
    if (kept.histogram) {
        drawHistogram(kept.histogram.counts, kept.histogram.totalPlayers);
    } else {
        lastHistogram = null;
        drawEmptyState();
    }
    tableBody.innerHTML = kept.table;
    elapsedEl.textContent = kept.elapsed;
    rangeEl.textContent = kept.range;
    resultSummaryEl.textContent = kept.summary;
    updateTheoryFit();
    updateTailFigures();
    enableDownloads(view.record !== null);
}

/**
 * A run that showed records ended as `outcome`: the table kept for later is built now, and the
 * result is described and said once.
 */
function announceResult(outcome) {
    clearTimeout(tableState.timer);
    flushTable();
    updateSummary(outcome);
    chartNote.textContent = resultSummaryEl.textContent;
}

// ---- Tooltip placement, for the mouse, a finger and the keyboard. ----

/** The box of the bar of hoverIndex in window coordinates, or null where it has no bar. */
function hoveredBarBox(rect) {
    if (!lastHistogram || hoverIndex === null) return null;
    const { counts, chartHeight, maxCount, barWidth } = lastHistogram;
    if (!counts[hoverIndex]) return null;
    const height = countScale(maxCount, chartView().logScale)(counts[hoverIndex]) * chartHeight;
    const left = rect.left + slotLeft(lastHistogram, hoverIndex);
    const bottom = rect.top + padding.top + chartHeight;
    return { left, right: left + Math.max(barWidth * 0.92, 1), top: bottom - height, bottom };
}

// The vertical axis title's box against its origin (x 18, the plot's middle): it reads upwards
// from there, "Rounds (log)" at most about 70 px long in the label font.
const AXIS_TITLE_BOX = { left: -18, right: 8, up: 80, down: 4 };

/**
 * What the tooltip keeps off in the chart card, in window coordinates: the band under the plot
 * (the tick labels and the horizontal axis title), the vertical axis title, the values of the
 * count axis and, where it shows, the progress line above the plot.
 */
function axisBands(rect) {
    const chartHeight = lastHistogram?.chartHeight ?? 0;
    const plotBottom = rect.top + padding.top + chartHeight;
    const titleX = rect.left + 18;
    const titleY = rect.top + padding.top + chartHeight / 2;
    const bands = [
        { left: rect.left, right: rect.right, top: plotBottom, bottom: rect.bottom },
        {
            left: titleX + AXIS_TITLE_BOX.left,
            right: titleX + AXIS_TITLE_BOX.right,
            top: titleY - AXIS_TITLE_BOX.up,
            bottom: titleY + AXIS_TITLE_BOX.down,
        },
    ];
    for (const box of countAxisBoxes) {
        bands.push({
            left: rect.left + box.left,
            right: rect.left + box.right,
            top: rect.top + box.top,
            bottom: rect.top + box.bottom,
        });
    }
    const [progressLine] = chartProgress.getClientRects();
    if (progressLine) bands.push(progressLine);
    return bands;
}

/**
 * Puts the tooltip by the pointer (client coordinates; a finger with `touch`) as tooltipSpot
 * decides, inside the window, inside the chart card where it fits, and off the hovered bar, the
 * axes and the progress line. It is placed against the chart card and the style sheet shifts it
 * 12 px right and down, so both are taken off.
 */
function placeTooltip(clientX, clientY, touch = false) {
    const card = tooltip.parentElement.getBoundingClientRect();
    const rect = canvas.getBoundingClientRect();
    const { width, height } = tooltip.getBoundingClientRect();
    const spot = tooltipSpot({
        pointer: { x: clientX, y: clientY },
        size: { width, height },
        bounds: {
            left: 0,
            top: 0,
            right: document.documentElement.clientWidth,
            bottom: document.documentElement.clientHeight,
        },
        margin: TOOLTIP_MARGIN,
        within: card,
        bar: hoveredBarBox(rect),
        avoid: axisBands(rect),
        touch,
    });
    tooltip.style.left = `${spot.left - card.left - 12}px`;
    tooltip.style.top = `${spot.top - card.top - 12}px`;
}

/**
 * Highlights the bar and row of win count `index` as the pointer does, with the tooltip at the
 * top of its slot; `announce` says the tooltip's text to screen readers too.
 */
function showBar(index, announce) {
    if (!lastHistogram) return;
    const { counts, totalPlayers, chartHeight, maxCount, barWidth } = lastHistogram;
    if (index !== hoverIndex || view.barHighlight !== index) {
        hoverIndex = index;
        view.barHighlight = index;
        redraw({ table: true });
    }
    // With shares on the count axis, the slot's share of the rounds drawn.
    const roundTotal = unitSharesInput.checked ? roundsOf(counts) : null;
    const text = hoverText(index, totalPlayers, counts[index] ?? 0, roundTotal);
    tooltip.textContent = text;
    const rect = canvas.getBoundingClientRect();
    const height = countScale(maxCount, chartView().logScale)(counts[index] ?? 0) * chartHeight;
    const x = rect.left + slotLeft(lastHistogram, index) + barWidth * 0.46;
    const y = rect.top + padding.top + chartHeight - Math.max(height, chartHeight / 2);
    placeTooltip(x, y);
    tooltip.style.opacity = '1';
    if (announce) chartNote.textContent = text;
}

// ---- The keyboard on the canvas. ----

// Whether the highlight was put on the chart by its keys (and so leaves with its focus).
let walkingBars = false;

/** The win counts with a bar, in order, on the chart on show. */
function barsOnShow() {
    if (!lastHistogram) return [];
    const { counts, minWins } = lastHistogram;
    const bars = [];
    for (let k = minWins; k < counts.length; k += 1) if (counts[k]) bars.push(k);
    return bars;
}

/**
 * The arrow keys move the highlight from bar to bar (from the first or the last when none is
 * highlighted), Home and End to the ends; Escape leaves the bars (and, while a run streams, the
 * page's own Escape stops it too).
 */
function chartKey(event) {
    if (event.key === 'Escape') {
        if (hoverIndex !== null) leaveChart();
        walkingBars = false;
        return;
    }
    if (!['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(event.key)) return;
    event.preventDefault();
    const bars = barsOnShow();
    if (bars.length === 0) return;
    const at = bars.indexOf(hoverIndex);
    let next;
    if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = bars.length - 1;
    else if (event.key === 'ArrowRight') next = at < 0 ? 0 : Math.min(at + 1, bars.length - 1);
    else next = at < 0 ? bars.length - 1 : Math.max(at - 1, 0);
    walkingBars = true;
    showBar(bars[next], true);
}

function chartBlur() {
    if (!walkingBars) return;
    walkingBars = false;
    leaveChart();
}

// ---- Fingers on the chart and on the table. ----

// The finger on the chart: its pointer id, where it went down, how long it must be held to
// start a range, the long press's timer, and whether it is picking a range of wins.
const fingerState = { id: null, x: 0, y: 0, holdMs: LONG_PRESS_MS, timer: 0, ranging: false };

/**
 * A finger down on the chart reads the bar under it. No mouse events are made up from it, so
 * the tooltip keeps the finger's placement; held still, it starts a range (startFingerRange).
 */
function fingerDown(event) {
    if (event.pointerType === 'mouse' || !event.isPrimary) return;
    event.preventDefault();
    clearTimeout(fingerState.timer);
    Object.assign(fingerState, { id: event.pointerId, x: event.clientX, y: event.clientY });
    fingerState.ranging = false;
    const point = { clientX: event.clientX, clientY: event.clientY };
    fingerState.timer = setTimeout(() => startFingerRange(point), fingerState.holdMs);
    handleHover(event);
}

function startFingerRange(point) {
    fingerState.timer = 0;
    const index = winCountAt(point);
    if (index === null) return;
    fingerState.ranging = true;
    view.dragFrom = index;
    setTailRange(index, index);
}

function fingerMove(event) {
    if (event.pointerId !== fingerState.id) return;
    const slid = Math.hypot(event.clientX - fingerState.x, event.clientY - fingerState.y);
    if (fingerState.timer && slid > SLIDE_TOLERANCE) {
        clearTimeout(fingerState.timer);
        fingerState.timer = 0;
    }
    if (fingerState.ranging) {
        const index = winCountAt(event, true);
        if (index !== null) setTailRange(view.dragFrom, index);
    }
    handleHover(event);
}

/** The finger lifts, or the browser takes it for a scroll: the tooltip stays where it was. */
function fingerUp(event) {
    if (event.pointerId !== fingerState.id) return;
    clearTimeout(fingerState.timer);
    fingerState.timer = 0;
    if (fingerState.ranging) endRangeDrag();
    fingerState.ranging = false;
    fingerState.id = null;
}

/** A tap (or a click) on a table row shows that row's bar on the chart. */
function tableRowTap(event) {
    const row = event.target.closest('tr');
    if (!row || !lastHistogram) return;
    const wins = Number.parseInt(row.cells[0]?.textContent ?? '', 10);
    if (!Number.isInteger(wins)) return;
    const rect = canvas.getBoundingClientRect();
    const viewHeight = document.documentElement.clientHeight;
    if (rect.bottom <= 0 || rect.top >= viewHeight) chartCard.scrollIntoView({ block: 'nearest' });
    walkingBars = false;
    showBar(wins, false);
}

/** Registers the listeners of this file and reads the palette of the scheme in use. */
function setupReach() {
    readPalette();
    for (const scheme of COLOUR_SCHEMES) scheme.addEventListener('change', schemeChanged);
    const progressObserver = new MutationObserver(updateChartProgress);
    for (const element of [progressEl, elapsedEl]) {
        progressObserver.observe(element, { childList: true, characterData: true, subtree: true });
    }
    canvas.addEventListener('pointerdown', fingerDown);
    canvas.addEventListener('pointermove', (event) => {
        if (event.pointerType !== 'mouse') fingerMove(event);
    });
    canvas.addEventListener('pointerup', fingerUp);
    canvas.addEventListener('pointercancel', fingerUp);
    // A finger picking a range slides in every direction without scrolling the page.
    canvas.addEventListener(
        'touchmove',
        (event) => {
            if (fingerState.ranging) event.preventDefault();
        },
        { passive: false },
    );
    canvas.addEventListener('contextmenu', (event) => {
        if (fingerState.id !== null) event.preventDefault();
    });
    canvas.addEventListener('keydown', chartKey);
    canvas.addEventListener('blur', chartBlur);
    tableBody.addEventListener('click', tableRowTap);
}
