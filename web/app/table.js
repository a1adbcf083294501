// The table of win rates.

/**
 * Shows the rows of counts in the table body; the row of highlightIndex's rate is marked. Shares
 * are against totalRounds when it is a number, else against the rounds that counts holds.
 *
 * The body's rows are kept where a row of the same rate stays (a run's records, one after
 * another, or a hover) and only the texts and marks that differ are written; rows are added where
 * a rate appears and removed where one leaves. A new row needs its style, its layout and its
 * painting anew, so a record that adds a win count costs one row, not a hundred. The body ends as
 * the markup of the rows built anew: a `tr`, marked or not, of four `td`s with their texts.
 */
function renderTable(counts, totalPlayers, totalRounds, highlightIndex = null) {
    if (!tableBody) return;
    const roundTotal = typeof totalRounds === 'number' ? totalRounds : roundsOf(counts);
    const highlightKey =
        highlightIndex === null || highlightIndex === undefined
            ? null
            : rateText(highlightIndex, totalPlayers);
    const rows = bucketRows(counts, totalPlayers, roundTotal, unitSharesInput.checked);

    // The rows on show by their rate (a row's key: the rates of two rows always differ).
    const shown = new Map();
    for (const row of tableBody.rows) {
        const attributes = row.hasAttribute('class') ? 1 : 0;
        if (row.cells.length === 4 && row.attributes.length === attributes) {
            shown.set(row.cells[1].textContent, row);
        }
    }
    // Every node before `next` is a row placed in this pass; whatever is left from it on goes.
    let next = tableBody.firstChild;
    for (const [wins, rate, rounds, share] of rows) {
        let row = shown.get(rate);
        if (row) shown.delete(rate);
        else row = newTableRow();
        const cells = row.cells;
        setText(cells[0], wins);
        setText(cells[1], rate);
        setText(cells[2], rounds);
        setText(cells[3], share);
        if (rate === highlightKey) {
            if (row.className !== 'is-highlight') row.className = 'is-highlight';
        } else if (row.hasAttribute('class')) {
            row.removeAttribute('class');
        }
        if (row === next) next = next.nextSibling;
        else tableBody.insertBefore(row, next);
    }
    while (next) {
        const after = next.nextSibling;
        next.remove();
        next = after;
    }
}

/**
 * Writes value as the text of element where it differs: a text that stays leaves the page nothing
 * to lay out or paint for it.
 */
function setText(element, value) {
    const text = String(value);
    if (element.textContent !== text) element.textContent = text;
}

// An empty row of four cells, cloned for every row that the body gains.
let tableRowTemplate = null;

function newTableRow() {
    if (!tableRowTemplate) {
        tableRowTemplate = document.createElement('tr');
        for (let i = 0; i < 4; i += 1) tableRowTemplate.append(document.createElement('td'));
    }
    return tableRowTemplate.cloneNode(true);
}
