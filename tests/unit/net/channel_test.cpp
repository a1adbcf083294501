#include "net/channel.hpp"
#include "net/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace quillmere::net {
namespace {

using namespace std::chrono_literals;

class Numbered final : public Record {
  public:
    explicit Numbered(int n, std::atomic<int>* alive = nullptr) : n_{n}, alive_{alive} {
        if (alive_ != nullptr)
            ++*alive_;
    }
    ~Numbered() override {
        if (alive_ != nullptr)
            --*alive_;
    }
    void append_text(std::string& out) const override { out += std::to_string(n_) + ";"; }

  private:
    int n_;
    std::atomic<int>* alive_;
};

/// A flag that a task sets from any thread and a test waits for.
struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    Task task() {
        return [this] {
            const std::lock_guard lock{mutex};
            ++count;
            changed.notify_all();
        };
    }
    bool wait_for(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock{mutex};
        return changed.wait_for(lock, limit, [&] { return count >= n; });
    }
};

/// A producer like the stream's: sends while there is room, parks when the channel is full, and
/// is resumed on a thread of the pool.
void produce(RecordSender sender, BlockingPool& pool, int next, int last) {
    while (next <= last) {
        if (sender.try_send(std::make_unique<Numbered>(next)) == RecordSender::Sent::full) {
            auto slot = sender.resume_slot();
            slot.resume_below(8, [sender = std::move(sender), &pool, next, last]() mutable {
                pool.submit([sender = std::move(sender), &pool, next, last]() mutable {
                    produce(std::move(sender), pool, next, last);
                });
            });
            return;
        }
        ++next;
    }
}

/// Takes every record out until the sender is gone, waiting on async_receive between them.
std::string drain(RecordReceiver& receiver) {
    std::string texts;
    Signal ready;
    for (int wakes = 0;;) {
        RecordPtr record;
        const auto taken = receiver.try_receive(record);
        if (taken == RecordReceiver::Taken::end)
            return texts;
        if (taken == RecordReceiver::Taken::record) {
            record->append_text(texts);
            continue;
        }
        receiver.async_receive(ready.task());
        EXPECT_TRUE(ready.wait_for(++wakes));
    }
}

TEST(RecordChannel, DeliversInOrderThroughParkedProducersAndEndsWhenTheSenderIsGone) {
    BlockingPool pool;
    auto [sender, receiver] = make_channel(8);
    pool.submit(
        [sender = std::move(sender), &pool]() mutable { produce(std::move(sender), pool, 0, 99); });
    std::string expected;
    for (int i = 0; i <= 99; ++i)
        expected += std::to_string(i) + ";";
    EXPECT_EQ(drain(receiver), expected);
}

TEST(RecordChannel, HoldsEightRecordsAndResumesAProducerBelowItsLimit) {
    auto [sender, receiver] = make_channel(8);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(sender.try_send(std::make_unique<Numbered>(i)), RecordSender::Sent::yes);
    EXPECT_EQ(sender.try_send(std::make_unique<Numbered>(8)), RecordSender::Sent::full);
    EXPECT_EQ(sender.queued(), 8u);

    Signal resumed;
    sender.resume_slot().resume_below(1, resumed.task()); // only once the queue is empty
    RecordPtr record;
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(receiver.try_receive(record), RecordReceiver::Taken::record);
    EXPECT_EQ(resumed.count, 0);
    ASSERT_EQ(receiver.try_receive(record), RecordReceiver::Taken::record);
    EXPECT_EQ(resumed.count, 1);
    EXPECT_EQ(receiver.try_receive(record), RecordReceiver::Taken::none_yet);

    sender.resume_slot().resume_below(8, resumed.task()); // there is room: runs at once
    EXPECT_EQ(resumed.count, 2);
}

TEST(RecordChannel, AReceiverThatLeavesDropsTheQueueStopsAndResumesTheProducer) {
    std::atomic<int> alive{0};
    auto [sender, receiver] = make_channel(8);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(sender.try_send(std::make_unique<Numbered>(i, &alive)), RecordSender::Sent::yes);
    Signal resumed;
    sender.resume_slot().resume_below(8, resumed.task());
    const auto gone = sender.receiver_gone();
    EXPECT_FALSE(gone.stop_requested());

    receiver.close();
    EXPECT_TRUE(gone.stop_requested());
    EXPECT_EQ(resumed.count, 1);
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(sender.try_send(std::make_unique<Numbered>(9, &alive)), RecordSender::Sent::closed);
    EXPECT_EQ(alive.load(), 0);
}

TEST(RecordChannel, AWaitingReceiverWakesForARecordTheEndOrItsOwnClose) {
    {
        auto [sender, receiver] = make_channel(8);
        Signal woken;
        receiver.async_receive(woken.task());
        EXPECT_EQ(woken.count, 0);
        ASSERT_EQ(sender.try_send(std::make_unique<Numbered>(1)), RecordSender::Sent::yes);
        EXPECT_EQ(woken.count, 1);
        receiver.async_receive(woken.task()); // a record is there: at once
        EXPECT_EQ(woken.count, 2);
    }
    {
        auto [sender, receiver] = make_channel(8);
        Signal woken;
        receiver.async_receive(woken.task());
        { auto done = std::move(sender); }
        EXPECT_EQ(woken.count, 1);
        RecordPtr record;
        EXPECT_EQ(receiver.try_receive(record), RecordReceiver::Taken::end);
    }
    {
        auto [sender, receiver] = make_channel(8);
        Signal woken;
        receiver.async_receive(woken.task());
        receiver.close();
        EXPECT_EQ(woken.count, 1);
    }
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
