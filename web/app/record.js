// The stream's records: recognising and reading them, with no access to the page.

// The record that ends a run, recognised without parsing the whole text.
const FINAL_RECORD = /"done"\s*:\s*true/;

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

/** The record in text, or null when it is not a complete record. */
function parseRecord(text) {
    let record;
    try {
        record = JSON.parse(text);
    } catch {
        return null;
    }
    return isCompleteRecord(record) ? record : null;
}

/**
 * The record in text when it is a complete record that ends its run, else null: only such a text
 * is parsed as it arrives, the others wait for the next frame.
 */
function finalRecord(text) {
    if (!FINAL_RECORD.test(text)) return null;
    const record = parseRecord(text);
    return record && record.done === true ? record : null;
}

// The sum of each histogram's counts, worked out once per histogram: several texts and figures of
// one record need it. Held weakly, so a histogram no longer shown is not kept for it.
const ROUNDS_OF = new WeakMap();

/** The rounds that counts holds (the sum of its entries). */
function roundsOf(counts) {
    let rounds = ROUNDS_OF.get(counts);
    if (rounds === undefined) {
        rounds = 0;
        for (const count of counts) rounds += count;
        ROUNDS_OF.set(counts, rounds);
    }
    return rounds;
}
