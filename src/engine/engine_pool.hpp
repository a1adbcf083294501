#pragma once

#include "count_window.hpp"
#include "rounds.hpp"
#include "rounds_kernel.hpp"
#include "sim_rng.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quillmere::engine {

/// CPUs this process may run on (its affinity mask), at least 1.
[[nodiscard]] std::uint32_t usable_cpus() noexcept;

/// How calls are cut up. The defaults suit the kernels' speed; tests make the pieces small so
/// that small calls are split too.
struct PoolTuning {
    /// Calls of at most this many draws run on the caller's thread: waking a worker and then
    /// the caller costs tens of microseconds, as much as the pool would save on them.
    std::uint64_t inline_draws = std::uint64_t{1} << 21;
    /// A call is cut into pieces of consecutive draws, at least 4 per worker while they stay
    /// this long, so that a worker slowed by other work gets fewer of them.
    std::uint64_t min_piece_draws = std::uint64_t{1} << 18;
    /// The longest piece. A stop takes effect at the next piece, so this bounds how long a run
    /// goes on after its stop token fires: a few milliseconds at the slowest kernel.
    std::uint64_t max_piece_draws = std::uint64_t{1} << 22;
};

/// How one call is cut into pieces of consecutive draws: pieces of whole rounds (rounds_per_piece
/// rounds each, the last piece perhaps fewer) when pieces_per_round is 1, else every round cut into
/// pieces_per_round pieces of nearly equal draws.
struct PiecePlan {
    std::uint64_t pieces = 1;
    std::uint32_t rounds_per_piece = 1;
    std::uint32_t pieces_per_round = 1;

    friend bool operator==(const PiecePlan&, const PiecePlan&) = default;
};

/// The draws of one piece of a plan: the first draw's place in the call and how many follow.
struct PieceSpan {
    std::uint64_t first_draw = 0;
    std::uint64_t draws = 0;
    std::uint32_t first_round = 0;
    std::uint32_t round_count = 0; ///< 0 for a part of a round

    friend bool operator==(const PieceSpan&, const PieceSpan&) = default;
};

/// The draws a piece of `draws` is expected to cost beyond them: its claim, its jump ahead and
/// the start of its kernel's lanes. Weighs few long pieces against many short ones.
inline constexpr std::uint64_t PIECE_COST_DRAWS = 20'000;

/// Cuts a call of `rounds` rounds (at least 1) of `total_players` players (at least 1) for
/// `workers` workers, so that the call ends soonest if every worker takes a piece whenever it is
/// free: pieces of min_piece_draws to max_piece_draws draws where the call allows (a round of fewer
/// than twice min_piece_draws players is never split), at least 4 per worker while they stay that
/// long, and as few rounds of pieces as the workers need with the last one as full as
/// the others. A piece of several rounds holds whole blocks of `lanes` rounds (the kernel's lanes)
/// where it holds more than one block, so that only the call's last piece leaves lanes idle.
[[nodiscard]] PiecePlan plan_pieces(std::uint32_t workers, std::uint32_t total_players,
                                    std::uint32_t rounds, std::uint32_t lanes,
                                    const PoolTuning& tuning) noexcept;

/// The piece size plan_pieces aims at before it balances the pieces: the kernel for pieces of this
/// size gives plan_pieces its lanes.
[[nodiscard]] std::uint64_t target_piece_draws(std::uint32_t workers, std::uint64_t draws,
                                               const PoolTuning& tuning) noexcept;

/// Where piece `index` (below plan.pieces) of a call planned as `plan` lies.
[[nodiscard]] PieceSpan piece_span(const PiecePlan& plan, std::uint32_t total_players,
                                   std::uint32_t rounds, std::uint64_t index) noexcept;

/// Draws a client had from the pool count half after this long, when workers choose whose piece to
/// take next.
inline constexpr auto SHARE_HALF_LIFE = std::chrono::seconds{1};

/// The widest of two ranges of win counts.
[[nodiscard]] constexpr WinSummary widen(const WinSummary& a, const WinSummary& b) noexcept {
    return {a.min_wins < b.min_wins ? a.min_wins : b.min_wins,
            a.max_wins > b.max_wins ? a.max_wins : b.max_wins};
}

/// The lowest and highest of `round_wins` (at least one), in one pass over the values that the
/// compiler makes wide.
[[nodiscard]] WinSummary range_of(std::span<const std::uint32_t> round_wins) noexcept;

/// The threads that simulate, shared by every run in flight. Each call is cut into pieces of
/// consecutive draws; a worker reaches its piece's first draw with the generator's jump-ahead and
/// runs it on its own, and the pieces' win counts are added into the call's histogram. The
/// histogram and the final generator state equal run_rounds_reference's for the same seed, so
/// results do not depend on the number of workers.
///
/// Workers share themselves among clients first (a client is a connection; calls name theirs),
/// and among a client's calls second: a free worker takes a piece of the client that has had the
/// fewest draws lately (draws count half after every SHARE_HALF_LIFE), so that one client's many
/// long runs cannot crowd out another's, and a client that comes with one short run has it done
/// almost as fast as on an idle pool.
class EnginePool {
  public:
    /// Starts `workers` threads (at least one). Throws std::system_error when a thread cannot
    /// be started, std::bad_alloc when their buffers cannot be had.
    explicit EnginePool(std::uint32_t workers, PoolTuning tuning = {});
    EnginePool(const EnginePool&) = delete;
    EnginePool& operator=(const EnginePool&) = delete;
    /// Stops and joins the workers. No call may be running.
    ~EnginePool();

