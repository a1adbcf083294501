#include "channel.hpp"

#include "channel_impl.hpp"

#include <future>

namespace quillmere::net {

RecordSender& RecordSender::operator=(RecordSender&& other) noexcept {
    if (this != &other) {
        finish();
        state_ = std::move(other.state_);
    }
    return *this;
}

RecordSender::~RecordSender() { finish(); }

bool RecordSender::send(RecordPtr record) {
    if (!state_)
        return false;
    std::promise<boost::system::error_code> sent;
    auto outcome = sent.get_future();
    state_->channel.async_send(boost::system::error_code{}, std::move(record),
                               [&sent](boost::system::error_code ec) { sent.set_value(ec); });
    return !outcome.get();
}

void RecordSender::finish() noexcept {
    if (!state_)
        return;
    try {
        static_cast<void>(send(nullptr));
    } catch (...) { // a broken promise cannot happen here; the end marker is best effort
    }
    state_.reset();
}

RecordReceiver& RecordReceiver::operator=(RecordReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

RecordReceiver::~RecordReceiver() { close(); }

void RecordReceiver::close() noexcept {
    if (!state_)
        return;
    state_->channel.cancel(); // wakes a sender that waits for room
    state_->channel.close();
    state_.reset();
}

} // namespace quillmere::net
