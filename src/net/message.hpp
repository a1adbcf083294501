#pragma once

#include "task.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmere::net {

enum class Method { get, head, other };

/// Methods are case-sensitive: "get" is an extension method, not GET.
[[nodiscard]] constexpr Method method_from_name(std::string_view name) noexcept {
    return name == "GET" ? Method::get : name == "HEAD" ? Method::head : Method::other;
}

/// A request's target as received ("/path?query", "https://host/path?query", "*", ...), split
/// into its path and query once, when it is made.
class RequestTarget {
  public:
    RequestTarget() noexcept = default;
    // Implicit, so that a request is built with `.target = text`.
    RequestTarget(std::string text) noexcept;
    RequestTarget(std::string_view text) : RequestTarget{std::string{text}} {}
    RequestTarget(const char* text) : RequestTarget{std::string_view{text}} {}

    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    /// The path: the target up to its first "?" (after the authority for an absolute-form
    /// target, whose empty path is "/"), or empty when the target is not a path.
    [[nodiscard]] std::string_view path() const noexcept {
        return root_ ? std::string_view{"/"} : std::string_view{text_}.substr(path_at_, path_size_);
    }
    /// What follows the first "?" of a path's target; empty when there is none.
    [[nodiscard]] std::string_view query() const noexcept {
        return std::string_view{text_}.substr(query_at_, query_size_);
    }

    friend bool operator==(const RequestTarget& target, std::string_view text) noexcept {
        return target.text_ == text;
    }

  private:
    std::string text_;
    // Where the path and query are in the text: offsets, so that copies stay right.
    std::size_t path_at_ = 0;
    std::size_t path_size_ = 0;
    std::size_t query_at_ = 0;
    std::size_t query_size_ = 0;
    bool root_ = false; ///< an absolute-form target with an empty path
};

/// One request as every handler sees it, whatever the HTTP version. Every field has its default,
/// so that a request is built with the names of the fields it sets.
struct Request {
    Method method = Method::get;
    RequestTarget target{};
    /// Fires when the client goes away or resets the stream while the handler runs.
    std::stop_token stop{};
    /// The fetch metadata that browsers add, empty when the request has none.
    std::string origin{};         ///< the Origin header
    std::string sec_fetch_site{}; ///< the Sec-Fetch-Site header
    /// The connection the request came on, unique for the process's life: work is shared fairly
    /// among connections first.
    std::uint64_t connection = 0;

    [[nodiscard]] std::string_view path() const noexcept { return target.path(); }
    [[nodiscard]] std::string_view query() const noexcept { return target.query(); }
};

/// A header whose name and value are static texts (names in lower case).
struct Header {
    std::string_view name;
    std::string_view value;

    friend bool operator==(const Header&, const Header&) = default;
};

/// The few header fields a handler sets, without an allocation per response.
class HeaderList {
  public:
    static constexpr std::size_t CAPACITY = 4;

    HeaderList() noexcept = default;
    HeaderList(std::initializer_list<Header> headers) noexcept {
        for (const auto& header : headers)
            push_back(header);
    }
    /// Adds a field; a handler never sets more than CAPACITY, and further ones are dropped.
    void push_back(const Header& header) noexcept {
        if (size_ < CAPACITY)
            items_[size_++] = header;
    }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] Header* begin() noexcept { return items_.data(); }
    [[nodiscard]] Header* end() noexcept { return items_.data() + size_; }
    [[nodiscard]] const Header* begin() const noexcept { return items_.data(); }
    [[nodiscard]] const Header* end() const noexcept { return items_.data() + size_; }

  private:
    std::array<Header, CAPACITY> items_{};
    std::size_t size_ = 0;
};

/// The text of a body whose length is known in advance, made a piece at a time as the connection
/// can take it, so that a long answer is never held whole.
class TextSource {
  public:
    virtual ~TextSource() = default;
    /// The whole text's length in bytes; it never changes.
    [[nodiscard]] virtual std::size_t length() const noexcept = 0;
    /// Writes the text's next bytes into `out`, as many as fit, and gives how many: fewer than
    /// out.size() only at the end of the text. Only the writer's thread calls it.
    [[nodiscard]] virtual std::size_t read(std::span<char> out) noexcept = 0;
};

/// A text held whole, read from its start: a short record, say.
class HeldText final : public TextSource {
  public:
    HeldText() noexcept = default;
    explicit HeldText(std::string text) noexcept : text_{std::move(text)} {}

    [[nodiscard]] std::size_t length() const noexcept override { return text_.size(); }
    [[nodiscard]] std::size_t read(std::span<char> out) noexcept override {
        const std::size_t n = text_.copy(out.data(), out.size(), at_);
        at_ += n;
        return n;
    }

  private:
    std::string text_;
    std::size_t at_ = 0;
};

/// A TextSource over a text of another layer's own that has the same `length()` and `read()`.
template <class Text> class TextOf final : public TextSource {
  public:
    TextOf() = default;
    explicit TextOf(Text text) noexcept(std::is_nothrow_move_constructible_v<Text>)
        : text_{std::move(text)} {}

    [[nodiscard]] std::size_t length() const noexcept override { return text_.length(); }
    [[nodiscard]] std::size_t read(std::span<char> out) noexcept override {
        return text_.read(out);
    }

  private:
    Text text_;
};

