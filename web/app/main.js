// The page's behaviour: it runs a simulation over the event stream, draws its histogram on the
// canvas and lists its win rates in the table, with a hover highlight and tooltip. This file comes
// last in the joined script, at the end of the page: every element it looks up already exists,
// and every function of the files before it is declared.
//
// Records can arrive far faster than a screen refreshes, and each one holds the whole histogram so
// far. The stream's message handler only keeps the newest record's text; the next animation frame
// parses and shows it (plot, table and summary together), so the page draws at most once a frame
// however fast records come. The record that ends a run is shown, and ends the run, in the task
// right after the one that brought it.

const drawRateInput = document.getElementById('drawRate');
const drawRateValue = document.getElementById('drawRateValue');
const drawRateExactInput = document.getElementById('drawRateExact');
const drawRateNote = document.getElementById('drawRateNote');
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
const unitCountsInput = document.getElementById('unitCounts');
const unitSharesInput = document.getElementById('unitShares');

// The event source of the current or last run.
let currentSource = null;
// The record of the last drawing: its counts and players, and the geometry that hover and
// redraws work from.
let lastHistogram = null;
// The win count highlighted by the pointer, or null.
let hoverIndex = null;

// The run in progress: `active` is { players and rounds (as requested), url, pending (the newest
// record's text, not shown yet), received (whether any record came), final (once the record
// that ends the run came: { record, text }, see showFinal) }, or null when none streams;
// its source is currentSource.
const runState = { active: null, frameRequest: 0, lastAnnounced: -Infinity };

// What the page shows.
const view = {
    // The newest record shown, its text as it came (for the downloads) and its player count; null
    // while none is.
    record: null,
    text: null,
    players: null,
    // The draw rate of the histogram on show, for the theory overlay; null before the first run.
    drawRate: null,
    // The bar drawn in the accent colour: the win count under the pointer, until a new record or
    // a resize draws without it.
    barHighlight: null,
    // The range of wins picked, { from, to } (whole numbers; `to` may be Infinity, and a range
    // whose from is above its to holds nothing), or null; dragFrom is the win count where a
    // shift-drag across the chart started, or null.
    range: null,
    dragFrom: null,
    // The exact probability of the last range asked for, kept while n, p and the range stay.
    exact: { key: '', log: -Infinity },
    // The pattern laid over the bars of a range, made at its first use.
    stripes: null,
};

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
        view.barHighlight = null;
        redraw({ table: true });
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
    if (event.key === 'Escape' && runState.active) {
        event.preventDefault();
        stopSimulation();
    }
});
// Enter in a field runs, as it would submit a form.
for (const input of [drawRateInput, drawRateExactInput, totalPlayersInput, roundsInput]) {
    input.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' || event.isComposing) return;
        event.preventDefault();
        runSimulation();
    });
}
drawRateInput.addEventListener('input', syncDrawRate);
drawRateInput.addEventListener('input', slideDrawRate);
drawRateExactInput.addEventListener('input', typeDrawRate);
unitCountsInput.addEventListener('change', toggleUnit);
unitSharesInput.addEventListener('change', toggleUnit);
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
canvas.addEventListener('mouseleave', leaveChart);

readAddress();
noteDrawRate();
view.range = readTailRange();
theoryKey.hidden = !showTheoryInput.checked;
setupReach();
resizeCanvas();
syncDrawRate();
drawEmptyState();
renderTable([0], playersFieldValue(), null);