    [[nodiscard]] std::uint32_t workers() const noexcept {
        return static_cast<std::uint32_t>(threads_.size());
    }

    /// run_rounds_inline on the pool: adds `rounds` (at least 1) rounds of `total_players` trials
    /// at probability `p` (0 <= p <= 1) to `counts`, widened as the counts need, and advances
    /// `rng` past their draws. Blocks the calling thread until done; never call it from one of
    /// this pool's workers. Gives the lowest and highest win count among the rounds added; when
    /// the window could not grow, counts.spoiled() holds afterwards and the caller drops it.
    ///
    /// When `stop` fires first, the call ends within one piece and gives nothing: `counts` then
    /// holds part of the rounds and `rng` is unchanged, and the caller drops both. `client`: whose
    /// call it is, for the workers' share.
    [[nodiscard]] std::optional<WinSummary>
    run_rounds(SimRng& rng, CountWindow& counts, std::uint32_t total_players, double p,
               std::uint32_t rounds, const std::stop_token& stop, std::uint64_t client = 0);
    /// The same into a whole histogram of total_players + 1 entries.
    [[nodiscard]] std::optional<WinSummary>
    run_rounds(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t total_players, double p,
               std::uint32_t rounds, const std::stop_token& stop, std::uint64_t client = 0);

    /// The win count of each of round_wins.size() rounds (at least 1), in order, into
    /// `round_wins`: the rounds run_rounds would add to a histogram, on the pool all the same.
    /// Gives the lowest and highest of them, found by each worker over its own rounds while they
    /// are in its cache. Nothing, with `rng` unchanged, when `stop` fired first. Calls in flight at
    /// once that name the same nonzero `sequence` (a stream's batches) are served oldest first
    /// rather than side by side: a later one gets workers as the older one runs out of pieces to
    /// hand out, so that it keeps them busy while the older one's last pieces run, and the older
    /// one is not slowed. Such a call is cut into fewer, longer pieces than a lone one (about one a
    /// worker), as the next call of its sequence fills the workers that its last pieces leave free.
    [[nodiscard]] std::optional<WinSummary>
    run_round_wins(SimRng& rng, std::span<std::uint32_t> round_wins, std::uint32_t total_players,
                   double p, const std::stop_token& stop, std::uint64_t client = 0,
                   std::uint64_t sequence = 0);

    /// run_rounds with every piece on `kernel`, whatever its size (an unavailable kernel becomes
    /// the scalar one): for tests and benchmarks.
    [[nodiscard]] std::optional<WinSummary> run_rounds_with(RoundsKernel kernel, SimRng& rng,
                                                            std::span<std::uint32_t> counts,
                                                            std::uint32_t total_players, double p,
                                                            std::uint32_t rounds,
                                                            const std::stop_token& stop);

    /// A call in flight, and a worker's own buffers; both defined with the pool's code.
    struct Job;
    struct Scratch;

    /// The draws a client had lately, and its calls in flight.
    struct ClientShare {
        double draws = 0; ///< as of `stamp`; halves every SHARE_HALF_LIFE after it
        std::chrono::steady_clock::time_point stamp;
        std::uint32_t calls = 0;

        [[nodiscard]] double draws_at(std::chrono::steady_clock::time_point now) const noexcept;
        void add(double more, std::chrono::steady_clock::time_point now) noexcept;
    };

    /// Where a call's rounds go: a histogram's window, or each round's win count.
    using CallSink = std::variant<CountWindow*, RoundWinsSink>;

  private:
    /// A call into `sink`.
    [[nodiscard]] std::optional<WinSummary> run(std::optional<RoundsKernel> kernel, SimRng& rng,
                                                CallSink sink, std::uint32_t total_players,
                                                double p, std::uint32_t rounds,
                                                const std::stop_token& stop, std::uint64_t client,
                                                std::uint64_t sequence);
    [[nodiscard]] Job* pick_job(std::chrono::steady_clock::time_point now) noexcept;
    /// Forgets clients without calls whose draws have worn off, at most once a half-life. Under
    /// the mutex.
    void forget_idle_clients(std::chrono::steady_clock::time_point now) noexcept;
    /// The loop of worker `index`.
    void work(const std::stop_token& stop, Scratch& scratch, std::uint32_t index);
    /// Wakes sleeping workers for `pieces` newly claimable pieces: as many as there are pieces,
    /// all at once. Under the mutex.
    void wake_workers(std::uint64_t pieces);

    PoolTuning tuning_;
    std::mutex mutex_;
    std::condition_variable_any work_ready_;
    std::vector<Job*> jobs_; ///< calls with pieces left or in flight, oldest first
    std::unordered_map<std::uint64_t, ClientShare> clients_; ///< clients with calls or recent draws
    std::chrono::steady_clock::time_point last_forget_;
    std::uint64_t claims_ = 0;        ///< pieces claimed so far
    std::uint32_t sleeping_ = 0;      ///< workers waiting on work_ready_
    std::vector<std::uint32_t> cpus_; ///< the CPUs the pool was made on, a home for each worker
    std::vector<std::unique_ptr<Scratch>> scratch_; ///< one per worker
    std::vector<std::jthread> threads_;             ///< last: joined before the rest goes
};

} // namespace quillmere::engine
