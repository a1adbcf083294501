#include "engine_pool.hpp"

#include "host/cpus.hpp"
#include "rounds_jump.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmere::engine {

namespace {

/// Histograms up to this many entries are filled privately by each piece and added afterwards;
/// larger ones get each round's win count, one round at least this many draws apart.
constexpr std::size_t LOCAL_ENTRIES = 4096;

/// Win counts an inline call collects before adding them (rounds of more than LOCAL_ENTRIES
/// players).
constexpr std::uint32_t INLINE_WINS = 1024;

/// Pieces per worker that a large call is cut into.
constexpr std::uint64_t PIECES_PER_WORKER = 4;

void note(std::optional<WinSummary>& range, std::uint32_t k) noexcept {
    range = range ? widen(*range, {k, k}) : WinSummary{k, k};
}

/// Adds win count `k` to the histogram; when its window cannot grow, it is spoiled and the count
/// is lost.
void add_one(CountWindow& counts, std::uint32_t k) noexcept {
    if (counts.cover(k, k))
        counts.add(k);
}

/// Adds `rounds` rounds in which all `total_players` win.
void add_all(CountWindow& counts, std::uint32_t total_players, std::uint32_t rounds) noexcept {
    if (counts.cover(total_players, total_players))
        counts.add(total_players, rounds);
}

/// Adds a private histogram of a part of the call into the call's histogram, and clears it. The
/// window is widened to the call's range first; when it cannot grow, it is spoiled and the counts
/// are lost.
void add_local(std::span<std::uint32_t> local, CountWindow& counts,
               std::optional<WinSummary>& range) noexcept {
    for (std::size_t k = 0; k < local.size(); ++k) {
        if (local[k] != 0)
            note(range, static_cast<std::uint32_t>(k));
    }
    const bool room = range && counts.cover(range->min_wins, range->max_wins);
    for (std::size_t k = 0; k < local.size(); ++k) {
        if (local[k] == 0)
            continue;
        if (room)
            counts.add(static_cast<std::uint32_t>(k), local[k]);
        local[k] = 0;
    }
}

void add_wins(std::span<const std::uint32_t> wins, CountWindow& counts,
              std::optional<WinSummary>& range) noexcept {
    for (const std::uint32_t k : wins)
        note(range, k);
    if (!range || !counts.cover(range->min_wins, range->max_wins))
        return;
    for (const std::uint32_t k : wins)
        counts.add(k);
}

constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) noexcept {
    return (a + b - 1) / b;
}

/// Plans that differ only in how many rounds of pieces the workers take are tried this far
/// beyond the fewest: enough to find one whose last round of pieces is as full as the others.
constexpr std::uint64_t BALANCE_TRIES = 2 * PIECES_PER_WORKER;

/// How long a call planned so takes, in draws, when every worker takes a piece whenever it is
/// free: the rounds of pieces the workers need, each as long as the longest piece and its cost.
std::uint64_t plan_cost(std::uint64_t pieces, std::uint64_t piece_draws,
                        std::uint64_t workers) noexcept {
    return ceil_div(pieces, workers) * (piece_draws + PIECE_COST_DRAWS);
}

RoundsKernel kernel_or_auto(const std::optional<RoundsKernel>& forced,
                            std::uint64_t draws) noexcept {
    return forced ? *forced : kernel_for_draws(draws);
}

} // namespace

std::uint32_t usable_cpus() noexcept { return host::usable_cpus(); }

WinSummary range_of(std::span<const std::uint32_t> round_wins) noexcept {
    std::uint32_t low = round_wins.front();
    std::uint32_t high = round_wins.front();
    for (const std::uint32_t k : round_wins) {
        low = std::min(low, k);
        high = std::max(high, k);
    }
    return {low, high};
}

std::uint64_t target_piece_draws(std::uint32_t workers, std::uint64_t draws,
                                 const PoolTuning& tuning) noexcept {
    const std::uint64_t per_worker = PIECES_PER_WORKER * std::max<std::uint32_t>(workers, 1);
    return std::clamp(draws / per_worker, tuning.min_piece_draws, tuning.max_piece_draws);
}

