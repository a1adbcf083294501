#pragma once

#include "task.hpp"

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

namespace quillmere::net {

/// A record that turns itself into body text on the thread that writes the response.
class Record {
  public:
    virtual ~Record() = default;
    /// Appends the record's text to `out`, so that a writer builds several records into one
    /// buffer without a string of their own.
    virtual void append_text(std::string& out) const = 0;
};

using RecordPtr = std::unique_ptr<Record>;

struct ChannelState;

/// Where a producer parks until the receiver has taken records out. Separate from the sender, so
/// that the task that resumes the producer can own the sender itself.
class ResumeSlot {
  public:
    explicit ResumeSlot(std::shared_ptr<ChannelState> state) noexcept : state_{std::move(state)} {}
    /// Runs `resume` once fewer than `limit` records are queued, or the receiving end is gone:
    /// at once, on this thread, if that is already so; else on the receiver's thread when it
    /// takes a record out or goes away. At most one task waits at a time.
    void resume_below(std::size_t limit, Task resume);

  private:
    std::shared_ptr<ChannelState> state_;
};

/// The only sending end of a bounded record channel. It never blocks: the producer sends while
/// there is room, then parks with a task that resumes it when the receiver has taken records out.
class RecordSender {
  public:
    explicit RecordSender(std::shared_ptr<ChannelState> state) noexcept
        : state_{std::move(state)} {}
    RecordSender(RecordSender&&) noexcept = default;
    RecordSender& operator=(RecordSender&&) noexcept;
    RecordSender(const RecordSender&) = delete;
    RecordSender& operator=(const RecordSender&) = delete;
    /// Ends the channel for the receiver once the records already sent are taken out.
    ~RecordSender();

    enum class Sent { yes, full, closed };
    /// Queues the record if there is room. `closed` once the receiving end is gone; the record is
    /// then dropped.
    Sent try_send(RecordPtr record);

    /// Records sent and not yet taken out.
    [[nodiscard]] std::size_t queued() const noexcept;

    /// Where the producer parks; see ResumeSlot.
    [[nodiscard]] ResumeSlot resume_slot() const noexcept;

    /// Requested when the receiving end goes away, so that work for it can stop early.
    [[nodiscard]] std::stop_token receiver_gone() const noexcept;

  private:
    void finish() noexcept;

    std::shared_ptr<ChannelState> state_;
};

/// The only receiving end. Dropping it discards queued records, makes every send fail, requests
/// the stop of `receiver_gone` and resumes a parked producer so that it can end.
class RecordReceiver {
  public:
    explicit RecordReceiver(std::shared_ptr<ChannelState> state) noexcept
        : state_{std::move(state)} {}
    RecordReceiver(RecordReceiver&&) noexcept = default;
    RecordReceiver& operator=(RecordReceiver&&) noexcept;
    RecordReceiver(const RecordReceiver&) = delete;
    RecordReceiver& operator=(const RecordReceiver&) = delete;
    ~RecordReceiver();

    enum class Taken { record, none_yet, end };
    /// Takes the oldest record into `out`; `end` once the sender is gone and nothing is queued.
    Taken try_receive(RecordPtr& out);

    /// Runs `wake` once a record or the end is there: at once if so, else on the sender's thread.
    /// At most one task waits at a time. The task must only post or signal, never receive.
    void async_receive(Task wake);

    /// Closes the channel from this side now, as dropping the receiver would.
    void close() noexcept;

  private:
    std::shared_ptr<ChannelState> state_;
};

struct ChannelEnds {
    RecordSender sender;
    RecordReceiver receiver;
};

/// Makes a channel with room for `capacity` records.
[[nodiscard]] ChannelEnds make_channel(std::size_t capacity);

} // namespace quillmere::net
