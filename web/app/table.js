// The table of win rates.

/**
 * Rebuilds the table body in one assignment; the row of highlightIndex's rate is marked. Shares
 * are against totalRounds when it is a number, else against the rounds that counts holds.
 */
function renderTable(counts, totalPlayers, totalRounds, highlightIndex = null) {
    if (!tableBody) return;
    const roundTotal = typeof totalRounds === 'number' ? totalRounds : roundsOf(counts);
    const highlightKey =
        highlightIndex === null || highlightIndex === undefined
            ? null
            : rateText(highlightIndex, totalPlayers);
    let html = '';
    for (const [wins, rate, rounds, share] of bucketRows(counts, totalPlayers, roundTotal)) {
        const rowClass = rate === highlightKey ? ' class="is-highlight"' : '';
        html +=
            `<tr${rowClass}><td>${wins}</td><td>${rate}</td>` +
            `<td>${rounds}</td><td>${share}</td></tr>`;
    }
    tableBody.innerHTML = html;
}
