// Where the tooltip goes (web/app/placement.js), on its own: beside a mouse pointer, above a
// finger, off the hovered bar and the axes, inside the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPart } from './load.mjs';

const { tooltipSpot } = loadPart('placement');

test('the tooltip beside the pointer, above a finger, off the bar and the axes', () => {
    const bounds = { left: 0, top: 0, right: 800, bottom: 600 };
    const size = { width: 200, height: 30 };
    // The band under the plot: the tick labels and the horizontal axis title.
    const axis = { left: 0, right: 800, top: 110, bottom: 160 };
    const CASES = [
        ['right of and below a mouse pointer', { pointer: { x: 100, y: 100 } }, [124, 124]],
        [
            'above it near the bottom of the plot, off the tick labels',
            { pointer: { x: 100, y: 100 }, avoid: [axis] },
            [124, 46],
        ],
        ['left of it at the right edge', { pointer: { x: 700, y: 100 } }, [476, 124]],
        ['above it at the bottom edge', { pointer: { x: 100, y: 590 } }, [124, 536]],
        [
            'beside a wide bar, not over it',
            { pointer: { x: 100, y: 200 }, bar: { left: 90, right: 160, top: 50, bottom: 300 } },
            [166, 224],
        ],
        [
            'centred above a finger, clear of it',
            { pointer: { x: 400, y: 300 }, touch: true },
            [300, 222],
        ],
        [
            'above a finger on a tall bar, and beside the bar',
            {
                pointer: { x: 400, y: 300 },
                touch: true,
                bar: { left: 380, right: 420, top: 100, bottom: 500 },
            },
            [424, 222],
        ],
        [
            'above the bar for a mouse where nothing beside it fits',
            {
                pointer: { x: 400, y: 300 },
                size: { width: 700, height: 30 },
                bar: { left: 380, right: 420, top: 100, bottom: 500 },
            },
            [50, 64],
        ],
        [
            'just above a finger, over the tall bar it reads, where nothing beside it fits',
            {
                pointer: { x: 400, y: 300 },
                touch: true,
                size: { width: 700, height: 30 },
                bar: { left: 380, right: 420, top: 100, bottom: 500 },
            },
            [50, 222],
        ],
        [
            'beside a finger at the top of the window',
            { pointer: { x: 400, y: 40 }, touch: true },
            [424, 25],
        ],
        [
            'kept inside the window where nothing fits',
            { pointer: { x: 100, y: 100 }, size: { width: 900, height: 30 } },
            [4, 124],
        ],
    ];
    for (const [name, options, [left, top]] of CASES) {
        assert.deepEqual(tooltipSpot({ bounds, size, ...options }), { left, top }, name);
    }
});

test("on a phone, a finger's tooltip stays by the finger and in the chart card", () => {
    // A window 375 px wide; the chart card, its progress line above the plot, a thin tall bar.
    const bounds = { left: 0, top: 0, right: 375, bottom: 812 };
    const size = { width: 200, height: 30 };
    const within = { left: 16, top: 100, right: 359, bottom: 520 };
    const progressLine = { left: 104, right: 335, top: 108, bottom: 122 };
    const bar = { left: 188, right: 193, top: 150, bottom: 480 };
    const CASES = [
        [
            'just above the finger low on a tall bar, not over the progress line',
            { pointer: { x: 190, y: 400 }, bar },
            [90, 322],
        ],
        [
            'beside the finger near the top of the card, inside it',
            { pointer: { x: 100, y: 140 } },
            [124, 125],
        ],
    ];
    for (const [name, options, [left, top]] of CASES) {
        const spot = tooltipSpot({
            bounds,
            size,
            within,
            avoid: [progressLine],
            touch: true,
            ...options,
        });
        assert.deepEqual(spot, { left, top }, name);
    }
});