PiecePlan plan_pieces(std::uint32_t workers, std::uint32_t total_players, std::uint32_t rounds,
                      std::uint32_t lanes, const PoolTuning& tuning) noexcept {
    const std::uint64_t players = std::max<std::uint32_t>(total_players, 1);
    const std::uint64_t all_rounds = std::max<std::uint32_t>(rounds, 1);
    const std::uint64_t crew = std::max<std::uint32_t>(workers, 1);
    const std::uint64_t block = std::max<std::uint32_t>(lanes, 1);
    const std::uint64_t target = target_piece_draws(workers, players * all_rounds, tuning);
    const std::uint64_t longest = std::max(tuning.max_piece_draws, target);

    PiecePlan best;
    std::uint64_t best_cost = 0;
    bool found = false;
    const auto consider = [&](const PiecePlan& plan, std::uint64_t piece_draws) {
        const std::uint64_t cost = plan_cost(plan.pieces, piece_draws, crew);
        if (!found || cost < best_cost || (cost == best_cost && plan.pieces < best.pieces)) {
            best = plan;
            best_cost = cost;
            found = true;
        }
    };

    if (players <= target) {
        // Pieces of whole rounds: at most as many as the aimed piece holds, fewer where that
        // fills the workers' last round of pieces better.
        const std::uint64_t aimed = std::clamp<std::uint64_t>(target / players, 1, all_rounds);
        const std::uint64_t most = std::clamp<std::uint64_t>(longest / players, aimed, all_rounds);
        const std::uint64_t fewest_waves = ceil_div(all_rounds, crew * aimed);
        for (std::uint64_t waves = fewest_waves; waves < fewest_waves + BALANCE_TRIES; ++waves) {
            std::uint64_t per_piece = ceil_div(all_rounds, waves * crew);
            if (per_piece > block) {
                // Whole blocks of lanes: up to the next block where that stays short enough,
                // else down to the last.
                const std::uint64_t up = ceil_div(per_piece, block) * block;
                per_piece = up <= most ? up : per_piece - per_piece % block;
            }
            const std::uint64_t pieces = ceil_div(all_rounds, per_piece);
            consider({.pieces = pieces, .rounds_per_piece = static_cast<std::uint32_t>(per_piece)},
                     per_piece * players);
            if (per_piece == 1)
                break;
        }
    }
    // Rounds cut into parts: the only way for rounds longer than a piece, and a better one than
    // few whole rounds per worker for rounds of many players.
    const std::uint64_t fewest_parts = std::max<std::uint64_t>(ceil_div(players, target), 2);
    for (std::uint64_t parts = fewest_parts;
         parts < fewest_parts + BALANCE_TRIES * crew && parts <= players; ++parts) {
        const std::uint64_t part_draws = ceil_div(players, parts);
        if (part_draws < tuning.min_piece_draws && parts > fewest_parts)
            break;
        if (players / parts < tuning.min_piece_draws && players <= target)
            break; // too short to split: whole rounds do better
        consider({.pieces = parts * all_rounds,
                  .rounds_per_piece = 1,
                  .pieces_per_round = static_cast<std::uint32_t>(parts)},
                 part_draws);
    }
    return best;
}

PieceSpan piece_span(const PiecePlan& plan, std::uint32_t total_players, std::uint32_t rounds,
                     std::uint64_t index) noexcept {
    const std::uint64_t players = total_players;
    if (plan.pieces_per_round <= 1) {
        const std::uint64_t first = index * plan.rounds_per_piece;
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(plan.rounds_per_piece, rounds - first));
        return {.first_draw = first * players,
                .draws = count * players,
                .first_round = static_cast<std::uint32_t>(first),
                .round_count = count};
    }
    const std::uint64_t round = index / plan.pieces_per_round;
    const std::uint64_t part = index % plan.pieces_per_round;
    const std::uint64_t begin = players * part / plan.pieces_per_round;
    const std::uint64_t end = players * (part + 1) / plan.pieces_per_round;
    return {.first_draw = round * players + begin,
            .draws = end - begin,
            .first_round = static_cast<std::uint32_t>(round),
            .round_count = 0};
}

