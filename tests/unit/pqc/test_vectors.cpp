#include "test_vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <zlib.h>

namespace quillmere::pqc::test_vectors {

std::filesystem::path vector_dir() { return QUILLMERE_MLKEM_VECTORS; }

Bytes from_hex(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    if (hex.size() % 2 != 0) {
        ADD_FAILURE() << "odd hex length " << hex.size();
        return out;
    }
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            ADD_FAILURE() << "not hex at " << i;
            return {};
        }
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

Assignments read_assignments(const std::filesystem::path& file) {
    std::ifstream in{file};
    EXPECT_TRUE(in.is_open()) << "cannot read " << file;
    Assignments out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        const auto first = line.find(" = ");
        const auto last = line.rfind(" = ");
        if (first == std::string::npos)
            continue;
        out.emplace_back(line.substr(0, first), line.substr(last + 3));
    }
    return out;
}

Bytes bytes_of(const Assignments& assignments, std::string_view name) {
    for (const auto& [key, value] : assignments)
        if (key == name)
            return from_hex(value);
    ADD_FAILURE() << "no value named " << name;
    return {};
}

std::vector<std::string> read_gzip_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    gzFile gz = gzopen(file.c_str(), "rb");
    if (gz == nullptr) {
        ADD_FAILURE() << "cannot read " << file;
        return lines;
    }
    std::string line;
    char chunk[4096];
    while (gzgets(gz, chunk, sizeof chunk) != nullptr) {
        line += chunk;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    gzclose(gz);
    return lines;
}

} // namespace quillmere::pqc::test_vectors
