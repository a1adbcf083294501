// The pointer over the chart: the highlighted bar and row, and the tooltip beside the pointer.

// The tooltip's distance from the edges of the window (its placement: placeTooltip, reach.js).
const TOOLTIP_MARGIN = 4;

function hideTooltip() {
    tooltip.style.opacity = '0';
}

/** The pointer's position in the canvas's displayed box, in CSS pixels. */
function canvasPoint(event) {
    const rect = canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
}

/**
 * On every pointer move over the canvas: outside the plot, the highlight goes; over a slot, its
 * bar and its row are highlighted (redrawn only when the win count changes) and the tooltip names
 * it.
 */
function handleHover(event) {
    if (!lastHistogram) return;
    const { x, y } = canvasPoint(event);
    const { counts, totalPlayers } = lastHistogram;
    if (!insidePlot(lastHistogram, x, y)) {
        if (hoverIndex !== null) {
            hoverIndex = null;
            view.barHighlight = null;
            redraw({ table: true });
        }
        hideTooltip();
        return;
    }

    const index = slotAt(lastHistogram, x);
    if (index < 0 || index >= counts.length) {
        hideTooltip();
        return;
    }
    if (index !== hoverIndex) {
        hoverIndex = index;
        view.barHighlight = index;
        redraw({ table: true });
    }

    tooltip.textContent = hoverText(index, totalPlayers, counts[index]);
    placeTooltip(event.clientX, event.clientY, event.pointerType === 'touch');
    tooltip.style.opacity = '1';
}

/** The pointer leaves the canvas: no highlight, no tooltip. */
function leaveChart() {
    hoverIndex = null;
    view.barHighlight = null;
    redraw({ table: true });
    hideTooltip();
}

/**
 * The win count of the slot under the pointer, or null outside the plot. With `clamp`, a pointer
 * beyond the plot's sides counts as over its first or last slot.
 */
function winCountAt(event, clamp = false) {
    if (!lastHistogram) return null;
    const { counts, chartWidth } = lastHistogram;
    let { x, y } = canvasPoint(event);
    if (clamp) x = Math.min(Math.max(x, padding.left), padding.left + chartWidth - 1e-9);
    if (!clamp && !insidePlot(lastHistogram, x, y)) return null;
    return Math.min(Math.max(slotAt(lastHistogram, x), 0), counts.length - 1);
}
