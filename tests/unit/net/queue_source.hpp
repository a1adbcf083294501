#pragma once

#include "net/message.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quillmere::net {

/// A record source that a test feeds by hand: texts pushed through a QueueFeed are taken in
/// order, and `finish` ends the stream once they are taken.
class QueueFeed {
  public:
    struct Shared {
        std::mutex mutex;
        std::deque<std::string> queue;
        bool finished = false;
        bool gone = false; ///< the source was dropped
        Task wake;
    };

    QueueFeed() : shared_{std::make_shared<Shared>()} {}

    void push(std::string text) {
        notify([&](Shared& s) { s.queue.push_back(std::move(text)); });
    }
    void finish() {
        notify([](Shared& s) { s.finished = true; });
    }
    [[nodiscard]] std::size_t queued() const {
        const std::lock_guard lock{shared_->mutex};
        return shared_->queue.size();
    }
    [[nodiscard]] bool source_gone() const {
        const std::lock_guard lock{shared_->mutex};
        return shared_->gone;
    }
    /// The source, to give to a response; one per feed.
    [[nodiscard]] std::unique_ptr<RecordSource> source() const;

  private:
    template <typename F> void notify(F&& change) {
        Task wake;
        {
            const std::lock_guard lock{shared_->mutex};
            change(*shared_);
            wake = std::move(shared_->wake);
        }
        wake();
    }

    std::shared_ptr<Shared> shared_;
};

class QueueSource final : public RecordSource {
  public:
    explicit QueueSource(std::shared_ptr<QueueFeed::Shared> shared) : shared_{std::move(shared)} {}
    ~QueueSource() override {
        const std::lock_guard lock{shared_->mutex};
        shared_->gone = true;
        shared_->queue.clear();
    }
    Taken take() override {
        const std::lock_guard lock{shared_->mutex};
        if (shared_->queue.empty())
            return shared_->finished ? Taken::end : Taken::none_yet;
        text_ = HeldText{std::move(shared_->queue.front())};
        shared_->queue.pop_front();
        return Taken::record;
    }
    TextSource& text() noexcept override { return text_; }
    void when_ready(Task wake) override {
        {
            const std::lock_guard lock{shared_->mutex};
            if (shared_->queue.empty() && !shared_->finished) {
                shared_->wake = std::move(wake);
                return;
            }
        }
        wake();
    }

  private:
    std::shared_ptr<QueueFeed::Shared> shared_;
    HeldText text_;
};

inline std::unique_ptr<RecordSource> QueueFeed::source() const {
    return std::make_unique<QueueSource>(shared_);
}

} // namespace quillmere::net
