#pragma once

#include "channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace quillmere::net {

/// The state that the sending and the receiving end share. The sender ends the stream with an
/// in-band null record, because closing the channel would drop records still queued.
struct ChannelState {
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, RecordPtr)>;

    ChannelState(const boost::asio::any_io_executor& executor, std::size_t capacity)
        : channel{executor, capacity} {}

    Channel channel;
};

} // namespace quillmere::net
