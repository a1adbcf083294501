#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Reading the ML-KEM test-vector files. The folder is fixed when the tests are configured.
namespace quillmere::pqc::test_vectors {

using Bytes = std::vector<std::uint8_t>;
/// "name = value" lines of a file in order; the value is the text after the last " = ".
using Assignments = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] std::filesystem::path vector_dir();
/// Decodes hex text (either case); an odd length or a non-hex character fails the current test.
[[nodiscard]] Bytes from_hex(std::string_view hex);
[[nodiscard]] std::string to_hex(const std::uint8_t* data, std::size_t size);
/// Reads the assignments of a text file, skipping blank lines and lines starting with '#'.
[[nodiscard]] Assignments read_assignments(const std::filesystem::path& file);
/// The value of the first assignment to `name`; fails the current test when there is none.
[[nodiscard]] Bytes bytes_of(const Assignments& assignments, std::string_view name);
/// The lines of a gzip-compressed text file.
[[nodiscard]] std::vector<std::string> read_gzip_lines(const std::filesystem::path& file);

} // namespace quillmere::pqc::test_vectors
