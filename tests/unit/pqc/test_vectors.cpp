/*
 * Turns text files of "name = value" lines and gzip files of hex lines into byte vectors for
 * tests. Both readers resolve their argument against vector_dir() and return either the data or a
 * message that names the file through shown(). Text files take two stages: read_vector_file()
 * keeps the values as text, and bytes_of() later decodes one of them and checks its size. The gzip
 * reader decodes and checks at once, with the same from_hex().
 */
#include "test_vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <zlib.h>

namespace quillmere::pqc::test_vectors {

namespace {

struct GzCloser {
    void operator()(gzFile_s* gz) const noexcept { gzclose(gz); }
};
using GzPtr = std::unique_ptr<gzFile_s, GzCloser>;

// The relative path is worked out on the text alone, without touching the disk, so a missing file
// can be named too.
std::string shown(const std::filesystem::path& file) {
    // A file on another drive (Windows) has no path relative to the folder: it is named whole.
    const auto relative = file.lexically_relative(vector_dir());
    return (relative.empty() ? file : relative).generic_string() + " (in " +
           vector_dir().generic_string() + ")";
}

} // namespace

std::filesystem::path vector_dir() { return QUILLMERE_MLKEM_VECTORS; }

std::optional<Bytes> from_hex(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Refusing odd lengths first keeps hex[i + 1] in range below. Empty text passes and gives an
    // empty vector, not nullopt.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "a0" gives 10 * 16 + 0 = 160.
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(DIGITS[data[i] >> 4]);
        out.push_back(DIGITS[data[i] & 15]);
    }
    return out;
}

Result<VectorFile> read_vector_file(std::string_view relative) {
    // A VectorFile could be built from a string too, so the error is named as one.
    const auto error = [](std::string text) {
        return Result<VectorFile>{boost::system::in_place_error, std::move(text)};
    };
    // An absolute `relative` replaces the folder in operator/, so a caller can also read a file
    // elsewhere.
    VectorFile file{vector_dir() / relative, {}};
    std::ifstream in{file.path};
    if (!in.is_open())
        return error("cannot read the test vector file " + shown(file.path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        // The name ends at the first separator and the value starts after the last one: "a = b =
        // 0f" is stored as "a" and "0f".
        const auto first = line.find(" = ");
        const auto last = line.rfind(" = ");
        if (first == std::string::npos)
            continue;
        file.assignments.emplace_back(line.substr(0, first), line.substr(last + 3));
    }
    // getline stops alike at the end of the file and on a read error; without this check a partial
    // read would pass as the whole file.
    if (in.bad())
        return error("error reading the test vector file " + shown(file.path));
    if (file.assignments.empty())
        return error("no \"name = value\" line in the test vector file " + shown(file.path));
    return file;
}

Bytes bytes_of(const VectorFile& file, std::string_view name, std::size_t size) {
    for (const auto& [key, value] : file.assignments) {
        // The first line with this name decides, even when its value is bad; later duplicates are
        // not tried.
        if (key != name)
            continue;
        auto bytes = from_hex(value);
        if (!bytes)
            ADD_FAILURE() << shown(file.path) << ": " << name << " is not hex";
        else if (bytes->size() != size)
            ADD_FAILURE() << shown(file.path) << ": " << name << " has " << bytes->size()
                          << " bytes, not " << size;
        else
            return std::move(*bytes);
        return Bytes(size);
    }
    ADD_FAILURE() << shown(file.path) << ": no value named " << name;
    return Bytes(size);
}

Result<std::vector<Bytes>> read_gzip_hex_lines(std::string_view relative, std::size_t size) {
    const auto path = vector_dir() / relative;
    const GzPtr gz{gzopen(path.string().c_str(), "rb")};
    if (!gz)
        return "cannot read the test vector file " + shown(path);
    std::vector<std::string> texts;
    std::string line;
    char chunk[4096];
    // One call returns at most 4095 characters, so a longer line arrives in pieces and is complete
    // only once it ends in a newline.
    while (gzgets(gz.get(), chunk, sizeof chunk) != nullptr) {
        line += chunk;
        if (line.back() == '\n') {
            line.pop_back();
            texts.push_back(std::move(line));
            line.clear();
        }
    }
    // A cut-off or corrupt file ends the reads early; a file that is not gzip data is read as it
    // is.
    int code = Z_OK;
    // This check comes before any decoding, or a line cut short by a truncated file would be
    // reported as bad hex.
    const char* message = gzerror(gz.get(), &code);
    if (code != Z_OK) {
        // zlib puts the path in front of its message.
        std::string_view text = message;
        if (const auto end = text.rfind(": "); end != std::string_view::npos)
            text.remove_prefix(end + 2);
        return shown(path) + ": " + std::string{text};
    }
    if (gzdirect(gz.get()) != 0)
        return shown(path) + ": not gzip data";
    // The last line counts even without a newline at its end.
    if (!line.empty())
        texts.push_back(std::move(line));

    std::vector<Bytes> lines;
    for (const auto& text : texts) {
        auto bytes = from_hex(text);
        // Decoding stops at the first bad line, so lines.size() + 1 is its number, counted from 1.
        if (!bytes || bytes->size() != size)
            return shown(path) + ": line " + std::to_string(lines.size() + 1) + " is not " +
                   std::to_string(size) + " bytes of hex";
        lines.push_back(std::move(*bytes));
    }
    return lines;
}

} // namespace quillmere::pqc::test_vectors
