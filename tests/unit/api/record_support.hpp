#pragma once

// What the api's tests share: a histogram window made from plain counts, and a body's reading of
// a record source.

#include "engine/count_window.hpp"
#include "net/message.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quillmere::api::testing_support {

/// A histogram window holding `counts` from entry 0.
inline engine::CountWindow window_of(std::span<const std::uint32_t> counts) {
    auto window = engine::CountWindow::covering(0, static_cast<std::uint32_t>(counts.size() - 1));
    EXPECT_TRUE(window);
    for (std::uint32_t k = 0; k < counts.size(); ++k)
        window->add(k, counts[k]);
    return std::move(*window);
}

/// What a body takes from a source, on this thread: each record's event text, until the end or
/// until `limit` records.
inline std::vector<std::string> read_all(net::RecordSource& source, std::size_t limit = SIZE_MAX) {
    std::mutex mutex;
    std::condition_variable woken;
    bool ready = false;
    std::vector<std::string> events;
    while (events.size() < limit) {
        std::string text;
        const auto taken = source.take(text);
        if (taken == net::RecordSource::Taken::end)
            break;
        if (taken == net::RecordSource::Taken::record) {
            events.push_back(std::move(text));
            continue;
        }
        source.when_ready([&] {
            const std::lock_guard lock{mutex};
            ready = true;
            woken.notify_one();
        });
        std::unique_lock lock{mutex};
        woken.wait(lock, [&] { return ready; });
        ready = false;
    }
    return events;
}

} // namespace quillmere::api::testing_support