/// The most records whose text one write of an event stream (HTTP/1.1) or one DATA frame (HTTP/2)
/// holds: with the piece a long record's text is read in, all that a client that reads slowly
/// makes the server hold of a stream's text.
inline constexpr std::size_t RECORDS_AT_ONCE = 8;

/// Where an event stream's records come from. The body takes them one at a time, in order, on
/// the thread that writes the response, when it can write them, and reads each record's text a
/// piece at a time as the connection takes it: a record is never held whole, and a client that
/// reads slowly holds only the piece on its way out. Dropping the source (the client has gone,
/// or the answer is to a HEAD) stops whatever makes them.
class RecordSource {
  public:
    enum class Taken { record, none_yet, end };

    virtual ~RecordSource() = default;
    /// Makes the next record the one that `text()` reads, if it can be had now; `end` once the
    /// stream is over. Call only once the text of the record before has been read to its end: a
    /// record's text is made from the stream as it stands, which taking the next moves on. Only
    /// the writer's thread calls it.
    virtual Taken take() = 0;
    /// The text of the record taken last; before the first, an empty text.
    virtual TextSource& text() noexcept = 0;
    /// Runs `wake` once `take` has a record or the end to give: at once if it has, else later,
    /// from any thread. At most one waits at a time; it must only post or signal.
    virtual void when_ready(Task wake) = 0;
};

/// A body without a length given in advance: each record of the source becomes one piece of the
/// body, in order; the body ends with the source.
struct EventStream {
    std::unique_ptr<RecordSource> records;
};

/// A body of a known length whose text is pulled from its source as it is written.
struct PulledText {
    std::unique_ptr<TextSource> source;
};

using Body = std::variant<std::string_view, // static text, never copied
                          std::string,      // rejection text, small JSON
                          EventStream,
                          PulledText>; // a one-shot answer, made as it is written

/// Something a response keeps alive until it has been sent or dropped, such as memory reserved
/// for its body.
class Attachment {
  public:
    virtual ~Attachment() = default;
};

struct Response {
    unsigned status = 200;
    HeaderList headers = {}; ///< the serving layer adds date, and content-length or the coding
    Body body = std::string_view{};
    std::unique_ptr<Attachment> attachment = nullptr;
};

/// Adds `more` to what `response` keeps alive until it has been sent or dropped.
inline void attach(Response& response, std::unique_ptr<Attachment> more) {
    struct Both final : Attachment {
        std::unique_ptr<Attachment> first;
        std::unique_ptr<Attachment> second;
    };
    if (!response.attachment) {
        response.attachment = std::move(more);
        return;
    }
    auto both = std::make_unique<Both>();
    both->first = std::move(response.attachment);
    both->second = std::move(more);
    response.attachment = std::move(both);
}

/// The text of a fixed body; empty for an event stream or a pulled text.
[[nodiscard]] inline std::string_view fixed_text(const Body& body) noexcept {
    if (const auto* text = std::get_if<std::string_view>(&body))
        return *text;
    if (const auto* text = std::get_if<std::string>(&body))
        return *text;
    return {};
}

/// The length of a body known in advance; none for an event stream.
[[nodiscard]] inline std::optional<std::size_t> known_length(const Body& body) noexcept {
    if (std::holds_alternative<EventStream>(body))
        return std::nullopt;
    if (const auto* pulled = std::get_if<PulledText>(&body))
        return pulled->source ? pulled->source->length() : 0;
    return fixed_text(body).size();
}

/// How long a client that is told the server cannot take its request now should wait, and the
/// same in the text of the retry-after header.
inline constexpr auto RETRY_AFTER = std::chrono::seconds{2};
inline constexpr std::string_view RETRY_AFTER_SECONDS = "2";

/// The content type of every plain-text answer.
inline constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";

/// 503 with a one-line reason and retry-after: the server cannot take the request now.
[[nodiscard]] Response unavailable(std::string_view reason) noexcept;
/// The 503 owed to a request whose answer failed with `failure` (not null): the reason says
/// whether memory ran out.
[[nodiscard]] Response unavailable_after(const std::exception_ptr& failure) noexcept;

using Handler = std::function<Response(const Request&)>;

/// Where a route's handler runs: inline on the worker thread that serves the connection, or as a
/// job on the blocking pool that the serving layer awaits (long CPU work, or a wait for memory).
enum class RunOn { worker, blocking_pool };

/// Whether browsers may reach a route from pages of other sites.
enum class Callers { any_site, same_origin };

/// Whether a request of a blocking_pool route asks for so little work that its handler runs
/// inline on the worker all the same: a hand-off to the pool and back would cost more.
using SmallRequest = bool (*)(const Request&) noexcept;

struct Route {
    std::string_view path;
    Handler handler;
    RunOn run_on = RunOn::worker;
    Callers callers = Callers::any_site;
    SmallRequest small = nullptr; ///< for a blocking_pool route; none: every request goes there
};

} // namespace quillmere::net