/// A worker's own buffers, made with the pool: a private histogram for few players, or the win
/// counts of a piece's rounds for many.
struct EnginePool::Scratch {
    explicit Scratch(const PoolTuning& tuning)
        : local(LOCAL_ENTRIES), wins(tuning.max_piece_draws / LOCAL_ENTRIES + 1) {}
    std::vector<std::uint32_t> local;
    std::vector<std::uint32_t> wins;
};

/// A round cut into pieces: what its finished pieces have won so far.
struct OpenRound {
    std::uint64_t round = 0;
    std::uint64_t wins = 0;
    std::uint32_t pieces_left = 0; ///< 0: the slot is free
};

/// One call in flight. The caller owns it (on its stack) and waits until no worker holds a
/// piece of it. Everything above `next_piece` is fixed before the job is posted; the rest is
/// guarded by the pool's mutex.
struct EnginePool::Job {
    SimRng::State start{};
    std::uint32_t total_players = 0;
    std::uint64_t threshold = 0;
    std::uint32_t rounds = 0;
    std::optional<RoundsKernel> kernel;
    CallSink sink = static_cast<CountWindow*>(nullptr);
    PiecePlan plan;

    ClientShare* share = nullptr; ///< the calling client's; lives while the call does
    std::uint64_t sequence = 0;   ///< calls naming the same nonzero sequence go oldest first

    std::uint64_t next_piece = 0;
    std::uint32_t in_flight = 0;
    std::uint64_t served_at = 0; ///< when a piece was last claimed (the pool's claim count)
    bool stopped = false;
    std::optional<WinSummary> range; ///< of the win counts added to the histogram so far
    SimRng::State end{};
    /// Rounds cut into pieces whose pieces are not all in. A worker holds one piece at a time, so
    /// at most workers + 1 rounds are open (one per piece in flight and the round being handed
    /// out).
    std::vector<OpenRound> open_rounds;
    std::uint32_t open_count = 0;
    std::condition_variable_any settled_changed;

    [[nodiscard]] bool splits_rounds() const noexcept { return plan.pieces_per_round > 1; }
    [[nodiscard]] bool claimable() const noexcept {
        if (stopped || next_piece == plan.pieces)
            return false;
        const bool opens_round = splits_rounds() && next_piece % plan.pieces_per_round == 0;
        return !opens_round || open_count < open_rounds.size();
    }
    [[nodiscard]] bool settled() const noexcept {
        return in_flight == 0 && (stopped || next_piece == plan.pieces);
    }
};

