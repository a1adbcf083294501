#include "api/one_shot.hpp"
#include "api/simulate_stream.hpp"
#include "record_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::api {
namespace {

/// The shapes whose answers are pinned byte for byte: no winner and all winners, one player, the
/// largest histogram with all its rounds on its last entry, wide and long runs, runs whose
/// lowest count is far above 0, a local histogram's edge, and the defaults' chunking.
struct Shape {
    std::uint32_t players;
    std::uint32_t rounds;
    double p;
};

/// FNV-1a over the text, and its length: a fingerprint of every byte.
struct Fingerprint {
    std::uint64_t hash = 0xcbf29ce484222325;
    std::uint64_t length = 0;

    void add(std::string_view text) noexcept {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3;
        }
        length += text.size();
    }
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

void PrintTo(const Fingerprint& print, std::ostream* out) {
    *out << "{0x" << std::hex << print.hash << std::dec << ", " << print.length << "}";
}

/// `text` with the value of every "elapsed_ms" member, the one thing that differs between runs
/// on one seed, written as 0.
void mask_elapsed(std::string& text) {
    constexpr std::string_view KEY = "\"elapsed_ms\":";
    for (auto at = text.find(KEY); at != std::string::npos; at = text.find(KEY, at)) {
        at += KEY.size();
        const auto end = text.find_first_of(",}", at);
        text[at] = '0'; // a number has at least one character
        text.erase(at + 1, end - at - 1);
    }
}

std::array<std::uint8_t, 32> seed_for(const Shape& shape) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = static_cast<std::uint8_t>(shape.players);
    seed[1] = static_cast<std::uint8_t>(shape.rounds);
    seed[31] = 0x5a;
    return seed;
}

/// The body of the one-shot answer for `shape` on its fixed seed.
Fingerprint one_shot_print(engine::EnginePool& pool, const Shape& shape) {
    auto result = run_one_shot(pool, {shape.p, shape.players, shape.rounds}, {}, 0,
                               engine::SimRng::from_seed_bytes(seed_for(shape)));
    EXPECT_TRUE(result.has_value());
    Fingerprint print;
    if (!result)
        return print;
    // As a connection writes it: pulled a frame's worth at a time.
    SimResultText pulled{std::move(*result)};
    std::string text;
    std::vector<char> piece(16384);
    while (const std::size_t n = pulled.read(piece))
        text.append(piece.data(), n);
    EXPECT_EQ(text.size(), pulled.length());
    mask_elapsed(text);
    print.add(text);
    return print;
}

/// Every event of the stream for `shape` on its fixed seed, in order.
Fingerprint stream_print(const RunPlace& place, const Shape& shape) {
    const StreamJob job{.draw_rate = shape.p,
                        .total_players = shape.players,
                        .rounds = shape.rounds,
                        .chunk_rounds = chunk_rounds_for(shape.players)};
    auto source = start_stream(job, engine::SimRng::from_seed_bytes(seed_for(shape)),
                               MemoryBudget::Reservation{}, place);
    Fingerprint print;
    EXPECT_TRUE(source);
    if (!source)
        return print;
    for (auto& event : testing_support::read_all(*source)) {
        mask_elapsed(event);
        print.add(event);
    }
    return print;
}

/// The answers' bytes as the server sent them before their text was made a piece at a time and
/// their histograms kept as windows: any change to what goes on the wire shows here.
TEST(AnswerBytes, StayAsTheyWere) {
    const struct {
        Shape shape;
        Fingerprint one_shot;
        Fingerprint stream;
    } cases[] = {
        {{1000, 100, 0.0}, {0x1be7aeb7baf23a8a, 107}, {0xbf387a5440902b17, 148}},
        {{1000, 100, 1.0}, {0xfcfe965bda333c2f, 2113}, {0x89ae4a68935f382a, 2154}},
        {{1, 100'000, 0.3}, {0xedad97629287aa23, 115}, {0x78a092efff461744, 156}},
        {{67'108'864, 1, 1.0}, {0x59d7ca9f1db3f0ea, 134217849}, {0x67064fecdd22181f, 134217890}},
        {{1'000'000, 30, 0.5}, {0x9d87113c6ebedff4, 1002923}, {0xe3b5d324b538155d, 1002964}},
        {{10, 3'000'000, 0.5}, {0x5615af391698e2b5, 177}, {0x76423e36880b93b5, 33800}},
        {{100'000, 300, 0.9}, {0x49660eea23f09e2a, 180695}, {0x5028b904e6da6fa9, 180736}},
        {{4095, 2000, 0.999}, {0x186de76bb63223d5, 8322}, {0xcf56f2405bf0876d, 16724}},
        {{5000, 4000, 0.02}, {0xfc36a0d2784645c1, 443}, {0x739f539d3ec113e6, 1876}},
        {{200, 2500, 0.1}, {0xe7313eaed316a77b, 214}, {0x7c0e7c223f844529, 748}},
    };
    net::BlockingPool blocking;
    engine::EnginePool engine{2};
    MemoryBudget budget{std::uint64_t{16} << 30};
    RecentRefusals refusals;
    const RunPlace place{blocking, engine, budget, refusals};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape.players << " players, " << c.shape.rounds
                                        << " rounds, p " << c.shape.p);
        EXPECT_EQ(one_shot_print(engine, c.shape), c.one_shot);
        EXPECT_EQ(stream_print(place, c.shape), c.stream);
    }
}

} // namespace
} // namespace quillmere::api
