// The run's life: its start, its records and frames, its end (done, stopped or failed) and the
// explanation of a failure.

// Screen readers hear the progress of a run at most this often.
const ANNOUNCE_INTERVAL_MS = 1000;

/** Tells screen readers the progress, at most once a second unless `now` is set. */
function announceProgress(text, now = false) {
    const time = performance.now();
    if (!now && time - runState.lastAnnounced < ANNOUNCE_INTERVAL_MS) return;
    runState.lastAnnounced = time;
    progressNote.textContent = `Progress: ${text}`;
}

/**
 * The query of a run's parameters, keys in the server's order: the stream's address and the
 * page's own address carry the same one.
 */
function runQuery(drawRate, players, rounds) {
    const query = new URLSearchParams();
    query.set('draw_rate', String(drawRate));
    query.set('total_players', String(players));
    query.set('rounds', String(rounds));
    return query;
}

/** The downloads are offered while a record is on show. */
function enableDownloads(enabled) {
    for (const button of [downloadCsvButton, downloadJsonButton, savePngButton]) {
        if (button.disabled === enabled) button.disabled = !enabled;
    }
}

/** Shows one record of a run: plot, summary values, table and the parameters in use. */
function showRecord(run, record, text) {
    const players = record.total_players ?? run.players;
    if (typeof record.draw_rate === 'number') view.drawRate = record.draw_rate;
    view.record = record;
    view.text = text;
    view.players = players;
    // A new drawing: the bar highlight waits for the pointer to move to another win count.
    view.barHighlight = null;
    drawHistogram(record.counts, players);
    updateTheoryFit();
    updateTailFigures();
    enableDownloads(true);
    // Written only where they change: most records of a long run change the elapsed time alone.
    setText(rangeEl, rangeText(record.min_wins, record.max_wins, players));
    setText(elapsedEl, elapsedText(record.elapsed_ms));
    setText(progressEl, progressText(record.progress));
    scheduleTable(record.counts, players, record.total_rounds, record.done === true);

    // The fields show what the server used, which may differ from what was typed.
    if (Number(totalPlayersInput.value) !== players) {
        totalPlayersInput.value = String(players);
    }
    const totalRounds = record.total_rounds;
    if (totalRounds !== undefined && totalRounds !== null && totalRounds !== 0) {
        if (Number(roundsInput.value) !== totalRounds) roundsInput.value = String(totalRounds);
    }
    writeAddress(view.drawRate, players, totalRounds || run.rounds);

    if (record.done === true) {
        endRun(run, 'done');
    } else {
        announceProgress(progressEl.textContent);
    }
}

/** Shows the newest record not shown yet, if it is a complete one. */
function drawPending(run) {
    const text = run.pending;
    run.pending = null;
    if (text === null) return;
    const record = parseRecord(text);
    if (record) showRecord(run, record, text);
}

/**
 * Shows a run's final record, which ends the run: plot, figures, "done", table and summary. Once
 * the run has ended (by Stop, before its turn came), it does nothing.
 */
function showFinal(run) {
    if (run !== runState.active) return;
    showRecord(run, run.final.record, run.final.text);
}

/**
 * Runs fn in a task of its own, ahead of the tasks that merely wait their turn where the browser
 * can rank tasks (its scheduler), else as soon as a timer may.
 */
function soon(fn) {
    if (window.scheduler?.postTask) window.scheduler.postTask(fn, { priority: 'user-blocking' });
    else setTimeout(fn, 0);
}

function onAnimationFrame() {
    runState.frameRequest = 0;
    if (runState.active) drawPending(runState.active);
}

/**
 * The message handler: keeps the record's text for the next frame, replacing one that has not
 * been shown yet (records are cumulative, so nothing is lost). The final record closes the source
 * at once and is shown, ending the run, in the next task (showFinal): the task that brought it,
 * which may also end the stream's body, stays short.
 */
function receiveRecord(run, text) {
    if (run !== runState.active || run.final) return;
    run.received = true;
    const last = finalRecord(text);
    if (last) {
        run.pending = null;
        currentSource.close();
        run.final = { record: last, text };
        soon(() => showFinal(run));
        return;
    }
    run.pending = text;
    if (!runState.frameRequest) runState.frameRequest = requestAnimationFrame(onAnimationFrame);
}

/**
 * The error handler: the source is closed at once, so the browser never reconnects by itself, and
 * the run ends in "error" with the newest record on show.
 */
function failRun(run, source) {
    source.close();
    if (run !== runState.active) return;
    endRun(run, 'error');
    // Refused, or the server gone: the run before it is put back.
    if (!run.received) restoreLastGood();
    explainFailure(run, source);
}

/**
 * Ends the run as `outcome` ("done", "error" or "stopped"): the newest record is shown, the source
 * closed, Stop disabled and Run enabled again, with the focus back on Run unless the user has
 * moved it elsewhere meanwhile.
 */
