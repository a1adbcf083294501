// The result in plain words, for the canvas's description and for screen readers: pure functions
// of numbers. Uses groupDigits (format.js).

/** A count grouped in threes with its noun: "1 round", "1,000 rounds", "0 wins". */
function countWords(count, singular, plural = `${singular}s`) {
    return `${groupDigits(count)} ${count === 1 ? singular : plural}`;
}

/**
 * The result of counts (entry k = rounds with k wins among `players`) at `drawRate` in one
 * sentence: the rounds it holds, the range of wins, the most frequent win count (the lowest of
 * equals) with its share, the mean and the sample standard deviation, for example "1,000,000
 * rounds of 200 players at 0.1: 3 to 43 wins; most often 20 wins (9.4 % of rounds); mean 20.0,
 * standard deviation 4.24." A run that has not done all of its `totalRounds` says how far it got:
 * "So far" while it runs, "Stopped after" once stopped, "Broke off after" once its stream failed.
 * '' for a histogram without rounds.
 */
function resultSummary(counts, players, drawRate, totalRounds = null, state = 'done') {
    let rounds = 0;
    let sum = 0;
    let lowest = -1;
    let highest = -1;
    let mode = -1;
    for (let k = 0; k < counts.length; k += 1) {
        const count = counts[k];
        if (!count) continue;
        rounds += count;
        sum += k * count;
        if (lowest < 0) lowest = k;
        highest = k;
        if (mode < 0 || count > counts[mode]) mode = k;
    }
    if (rounds === 0) return '';
    const mean = sum / rounds;
    let squares = 0;
    for (let k = lowest; k <= highest; k += 1) {
        if (counts[k]) squares += counts[k] * (k - mean) * (k - mean);
    }
    const sd = rounds > 1 ? Math.sqrt(squares / (rounds - 1)) : 0;

    const LEADS = { running: 'So far', stopped: 'Stopped after', error: 'Broke off after' };
    const partial = typeof totalRounds === 'number' && totalRounds > rounds && state in LEADS;
    const done = partial
        ? `${LEADS[state]} ${groupDigits(rounds)} of ${countWords(totalRounds, 'round')}`
        : countWords(rounds, 'round');
    const rate = typeof drawRate === 'number' ? ` at ${drawRate}` : '';
    const spread =
        lowest === highest
            ? `${countWords(lowest, 'win')} in every round`
            : `${groupDigits(lowest)} to ${groupDigits(highest)} wins`;
    const share = ((counts[mode] / rounds) * 100).toFixed(1);
    return (
        `${done} of ${countWords(players, 'player')}${rate}: ${spread}; ` +
        `most often ${countWords(mode, 'win')} (${share} % of rounds); ` +
        `mean ${groupDigits(mean, 1)}, standard deviation ${groupDigits(sd, 2)}.`
    );
}
