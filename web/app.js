// Runs a simulation over the event stream, draws its histogram on the canvas and lists its win
// rates in the table, with a hover highlight and tooltip. Classic script at the end of the page:
// every element it looks up already exists.

const drawRateInput = document.getElementById('drawRate');
const drawRateValue = document.getElementById('drawRateValue');
const totalPlayersInput = document.getElementById('totalPlayers');
const roundsInput = document.getElementById('rounds');
const runButton = document.getElementById('runButton');
const elapsedEl = document.getElementById('elapsed');
const rangeEl = document.getElementById('range');
const progressEl = document.getElementById('progress');
const canvas = document.getElementById('histogram');
const ctx = canvas.getContext('2d');
const tooltip = document.getElementById('tooltip');
const tableBody = document.getElementById('histBody');

const palette = {
    ink: '#1b1b1b',
    muted: '#7a6f64',
    bar: '#2c6e63',
    accent: '#d6453d',
    grid: '#e6dacb',
    bg: '#fffaf3',
};

// Space around the plot area, in CSS pixels.
const padding = { top: 28, right: 24, bottom: 48, left: 56 };

const LABEL_FONT = "12px 'Space Grotesk', sans-serif";
const EMPTY_STATE_FONT = "16px 'Space Grotesk', sans-serif";

let currentSource = null;
let lastHistogram = null;
let hoverIndex = null;

/** Sizes the backing store to the displayed size times the pixel ratio; drawing stays in CSS px. */
function resizeCanvas() {
    const rect = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.floor(rect.width * ratio);
    canvas.height = Math.floor(rect.height * ratio);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.scale(ratio, ratio);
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
 * Paints counts (entry k = rounds with k wins) from the first non-empty win count to the end of
 * the array, with the bar of highlightIndex in the accent colour, and records the geometry that
 * hover and redraws work from.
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
    for (const count of counts) {
        if (count > maxCount) maxCount = count;
    }

    let minWins = counts.findIndex((count) => count > 0);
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
    for (let i = minWins; i <= maxWins; i += 1) {
        const count = counts[i];
        if (!count) continue;
        const barHeight = (count / maxCount) * chartHeight;
        const x = padding.left + (i - minWins) * barWidth;
        const y = padding.top + chartHeight - barHeight;
        ctx.fillStyle = i === highlightIndex ? palette.accent : palette.bar;
        ctx.fillRect(x, y, barWidth * 0.92, barHeight);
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
    for (let i = 0; i <= 5; i += 1) {
        const value = axisMin + (i / 5) * (axisMax - axisMin);
        const x = padding.left + (chartWidth * i) / 5 - 12;
        ctx.fillText(`${value.toFixed(1)}%`, x, height - 16);
    }

    ctx.save();
    ctx.translate(18, padding.top + chartHeight / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText('Rounds', 0, 0);
    ctx.restore();
    ctx.fillText('Win Rate', width / 2 - 24, height - 8);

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
 * Rebuilds the table body: one row per two-decimal win rate, ascending. Shares are against
 * totalRounds when it is a number, else against the sum of the counts.
 */
function renderTable(counts, totalPlayers, totalRounds, highlightIndex = null) {
    if (!tableBody) return;
    let roundTotal = totalRounds;
    if (typeof roundTotal !== 'number') {
        roundTotal = 0;
        for (const count of counts) roundTotal += count;
    }
    const highlightKey =
        highlightIndex === null || highlightIndex === undefined
            ? null
            : ((highlightIndex / totalPlayers) * 100).toFixed(2);

    // Above 10,000 players neighbouring win counts can share a two-decimal rate: they merge.
    const buckets = new Map();
    counts.forEach((count, wins) => {
        if (count === 0) return;
        const key = ((wins / totalPlayers) * 100).toFixed(2);
        const bucket = buckets.get(key);
        if (bucket) {
            bucket.rounds += count;
            bucket.minWins = Math.min(bucket.minWins, wins);
            bucket.maxWins = Math.max(bucket.maxWins, wins);
        } else {
            buckets.set(key, { rate: Number(key), rounds: count, minWins: wins, maxWins: wins });
        }
    });

    const rows = [...buckets.values()]
        .sort((a, b) => a.rate - b.rate)
        .map((bucket) => {
            const wins =
                bucket.minWins === bucket.maxWins
                    ? `${bucket.minWins}`
                    : `${bucket.minWins}-${bucket.maxWins}`;
            const rate = bucket.rate.toFixed(2);
            const share =
                roundTotal > 0 ? `${((bucket.rounds / roundTotal) * 100).toFixed(2)}%` : '--';
            const rowClass = rate === highlightKey ? ' class="is-highlight"' : '';
            return (
                `<tr${rowClass}><td>${wins}</td><td>${rate}</td>` +
                `<td>${bucket.rounds}</td><td>${share}</td></tr>`
            );
        });
    tableBody.innerHTML = rows.join('');
}

function hideTooltip() {
    tooltip.style.opacity = '0';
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
    tooltip.style.left = `${x + 12}px`;
    tooltip.style.top = `${y + 12}px`;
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

function runSimulation() {
    const drawRate = Number(drawRateInput.value);
    const totalPlayers = Math.max(1, Number(totalPlayersInput.value));
    const rounds = Math.max(1, Number(roundsInput.value));

    if (currentSource) currentSource.close();

    runButton.disabled = true;
    progressEl.textContent = '0%';
    elapsedEl.textContent = '-- ms';
    rangeEl.textContent = '-- % / -- %';

    drawHistogram([0], totalPlayers);
    hoverIndex = null;
    hideTooltip();
    renderTable([0], totalPlayers, null);

    const query = new URLSearchParams();
    query.set('draw_rate', String(drawRate));
    query.set('total_players', String(totalPlayers));
    query.set('rounds', String(rounds));
    const source = new EventSource(`/api/simulate/stream?${query}`);
    currentSource = source;

    source.onmessage = (event) => {
        let record;
        try {
            record = JSON.parse(event.data);
        } catch {
            return;
        }
        if (!isCompleteRecord(record)) return;

        const players = record.total_players ?? totalPlayers;
        drawHistogram(record.counts, players);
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

        if (record.done === true) {
            progressEl.textContent = 'done';
            source.close();
            runButton.disabled = false;
        }
    };

    // Closing at once also keeps the browser from reconnecting by itself.
    source.onerror = () => {
        progressEl.textContent = 'error';
        source.close();
        runButton.disabled = false;
    };
}

function syncDrawRate() {
    drawRateValue.textContent = Number(drawRateInput.value).toFixed(2);
}

/** The players field as a number, 1 when it is empty or not a number. */
function playersFieldValue() {
    const players = Number.parseFloat(totalPlayersInput.value);
    return Number.isNaN(players) ? 1 : players;
}

window.addEventListener('resize', () => {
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
});

runButton.addEventListener('click', runSimulation);
drawRateInput.addEventListener('input', syncDrawRate);
canvas.addEventListener('mousemove', handleHover);
canvas.addEventListener('mouseleave', () => {
    if (lastHistogram) {
        drawHistogram(lastHistogram.counts, lastHistogram.totalPlayers);
        renderTable(lastHistogram.counts, lastHistogram.totalPlayers, null);
    }
    hoverIndex = null;
    hideTooltip();
});

resizeCanvas();
syncDrawRate();
drawEmptyState();
renderTable([0], playersFieldValue(), null);
