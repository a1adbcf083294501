#include "deadline.hpp"

#include "host/socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillmere::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool SentMeter::draining() const noexcept {
    return host::bytes_unacknowledged(socket_.native_handle()) > 0;
}

std::uint64_t SentMeter::through() const noexcept {
    if (const auto acknowledged = host::bytes_acknowledged(socket_.native_handle()))
        return *acknowledged;
    return taken_;
}

Deadline::Deadline(tcp::socket& socket, clock::time_point first)
    : socket_{socket}, timer_{socket.get_executor(), first}, deadline_{first} {}

void Deadline::arm_at(clock::time_point deadline) {
    deadline_ = deadline;
    armed_ = true;
    floor_ = nullptr;
    idle_after_ = {};
    if (deadline < timer_.expiry())
        timer_.expires_at(deadline); // sooner than the watch would look: it looks again now
}

void Deadline::hold_to(ProgressFloor& floor, const SentMeter& meter, std::uint64_t base) {
    arm_at(floor.next_check());
    floor_ = &floor;
    meter_ = &meter;
    base_ = base;
}

void Deadline::arm_idle_after_drain(clock::duration limit, ProgressFloor& floor,
                                    const SentMeter& meter, std::uint64_t base) {
    if (!meter.draining()) {
        arm_after(limit);
        return;
    }
    const auto through = meter.through();
    floor.note(clock::now(), through > base ? through - base : 0, true);
    hold_to(floor, meter, base);
    idle_after_ = limit;
}

asio::awaitable<void> Deadline::watch() {
    for (;;) {
        auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec && ec != asio::error::operation_aborted)
            co_return;
        if (ec == asio::error::operation_aborted) {
            // Cancelled by the connection's end, or moved sooner by arm_at.
            if ((co_await asio::this_coro::cancellation_state).cancelled() !=
                asio::cancellation_type::none)
                co_return;
            continue;
        }
        const auto now = clock::now();
        if (armed_ && now >= deadline_ && floor_ != nullptr) {
            const auto through = meter_->through();
            const bool drained = idle_after_ != clock::duration{} && !meter_->draining();
            floor_->note(now, through > base_ ? through - base_ : 0, !drained);
            if (drained) {
                arm_at(now + idle_after_); // all of it is there: the wait for a request begins
                timer_.expires_at(deadline_);
                continue;
            }
            if (!floor_->too_slow()) {
                deadline_ = floor_->next_check();
                timer_.expires_at(deadline_);
                continue;
            }
        }
        if (armed_ && now >= deadline_) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            co_return;
        }
        timer_.expires_at(armed_ ? deadline_ : now + IDLE_TIMEOUT);
    }
}

} // namespace quillmere::net
