#include "channel.hpp"

#include <deque>
#include <mutex>

namespace quillmere::net {

/// What both ends share. Tasks are taken out under the lock and run after it is released, so
/// that a task may use the channel again.
struct ChannelState {
    explicit ChannelState(std::size_t room) : capacity{room} {}

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<RecordPtr> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
    Task receiver_wake;
    Task producer_resume;
    std::size_t resume_limit = 0;
    std::stop_source stop;
};

ChannelEnds make_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState>(capacity);
    return ChannelEnds{RecordSender{state}, RecordReceiver{state}};
}

RecordSender& RecordSender::operator=(RecordSender&& other) noexcept {
    if (this != &other) {
        finish();
        state_ = std::move(other.state_);
    }
    return *this;
}

RecordSender::~RecordSender() { finish(); }

RecordSender::Sent RecordSender::try_send(RecordPtr record) {
    if (!state_)
        return Sent::closed;
    Task wake;
    {
        const std::lock_guard lock{state_->mutex};
        if (state_->receiver_gone)
            return Sent::closed;
        if (state_->queue.size() >= state_->capacity)
            return Sent::full;
        state_->queue.push_back(std::move(record));
        wake = std::move(state_->receiver_wake);
    }
    wake();
    return Sent::yes;
}

std::size_t RecordSender::queued() const noexcept {
    if (!state_)
        return 0;
    const std::lock_guard lock{state_->mutex};
    return state_->queue.size();
}

ResumeSlot RecordSender::resume_slot() const noexcept { return ResumeSlot{state_}; }

void ResumeSlot::resume_below(std::size_t limit, Task resume) {
    {
        const std::lock_guard lock{state_->mutex};
        if (!state_->receiver_gone && state_->queue.size() >= limit) {
            state_->producer_resume = std::move(resume);
            state_->resume_limit = limit;
            return;
        }
    }
    resume();
}

std::stop_token RecordSender::receiver_gone() const noexcept {
    return state_ ? state_->stop.get_token() : std::stop_token{};
}

void RecordSender::finish() noexcept {
    if (!state_)
        return;
    Task wake;
    {
        const std::lock_guard lock{state_->mutex};
        state_->sender_gone = true;
        wake = std::move(state_->receiver_wake);
    }
    state_.reset();
    try {
        wake();
    } catch (...) { // a wake only posts; there is nothing to do if even that fails
    }
}

RecordReceiver& RecordReceiver::operator=(RecordReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

RecordReceiver::~RecordReceiver() { close(); }

RecordReceiver::Taken RecordReceiver::try_receive(RecordPtr& out) {
    if (!state_)
        return Taken::end;
    Task resume;
    {
        const std::lock_guard lock{state_->mutex};
        if (state_->queue.empty())
            return state_->sender_gone ? Taken::end : Taken::none_yet;
        out = std::move(state_->queue.front());
        state_->queue.pop_front();
        if (state_->producer_resume && state_->queue.size() < state_->resume_limit)
            resume = std::move(state_->producer_resume);
    }
    resume();
    return Taken::record;
}

void RecordReceiver::async_receive(Task wake) {
    if (state_) {
        const std::lock_guard lock{state_->mutex};
        if (state_->queue.empty() && !state_->sender_gone) {
            state_->receiver_wake = std::move(wake);
            return;
        }
    }
    wake();
}

void RecordReceiver::close() noexcept {
    if (!state_)
        return;
    std::deque<RecordPtr> dropped;
    Task resume;
    Task wake;
    {
        const std::lock_guard lock{state_->mutex};
        state_->receiver_gone = true;
        dropped.swap(state_->queue);
        resume = std::move(state_->producer_resume);
        wake = std::move(state_->receiver_wake);
    }
    state_->stop.request_stop();
    state_.reset();
    try {
        wake();     // a receive in progress ends
        resume();   // the producer sees the stop and ends
    } catch (...) { // a task that cannot even be scheduled ends when it is dropped
    }
}

} // namespace quillmere::net
