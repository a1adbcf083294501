// The plot's geometry and scales (web/app/scale.js), on their own: bar heights on both count
// axes, where the win counts go, and which slot a position falls in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertClose, loadPart } from './load.mjs';

const { countScale, insidePlot, plotGeometry, slotAt, slotLeft } = loadPart('scale');

test('bar heights as shares of the plot, on the plain and the logarithmic axis', () => {
    const plain = countScale(40, false);
    assert.deepEqual([0, 10, 40].map(plain), [0, 0.25, 1]);
    // The log axis runs from half a round at the floor to the tallest count at the top, so that
    // a count of 1 still has a bar; expectations below the floor have none.
    const log = countScale(1000, true);
    const span = Math.log(2000);
    for (const [count, share] of [
        [1000, 1],
        [1, Math.log(2) / span],
        [10, Math.log(20) / span],
        [0.5, 0],
        [0.2, 0],
        [0, 0],
    ]) {
        assertClose(log(count), share, `count ${count}`, 1e-12);
    }
    // A plot whose counts are all 0 keeps a finite scale.
    assert.equal(countScale(0, true)(0), 0);
});

test('the win counts drawn, and the slot of every position', () => {
    // 1000 x 500 px: the plot is 920 x 424 px from (56, 28).
    const counts = [0, 0, 0, 4, 0, 9, 2, 0];
    const geometry = plotGeometry(counts, 1000, 500);
    assert.deepEqual(geometry, {
        chartWidth: 920,
        chartHeight: 424,
        maxCount: 9,
        minWins: 3,
        maxWins: 7,
        barWidth: 184,
    });
    // Nothing counted yet: one slot, win count 0, across the plot.
    assert.deepEqual(plotGeometry([0], 1000, 500), {
        chartWidth: 920,
        chartHeight: 424,
        maxCount: 0,
        minWins: 0,
        maxWins: 0,
        barWidth: 920,
    });

    // [x, win count]: the gap right of a bar belongs to its slot; the plot's right edge is one
    // past the last slot, and left of the plot the count is below the first.
    const SLOTS = [
        [56, 3],
        [56 + 183.9, 3],
        [56 + 184, 4],
        [56 + 184 * 2 + 170, 5],
        [975.9, 7],
        [976, 8],
        [55, 2],
    ];
    for (const [x, wins] of SLOTS) assert.equal(slotAt(geometry, x), wins, `x = ${x}`);
    for (let wins = 3; wins <= 7; wins += 1) {
        assert.equal(slotAt(geometry, slotLeft(geometry, wins)), wins, `slot ${wins}`);
    }
    assert.equal(slotLeft(geometry, 3), 56);

    // The plot's edges belong to it.
    const INSIDE = [
        [56, 28, true],
        [976, 452, true],
        [55.9, 100, false],
        [976.1, 100, false],
        [500, 27.9, false],
        [500, 452.1, false],
    ];
    for (const [x, y, inside] of INSIDE) {
        assert.equal(insidePlot(geometry, x, y), inside, `(${x}, ${y})`);
    }
});
