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

/// The whole of a text (a TextSource or a CountsText), read in pieces of `piece` bytes; it checks
/// that the text is as long as it said.
template <class Text> std::string read_whole(Text& text, std::size_t piece = 16384) {
    std::string whole;
    std::vector<char> buffer(piece);
    for (;;) {
        const std::size_t n = text.read(buffer);
        whole.append(buffer.data(), n);
        if (n < piece)
            break;
    }
    EXPECT_EQ(whole.size(), text.length());
    return whole;
}

/// What a body takes from a source, on this thread: each record's event text, read in pieces of
/// `piece` bytes, until the end or until `limit` records.
inline std::vector<std::string> read_all(net::RecordSource& source, std::size_t limit = SIZE_MAX,
                                         std::size_t piece = 16384) {
    std::mutex mutex;
    std::condition_variable woken;
    bool ready = false;
    std::vector<std::string> events;
    while (events.size() < limit) {
        const auto taken = source.take();
        if (taken == net::RecordSource::Taken::end)
            break;
        if (taken == net::RecordSource::Taken::record) {
            events.push_back(read_whole(source.text(), piece));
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
