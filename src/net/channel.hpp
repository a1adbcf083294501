#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace quillmere::net {

/// A record that turns itself into body text on the thread that writes the response.
class Record {
  public:
    virtual ~Record() = default;
    [[nodiscard]] virtual std::string to_text() const = 0;
};

using RecordPtr = std::unique_ptr<Record>;

struct ChannelState;

/// The only sending end of a bounded record channel. Used from a thread of the blocking pool.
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

    /// Blocks the calling thread while the channel is full. False once the receiving end is
    /// gone; the record is then dropped. Never call it on a runtime worker thread.
    [[nodiscard]] bool send(RecordPtr record);

  private:
    void finish() noexcept;

    std::shared_ptr<ChannelState> state_;
};

/// The only receiving end. Dropping it discards queued records and makes every send fail,
/// waking a sender that waits for room.
class RecordReceiver {
  public:
    explicit RecordReceiver(std::shared_ptr<ChannelState> state) noexcept
        : state_{std::move(state)} {}
    RecordReceiver(RecordReceiver&&) noexcept = default;
    RecordReceiver& operator=(RecordReceiver&&) noexcept;
    RecordReceiver(const RecordReceiver&) = delete;
    RecordReceiver& operator=(const RecordReceiver&) = delete;
    ~RecordReceiver();

    /// Closes the channel from this side now, as dropping the receiver would.
    void close() noexcept;

    [[nodiscard]] ChannelState* state() const noexcept { return state_.get(); }

  private:
    std::shared_ptr<ChannelState> state_;
};

/// Makes a channel with room for `capacity` records. The executor for its internal completions
/// comes from the runtime (see runtime.hpp: make_record_channel).
struct ChannelEnds {
    RecordSender sender;
    RecordReceiver receiver;
};

} // namespace quillmere::net