function endRun(run, outcome) {
    if (run !== runState.active) return;
    if (outcome !== 'done') drawPending(run);
    runState.active = null;
    markStreaming(false);
    if (runState.frameRequest) {
        cancelAnimationFrame(runState.frameRequest);
        runState.frameRequest = 0;
    }
    currentSource.close();
    progressEl.textContent = outcome;
    announceProgress(outcome, true);
    // Focus first: moving it lays the page out, which costs less before the table changes.
    const focused = document.activeElement;
    runButton.disabled = false;
    stopButton.disabled = true;
    if (!focused || focused === document.body || focused === runButton || focused === stopButton) {
        runButton.focus();
    }
    if (run.received) announceResult(outcome);
    // A stopped run's shares are of the rounds it did, as in its downloads.
    if (outcome === 'stopped' && lastHistogram) {
        renderTable(lastHistogram.counts, lastHistogram.totalPlayers, null, hoverIndex);
    }
    if (outcome === 'stopped') showStopNote(run);
}

/** Says how many of the rounds asked for a stopped run's picture holds. */
function showStopNote(run) {
    const done = view.record ? roundsOf(view.record.counts) : 0;
    const asked = view.record?.total_rounds || run.rounds;
    runMessage.textContent = stoppedWords(done, asked);
    runMessage.classList.add('is-note');
}

/** Stop: a run whose final record has come ends with it, as done. */
function stopSimulation() {
    const run = runState.active;
    if (run?.final) showFinal(run);
    else if (run) endRun(run, 'stopped');
}

/** Shows a message under the buttons: a plain sentence, and the server's own line under it. */
function showRunMessage({ plain, server = null }) {
    runMessage.classList.remove('is-note');
    const parts = [plain];
    if (server) {
        const line = document.createElement('span');
        line.className = 'server-line';
        line.textContent = `Server: ${server}`;
        parts.push(' ', line);
    }
    runMessage.replaceChildren(...parts);
}

/** Whether the server answers at all: a look at the style sheet, without a body. */
async function serverReachable() {
    try {
        await fetch('styles.css', { method: 'HEAD', cache: 'no-store' });
        return true;
    } catch {
        return false;
    }
}

/**
 * Says why a run failed. An event source hides the answer to its request, so when no record came
 * through, the same address is asked once more to read the server's status and one-line reason
 * (a server that refused a run answers its repeat at once); an answer that is a stream after all
 * is cancelled at once. A stream that broke off is said to have ended at once, and then, if the
 * server cannot be reached any more, that it may have stopped. Nothing is said once another run
 * has started.
 */
async function explainFailure(run, source) {
    const show = (message) => {
        if (runState.active === null && currentSource === source) showRunMessage(message);
    };
    if (run.received) {
        show({ plain: STREAM_ENDED });
        if (!(await serverReachable())) show({ plain: `${STREAM_ENDED} ${UNREACHABLE}` });
        return;
    }
    const controller = new AbortController();
    try {
        const response = await fetch(run.url, { cache: 'no-store', signal: controller.signal });
        if (response.ok) {
            controller.abort();
            show({ plain: STREAM_ENDED });
            return;
        }
        const retryAfter = response.headers.get('retry-after');
        const reason = (await response.text()).split('\n', 1)[0].trim();
        show(refusalMessage(response.status, reason, retryAfter));
    } catch {
        show({ plain: UNREACHABLE });
    }
}

function runSimulation() {
    if (runState.active) return;
    keepLastGood();
    const drawRate = currentDrawRate();
    const totalPlayers = Math.max(1, Number(totalPlayersInput.value));
    const rounds = Math.max(1, Number(roundsInput.value));

    if (currentSource) currentSource.close();

    runButton.disabled = true;
    progressEl.textContent = '0%';
    elapsedEl.textContent = '-- ms';
    rangeEl.textContent = '-- % / -- %';
    runMessage.replaceChildren();
    runMessage.classList.remove('is-note');
    progressNote.textContent = '';
    runState.lastAnnounced = -Infinity;
    view.drawRate = drawRate;
    view.record = null;
    view.text = null;
    view.players = null;
    theoryFit.replaceChildren();
    tailFigures.replaceChildren();
    enableDownloads(false);

    view.barHighlight = null;
    drawHistogram([0], totalPlayers);
    hoverIndex = null;
    hideTooltip();
    renderTable([0], totalPlayers, null);

    const url = `/api/simulate/stream?${runQuery(drawRate, totalPlayers, rounds)}`;
    const source = new EventSource(url);
    currentSource = source;
    const run = { players: totalPlayers, rounds, url, pending: null, received: false, final: null };
    runState.active = run;
    markStreaming(true);
    stopButton.disabled = false;
    // Run is off while the run streams: the keyboard's place is on Stop.
    stopButton.focus();
    source.onmessage = (event) => receiveRecord(run, event.data);
    source.onerror = () => failRun(run, source);
    bringChartIntoView();
}
