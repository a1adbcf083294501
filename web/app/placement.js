// Where the tooltip goes: a pure function of boxes, all in the window's coordinates (CSS px).

// The tooltip's distance from a mouse pointer and from the hovered bar; how far above a
// fingertip it stays (a finger covers about a centimetre of the screen).
const TIP_OFFSET = 24;
const TIP_BAR_GAP = 6;
const TIP_FINGER_CLEARANCE = 48;

const boxesOverlap = (a, b) =>
    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * The top-left corner { left, top } of a tooltip of `size` ({ width, height }) for a pointer at
 * `pointer` ({ x, y }): beside a mouse pointer (right and below first, then above, then to the
 * left, then above the hovered bar); just above a finger (`touch`) and clear of it, beside the
 * bar where it fits, else over it, since the finger reads the bar below it; beside a finger where
 * nothing above it fits. Of the places tried, the one that breaks the fewest rules wins, the
 * earlier one of equals: inside `bounds` less `margin` above all, then off the pointer (for a
 * finger, the area it hides), then inside `within` (the chart's card, or null), then off `bar`
 * (the hovered bar's box, or null), then off as few boxes of `avoid` (the tick labels, the axis
 * titles, the progress line) as can be. A place that leaves the bounds even so is moved inside.
 */
function tooltipSpot({
    pointer,
    size,
    bounds,
    margin = 4,
    within = null,
    bar = null,
    avoid = [],
    touch = false,
}) {
    const { width, height } = size;
    const clampX = (x) =>
        Math.max(bounds.left + margin, Math.min(x, bounds.right - margin - width));
    const clampY = (y) =>
        Math.max(bounds.top + margin, Math.min(y, bounds.bottom - margin - height));
    const xs = [
        ...(touch ? [clampX(pointer.x - width / 2)] : []),
        pointer.x + TIP_OFFSET,
        pointer.x - TIP_OFFSET - width,
        ...(bar ? [bar.right + TIP_BAR_GAP, bar.left - TIP_BAR_GAP - width] : []),
        clampX(pointer.x - width / 2),
    ];
    const above = touch ? pointer.y - TIP_FINGER_CLEARANCE : pointer.y - TIP_OFFSET;
    // Beside a mouse pointer first, then above the hovered bar; just above a finger, then beside
    // it (where the window or the card has no room above it). Above the top of a tall bar would
    // be far from a finger, over whatever stands above the plot.
    const rows = touch
        ? [[above - height], [pointer.y - height / 2]]
        : [
              [pointer.y + TIP_OFFSET, above - height],
              bar ? [Math.min(above, bar.top - TIP_BAR_GAP) - height] : [],
          ];
    // A finger hides what is under it and a little around it.
    const hidden = touch
        ? {
              left: pointer.x - TIP_FINGER_CLEARANCE / 2,
              right: pointer.x + TIP_FINGER_CLEARANCE / 2,
              top: pointer.y - TIP_FINGER_CLEARANCE + 1e-6,
              bottom: pointer.y + TIP_FINGER_CLEARANCE,
          }
        : { left: pointer.x, right: pointer.x + 1e-6, top: pointer.y, bottom: pointer.y + 1e-6 };
    const inside = (box, outer) =>
        box.left >= outer.left + margin - 1e-6 &&
        box.right <= outer.right - margin + 1e-6 &&
        box.top >= outer.top + margin - 1e-6 &&
        box.bottom <= outer.bottom - margin + 1e-6;
    const cost = (box) =>
        (inside(box, bounds) ? 0 : 1000) +
        (boxesOverlap(box, hidden) ? 100 : 0) +
        (within && !inside(box, within) ? 50 : 0) +
        (bar && boxesOverlap(box, bar) ? 10 : 0) +
        avoid.filter((other) => boxesOverlap(box, other)).length;
    let best = null;
    let bestCost = Infinity;
    for (const ys of rows) {
        for (const left of xs) {
            for (const top of ys) {
                const box = { left, top, right: left + width, bottom: top + height };
                const boxCost = cost(box);
                if (boxCost < bestCost) {
                    best = box;
                    bestCost = boxCost;
                }
            }
        }
    }
    return { left: clampX(best.left), top: clampY(best.top) };
}
