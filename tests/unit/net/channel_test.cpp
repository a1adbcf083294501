#include "net/channel_impl.hpp"
#include "net/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace quillmere::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class Numbered final : public Record {
  public:
    explicit Numbered(int n) : n_{n} {}
    [[nodiscard]] std::string to_text() const override { return std::to_string(n_); }

  private:
    int n_;
};

std::unique_ptr<Runtime> make_runtime() {
    auto runtime = Runtime::build();
    if (!runtime)
        throw std::runtime_error{runtime.error()};
    return std::move(*runtime);
}

/// Takes every record out until the sender is gone.
std::vector<std::string> drain(Runtime& runtime, RecordReceiver& receiver) {
    auto receive_all = [&receiver]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> texts;
        for (;;) {
            auto [ec, record] = co_await receiver.state()->channel.async_receive(
                asio::as_tuple(asio::use_awaitable));
            if (ec || !record)
                co_return texts;
            texts.push_back(record->to_text());
        }
    };
    return asio::co_spawn(runtime.io(), receive_all(), asio::use_future).get();
}

TEST(RecordChannel, DeliversInOrderAndEndsWhenTheSenderIsGone) {
    auto runtime = make_runtime();
    auto [sender, receiver] = runtime->make_channel(8);
    std::thread worker{[sender = std::move(sender)]() mutable {
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(sender.send(std::make_unique<Numbered>(i)));
    }};
    const auto texts = drain(*runtime, receiver);
    worker.join();
    ASSERT_EQ(texts.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(texts[i], std::to_string(i));
}

TEST(RecordChannel, HoldsEightRecordsThenBlocksUntilTheReceiverLeaves) {
    auto runtime = make_runtime();
    auto [sender, receiver] = runtime->make_channel(8);
    std::promise<int> sent_before_failure;
    std::thread worker{[&sent_before_failure, sender = std::move(sender)]() mutable {
        int sent = 0;
        while (sender.send(std::make_unique<Numbered>(sent)))
            ++sent;
        sent_before_failure.set_value(sent);
    }};
    auto outcome = sent_before_failure.get_future();
    EXPECT_EQ(outcome.wait_for(300ms), std::future_status::timeout); // blocked on the ninth
    { auto gone = std::move(receiver); }                             // the client leaves
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), 8);
    worker.join();
}

TEST(RecordChannel, SendFailsAtOnceWhenTheReceiverIsAlreadyGone) {
    auto runtime = make_runtime();
    auto [sender, receiver] = runtime->make_channel(8);
    receiver.close();
    EXPECT_FALSE(sender.send(std::make_unique<Numbered>(1)));
}

TEST(BlockingPool, RunsJobsOnThreadsOfItsOwn) {
    BlockingPool pool;
    std::vector<std::promise<std::thread::id>> ran(20);
    for (auto& promise : ran)
        pool.submit([&promise] {
            std::this_thread::sleep_for(20ms);
            promise.set_value(std::this_thread::get_id());
        });
    for (auto& promise : ran)
        EXPECT_NE(promise.get_future().get(), std::this_thread::get_id());
}

} // namespace
} // namespace quillmere::net
