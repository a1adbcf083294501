// The plot's geometry and its scales: pure functions of numbers, with no access to the page. All
// lengths are CSS pixels of the canvas's displayed box.

// Space around the plot area, in CSS pixels.
const padding = { top: 28, right: 24, bottom: 48, left: 56 };

// On the logarithmic count axis the plot's floor stands for half a round: a count of 1 has a bar.
const LOG_FLOOR = 0.5;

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

/**
 * Where counts (entry k = rounds with k wins) go on a plot of width x height: the plot area
 * (chartWidth, chartHeight), the tallest count, the win counts drawn (minWins, the first with a
 * count, to maxWins, the end of the array) and the width of one win count's slot.
 */
function plotGeometry(counts, width, height) {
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
    const visibleRange = Math.max(maxWins - minWins + 1, 1);
    const barWidth = chartWidth / visibleRange;
    return { chartWidth, chartHeight, maxCount, minWins, maxWins, barWidth };
}

/** Whether (x, y) lies in the plot area of geometry, its edges included. */
function insidePlot(geometry, x, y) {
    return (
        x >= padding.left &&
        x <= padding.left + geometry.chartWidth &&
        y >= padding.top &&
        y <= padding.top + geometry.chartHeight
    );
}

/**
 * The win count whose slot holds x: the bar drawn there, the gap right of a bar belonging to its
 * slot. Not checked against the plot's sides: left of the plot it is below minWins.
 */
function slotAt(geometry, x) {
    return geometry.minWins + Math.floor((x - padding.left) / geometry.barWidth);
}

/** The left edge of the slot of win count `wins`: the inverse of slotAt. */
function slotLeft(geometry, wins) {
    return padding.left + (wins - geometry.minWins) * geometry.barWidth;
}
