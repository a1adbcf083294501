// The table of win rates.

/**
 * Shows the rows of counts in the table body; the row of highlightIndex's rate is marked. Shares
 * are against totalRounds when it is a number, else against the rounds that counts holds.
 *
 * Where the body already holds rows of the same win counts (a run's records, one after another,
 * or a hover), only the texts and marks that differ are written: new rows would each need their
 * style, their layout and their painting anew, many milliseconds for a hundred rows. Otherwise
 * the body is rebuilt in one assignment. Either way it ends as the same markup.
 */
function renderTable(counts, totalPlayers, totalRounds, highlightIndex = null) {
    if (!tableBody) return;
    const roundTotal = typeof totalRounds === 'number' ? totalRounds : roundsOf(counts);
    const highlightKey =
        highlightIndex === null || highlightIndex === undefined
            ? null
            : rateText(highlightIndex, totalPlayers);
    const rows = bucketRows(counts, totalPlayers, roundTotal, unitSharesInput.checked);
    if (updateRows(rows, highlightKey)) return;
    let html = '';
    for (const [wins, rate, rounds, share] of rows) {
        const rowClass = rate === highlightKey ? ' class="is-highlight"' : '';
        html +=
            `<tr${rowClass}><td>${wins}</td><td>${rate}</td>` +
            `<td>${rounds}</td><td>${share}</td></tr>`;
    }
    tableBody.innerHTML = html;
}

/**
 * Writes rows into the body's rows in place, where it holds as many rows with the same first two
 * cells (win count and rate); false, with nothing written, where it does not.
 */
function updateRows(rows, highlightKey) {
    const shown = tableBody.rows;
    if (shown.length !== rows.length) return false;
    for (let i = 0; i < rows.length; i += 1) {
        const cells = shown[i].cells;
        const [wins, rate] = rows[i];
        if (cells.length !== 4 || cells[0].textContent !== wins || cells[1].textContent !== rate) {
            return false;
        }
    }
    for (let i = 0; i < rows.length; i += 1) {
        const row = shown[i];
        const [, rate, rounds, share] = rows[i];
        for (const [cell, value] of [
            [row.cells[2], rounds],
            [row.cells[3], share],
        ]) {
            const text = String(value);
            if (cell.textContent !== text) cell.textContent = text;
        }
        if (rate === highlightKey) {
            if (row.className !== 'is-highlight') row.className = 'is-highlight';
        } else if (row.hasAttribute('class')) {
            row.removeAttribute('class');
        }
    }
    return true;
}
