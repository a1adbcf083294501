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
 * left), wholly above a finger (`touch`) and clear of it; then above the hovered bar; then
 * beside a finger where nothing above it fits. Of the places tried, the one that breaks the
 * fewest rules wins, the earlier one of equals: inside `bounds` less `margin` above all, then off
 * the pointer (for a finger, the area it hides), then off `bar` (the hovered bar's box, or null),
 * then off as few boxes of `avoid` (the tick labels and the axis titles) as can be. A place that
 * leaves the bounds even so is moved inside them.
 */
function tooltipSpot({ pointer, size, bounds, margin = 4, bar = null, avoid = [], touch = false }) {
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
    // Beside the pointer first, then above the hovered bar, then beside a finger (where the
    // window has no room above it).
    const rows = [
        touch ? [above - height] : [pointer.y + TIP_OFFSET, above - height],
        bar ? [Math.min(above, bar.top - TIP_BAR_GAP) - height] : [],
        touch ? [pointer.y - height / 2] : [],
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
    const inside = (box) =>
        box.left >= bounds.left + margin - 1e-6 &&
        box.right <= bounds.right - margin + 1e-6 &&
        box.top >= bounds.top + margin - 1e-6 &&
        box.bottom <= bounds.bottom - margin + 1e-6;
    const cost = (box) =>
        (inside(box) ? 0 : 1000) +
        (boxesOverlap(box, hidden) ? 100 : 0) +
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