namespace {

/// A worker's claim on one piece, and what running it gave.
struct Piece {
    EnginePool::Job* job = nullptr;
    std::uint64_t index = 0;
    PieceSpan span;
    std::size_t slot = 0;   ///< open_rounds entry, for a piece of a split round
    std::uint64_t wins = 0; ///< a piece of a split round
    std::optional<WinSummary> range = std::nullopt; ///< of the round_wins the piece wrote
    bool last = false;                              ///< holds the call's last draw
    SimRng::State end{};
};

/// Claims the job's next piece. Called under the pool's mutex, with job.claimable().
Piece claim(EnginePool::Job& job) {
    const std::uint64_t index = job.next_piece++;
    Piece piece{.job = &job,
                .index = index,
                .span = piece_span(job.plan, job.total_players, job.rounds, index),
                .last = index + 1 == job.plan.pieces};
    ++job.in_flight;
    if (!job.splits_rounds())
        return piece;
    const std::uint64_t round = piece.span.first_round;
    for (std::size_t slot = 0; slot < job.open_rounds.size(); ++slot) {
        auto& open = job.open_rounds[slot];
        if (open.pieces_left > 0 && open.round == round) {
            piece.slot = slot;
            return piece;
        }
    }
    // The round's first piece: claimable() made sure a slot is free.
    for (std::size_t slot = 0; slot < job.open_rounds.size(); ++slot) {
        auto& open = job.open_rounds[slot];
        if (open.pieces_left == 0) {
            open = {round, 0, job.plan.pieces_per_round};
            ++job.open_count;
            piece.slot = slot;
            break;
        }
    }
    return piece;
}

/// Runs a piece outside the mutex: its rounds go into the scratch buffers, or its wins into
/// piece.wins.
void run_piece(Piece& piece, EnginePool::Scratch& scratch) noexcept {
    const auto& job = *piece.job;
    const auto& span = piece.span;
    auto rng = SimRng::from_state(jump_ahead(job.start, span.first_draw));
    const auto kernel = kernel_or_auto(job.kernel, span.draws);
    if (!job.splits_rounds()) {
        const auto* each = std::get_if<RoundWinsSink>(&job.sink);
        const RoundSink sink =
            each != nullptr ? RoundSink{RoundWinsSink{each->round_wins + span.first_round}}
            : job.total_players < LOCAL_ENTRIES ? RoundSink{HistogramSink{scratch.local.data()}}
                                                : RoundSink{RoundWinsSink{scratch.wins.data()}};
        play_rounds(kernel, rng, sink, job.total_players, job.threshold, span.round_count);
        if (each != nullptr)
            piece.range = range_of({each->round_wins + span.first_round, span.round_count});
    } else {
        piece.wins = count_wins_with(kernel, rng, job.threshold, span.draws);
    }
    piece.end = rng.state();
}

/// Adds a finished piece into its job. Called under the pool's mutex; true when a round was
/// closed, which may let another piece be claimed.
bool finish(Piece& piece, EnginePool::Scratch& scratch) noexcept {
    auto& job = *piece.job;
    bool closed = false;
    if (!job.splits_rounds()) {
        // A piece for round_wins wrote its rounds' win counts in place.
        auto* const* histogram = std::get_if<CountWindow*>(&job.sink);
        if (histogram != nullptr && job.total_players < LOCAL_ENTRIES)
            add_local(std::span{scratch.local}.first(job.total_players + std::size_t{1}),
                      **histogram, job.range);
        else if (histogram != nullptr)
            add_wins(std::span{scratch.wins}.first(piece.span.round_count), **histogram, job.range);
        else if (piece.range)
            job.range = job.range ? widen(*job.range, *piece.range) : *piece.range;
    } else {
        auto& open = job.open_rounds[piece.slot];
        open.wins += piece.wins;
        if (--open.pieces_left == 0) {
            const auto k = static_cast<std::uint32_t>(open.wins);
            note(job.range, k);
            if (const auto* each = std::get_if<RoundWinsSink>(&job.sink))
                each->round_wins[open.round] = k;
            else
                add_one(*std::get<CountWindow*>(job.sink), k);
            --job.open_count;
            closed = true;
        }
    }
    if (piece.last)
        job.end = piece.end;
    --job.in_flight;
    if (job.settled())
        job.settled_changed.notify_all();
    return closed;
}

} // namespace

EnginePool::EnginePool(std::uint32_t workers, PoolTuning tuning)
    : tuning_{tuning}, cpus_{host::thread_cpus()} {
    tuning_.max_piece_draws = std::max<std::uint64_t>(tuning_.max_piece_draws, 1);
    tuning_.min_piece_draws =
        std::clamp<std::uint64_t>(tuning_.min_piece_draws, 1, tuning_.max_piece_draws);
    workers = std::max<std::uint32_t>(workers, 1);
    for (std::uint32_t i = 0; i < workers; ++i)
        scratch_.push_back(std::make_unique<Scratch>(tuning_));
    threads_.reserve(workers);
    for (std::uint32_t i = 0; i < workers; ++i)
        threads_.emplace_back([this, i, &scratch = *scratch_[i]](const std::stop_token& stop) {
            work(stop, scratch, i);
        });
}

EnginePool::~EnginePool() {
    for (auto& thread : threads_)
        thread.request_stop();
    threads_.clear(); // joins
}

