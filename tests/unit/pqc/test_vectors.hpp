#pragma once

#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Reading the ML-KEM test-vector files of the repository's test data. A file that is missing or
/// damaged is an error that names it, so a test fails with that message instead of reading past
/// the end of a short value.
namespace quillmere::pqc::test_vectors {

using Bytes = std::vector<std::uint8_t>;
/// "name = value" lines of a file in order; the value is the text after the last " = ".
using Assignments = std::vector<std::pair<std::string, std::string>>;
template <class T> using Result = boost::system::result<T, std::string>;

struct VectorFile {
    std::filesystem::path path;
    Assignments assignments;
};

/// The folder of the vector files, fixed when the tests are configured.
[[nodiscard]] std::filesystem::path vector_dir();
/// Decodes hex text (either case); nothing for an odd length or a character that is not hex.
[[nodiscard]] std::optional<Bytes> from_hex(std::string_view hex);
[[nodiscard]] std::string to_hex(const std::uint8_t* data, std::size_t size);
/// Reads the assignments of a text file under vector_dir(), skipping blank lines and lines that
/// start with '#'. A file that cannot be read, or that holds no assignment, is an error.
[[nodiscard]] Result<VectorFile> read_vector_file(std::string_view relative);
/// The value of the first assignment to `name`, which must be `size` bytes of hex. Otherwise the
/// current test fails with a message that names the file and the value, and the result is `size`
/// zero bytes, so that the caller can go on without reading out of bounds.
[[nodiscard]] Bytes bytes_of(const VectorFile& file, std::string_view name, std::size_t size);
/// The lines of a gzip-compressed file under vector_dir(), each decoded from hex and `size` bytes
/// long. A missing, truncated or corrupt file, or a line of another form, is an error.
[[nodiscard]] Result<std::vector<Bytes>> read_gzip_hex_lines(std::string_view relative,
                                                             std::size_t size);

} // namespace quillmere::pqc::test_vectors