double EnginePool::ClientShare::draws_at(std::chrono::steady_clock::time_point now) const noexcept {
    const std::chrono::duration<double> since = now - stamp;
    return draws * std::exp2(-since / SHARE_HALF_LIFE);
}

void EnginePool::ClientShare::add(double more, std::chrono::steady_clock::time_point now) noexcept {
    draws = draws_at(now) + more;
    stamp = now;
}

EnginePool::Job* EnginePool::pick_job(std::chrono::steady_clock::time_point now) noexcept {
    // The client with the fewest draws lately; among its calls, the one with the fewest workers
    // on it, then the one served least recently. Every client's calls get pieces, and a short call
    // posted while long ones run starts at the next piece.
    // A call of a sequence waits while an older call of its sequence has pieces to claim.
    Job* best = nullptr;
    double best_draws = 0;
    std::array<std::uint64_t, 8> sequences_seen{};
    std::size_t sequence_count = 0;
    for (Job* job : jobs_) {
        if (!job->claimable())
            continue;
        if (job->sequence != 0) {
            const auto seen_end = sequences_seen.begin() + sequence_count;
            if (std::find(sequences_seen.begin(), seen_end, job->sequence) != seen_end)
                continue;
            if (sequence_count < sequences_seen.size())
                sequences_seen[sequence_count++] = job->sequence;
        }
        const double draws = job->share->draws_at(now);
        if (best == nullptr || draws < best_draws ||
            (draws == best_draws &&
             (job->in_flight < best->in_flight ||
              (job->in_flight == best->in_flight && job->served_at < best->served_at)))) {
            best = job;
            best_draws = draws;
        }
    }
    return best;
}

void EnginePool::forget_idle_clients(std::chrono::steady_clock::time_point now) noexcept {
    if (now - last_forget_ < SHARE_HALF_LIFE)
        return;
    last_forget_ = now;
    // A client whose draws have worn off to less than the smallest piece starts afresh anyway.
    const auto worn_off = static_cast<double>(tuning_.min_piece_draws);
    std::erase_if(clients_, [&](const auto& entry) {
        return entry.second.calls == 0 && entry.second.draws_at(now) < worn_off;
    });
}

void EnginePool::work(const std::stop_token& stop, Scratch& scratch, std::uint32_t index) {
    // Simulation takes what the machine leaves: the threads that serve connections (and the
    // browser showing the run, on the same machine) go first.
    host::lower_thread_priority();
    // Workers woken at once for a call land on CPUs that look idle, and two of them often on the
    // same one, where they share it for the whole call while another CPU stays idle. So a worker
    // sleeps placed on a CPU of its own (its home) and wakes there, then may go anywhere again,
    // so that the system can still move it off a CPU that another program takes.
    const std::span<const std::uint32_t> all{cpus_};
    const auto home = all.empty() ? all : all.subspan(index % all.size(), 1);
    std::unique_lock lock{mutex_};
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        Job* job = pick_job(now);
        if (job == nullptr) {
            const bool placed = !home.empty();
            if (placed) {
                lock.unlock();
                host::place_thread_on(home);
                lock.lock();
            }
            ++sleeping_;
            const bool woke = work_ready_.wait(lock, stop, [&] {
                now = std::chrono::steady_clock::now();
                return (job = pick_job(now)) != nullptr;
            });
            --sleeping_;
            if (!woke)
                return;
            if (placed) {
                lock.unlock();
                host::place_thread_on(all);
                lock.lock();
                continue; // the call may have gone meanwhile
            }
        }
        job->served_at = ++claims_;
        Piece piece = claim(*job);
        job->share->add(static_cast<double>(piece.span.draws), now);
        lock.unlock();
        run_piece(piece, scratch);
        lock.lock();
        // A closed round lets the next one open, and each of its pieces may go to another worker.
        const std::uint32_t opened = job->plan.pieces_per_round;
        if (finish(piece, scratch))
            wake_workers(opened);
    }
}

void EnginePool::wake_workers(std::uint64_t pieces) {
    if (pieces >= sleeping_) {
        work_ready_.notify_all();
        return;
    }
    for (std::uint64_t i = 0; i < pieces; ++i)
        work_ready_.notify_one();
}

std::optional<WinSummary> EnginePool::run_rounds(SimRng& rng, CountWindow& counts,
                                                 std::uint32_t total_players, double p,
                                                 std::uint32_t rounds, const std::stop_token& stop,
                                                 std::uint64_t client) {
    return run(std::nullopt, rng, &counts, total_players, p, rounds, stop, client, 0);
}

std::optional<WinSummary> EnginePool::run_rounds(SimRng& rng, std::span<std::uint32_t> counts,
                                                 std::uint32_t total_players, double p,
                                                 std::uint32_t rounds, const std::stop_token& stop,
                                                 std::uint64_t client) {
    auto whole = CountWindow::over(counts);
    return run_rounds(rng, whole, total_players, p, rounds, stop, client);
}

std::optional<WinSummary> EnginePool::run_round_wins(SimRng& rng,
                                                     std::span<std::uint32_t> round_wins,
                                                     std::uint32_t total_players, double p,
                                                     const std::stop_token& stop,
                                                     std::uint64_t client, std::uint64_t sequence) {
    return run(std::nullopt, rng, RoundWinsSink{round_wins.data()}, total_players, p,
               static_cast<std::uint32_t>(round_wins.size()), stop, client, sequence);
}

std::optional<WinSummary> EnginePool::run_rounds_with(RoundsKernel kernel, SimRng& rng,
                                                      std::span<std::uint32_t> counts,
                                                      std::uint32_t total_players, double p,
                                                      std::uint32_t rounds,
                                                      const std::stop_token& stop) {
    auto whole = CountWindow::over(counts);
    return run(kernel, rng, &whole, total_players, p, rounds, stop, 0, 0);
}

namespace {

/// A call on the caller's own thread, in slices of at most `slice_draws` draws with the stop
/// token checked between them. Split calls continue one sequence, so slicing changes nothing.
std::optional<WinSummary> run_inline(const std::optional<RoundsKernel>& forced, SimRng& rng,
                                     EnginePool::CallSink sink, std::uint32_t total_players,
                                     std::uint64_t threshold, std::uint32_t rounds,
                                     std::uint64_t slice_draws, const std::stop_token& stop) {
    std::optional<WinSummary> range;
    auto local_rng = rng;
    const std::uint64_t players = total_players;
    const auto* each = std::get_if<RoundWinsSink>(&sink);
    // Each round's win count goes to the caller's array, or to the histogram.
    const auto record = [&](std::uint32_t round, std::uint32_t k) {
        note(range, k);
        if (each != nullptr)
            each->round_wins[round] = k;
        else
            add_one(*std::get<CountWindow*>(sink), k);
    };
    if (players > slice_draws) {
        // Each round in slices of its draws.
        for (std::uint32_t round = 0; round < rounds; ++round) {
            std::uint64_t wins = 0;
            for (std::uint64_t done = 0; done < players;) {
                if (stop.stop_requested())
                    return std::nullopt;
                const std::uint64_t draws = std::min(slice_draws, players - done);
                wins += count_wins_with(kernel_or_auto(forced, draws), local_rng, threshold, draws);
                done += draws;
            }
            record(round, static_cast<std::uint32_t>(wins));
        }
        rng = local_rng;
        return range.value_or(WinSummary{});
    }
    std::uint32_t local[LOCAL_ENTRIES];
    std::uint32_t wins[INLINE_WINS];
    if (each != nullptr) {
        const std::uint64_t batch = std::max<std::uint64_t>(slice_draws / players, 1);
        for (std::uint32_t done = 0; done < rounds;) {
            if (done > 0 && stop.stop_requested())
                return std::nullopt;
            const auto count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(batch, rounds - done));
            play_rounds(kernel_or_auto(forced, players * count), local_rng,
                        RoundWinsSink{each->round_wins + done}, total_players, threshold, count);
            done += count;
        }
        rng = local_rng;
        return range_of({each->round_wins, rounds});
    }
    CountWindow& counts = *std::get<CountWindow*>(sink);
    const bool small = players < LOCAL_ENTRIES;
    if (small)
        std::fill_n(local, players + 1, 0u);
    std::uint64_t batch = std::max<std::uint64_t>(slice_draws / players, 1);
    if (!small)
        batch = std::min<std::uint64_t>(batch, INLINE_WINS);
    for (std::uint32_t done = 0; done < rounds;) {
        if (done > 0 && stop.stop_requested())
            return std::nullopt;
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(batch, rounds - done));
        const auto kernel = kernel_or_auto(forced, players * count);
        if (small) {
            play_rounds(kernel, local_rng, HistogramSink{local}, total_players, threshold, count);
        } else {
            play_rounds(kernel, local_rng, RoundWinsSink{wins}, total_players, threshold, count);
            add_wins(std::span{wins, count}, counts, range);
        }
        done += count;
    }
    if (small)
        add_local(std::span{local, players + 1}, counts, range);
    rng = local_rng;
    return range.value_or(WinSummary{});
}

} // namespace

std::optional<WinSummary> EnginePool::run(std::optional<RoundsKernel> kernel, SimRng& rng,
                                          CallSink sink, std::uint32_t total_players, double p,
                                          std::uint32_t rounds, const std::stop_token& stop,
                                          std::uint64_t client, std::uint64_t sequence) {
    if (stop.stop_requested())
        return std::nullopt;
    const std::uint64_t threshold = bernoulli_threshold(p);
    if (threshold == ALL_WIN_MARKER || total_players == 0) {
        // Every round has every player win (of none, for no players), and nothing is drawn.
        if (const auto* each = std::get_if<RoundWinsSink>(&sink))
            std::fill_n(each->round_wins, rounds, total_players);
        else
            add_all(*std::get<CountWindow*>(sink), total_players, rounds);
        return WinSummary{total_players, total_players};
    }
    const std::uint64_t players = total_players;
    const std::uint64_t draws = players * rounds;
    if (draws <= tuning_.inline_draws)
        return run_inline(kernel, rng, sink, total_players, threshold, rounds,
                          tuning_.max_piece_draws, stop);

    Job job;
    job.start = rng.state();
    job.total_players = total_players;
    job.threshold = threshold;
    job.rounds = rounds;
    job.kernel = kernel;
    job.sink = sink;
    job.sequence = sequence;
    // A call of a sequence is cut as if for a quarter of the workers, into about one piece a
    // worker: the sequence's next call takes the workers as this one runs out of pieces, so no
    // worker waits on its last ones, and longer pieces cost fewer jumps and lane starts.
    const auto workers = static_cast<std::uint32_t>(
        sequence == 0 ? threads_.size() : ceil_div(threads_.size(), PIECES_PER_WORKER));
    const std::uint32_t lanes =
        kernel_lanes(kernel_or_auto(kernel, target_piece_draws(workers, draws, tuning_)));
    job.plan = plan_pieces(workers, total_players, rounds, lanes, tuning_);
    if (job.splits_rounds())
        job.open_rounds.resize(threads_.size() + 1);

    std::unique_lock lock{mutex_};
    job.share = &clients_[client];
    ++job.share->calls;
    jobs_.push_back(&job);
    wake_workers(job.plan.pieces);
    if (!job.settled_changed.wait(lock, stop, [&] { return job.settled(); })) {
        job.stopped = true;
        job.settled_changed.wait(lock, [&] { return job.settled(); });
    }
    std::erase(jobs_, &job);
    --job.share->calls;
    forget_idle_clients(std::chrono::steady_clock::now());
    if (job.stopped)
        return std::nullopt;
    rng = SimRng::from_state(job.end);
    // Every call adds at least one round, so every finished call has its range.
    return job.range.value_or(WinSummary{});
}

} // namespace quillmere::engine
