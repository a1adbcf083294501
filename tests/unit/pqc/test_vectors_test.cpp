/*
 * Checks that damaged vector files are reported by name and with a reason, and that intact ones
 * still decode. Each test writes its files into a temporary folder of its own and passes their
 * full paths to the readers. This works because joining an absolute path to vector_dir() yields
 * that absolute path.
 */
#include "test_vectors.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <zlib.h>

namespace {

using namespace quillmere::pqc::test_vectors;
namespace fs = std::filesystem;

/// A folder of damaged vector files, removed when the test ends.
class DamagedVectors : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test name is part of the folder name, so tests of this fixture that run at the same
        // time do not remove each other's files.
        dir_ = fs::temp_directory_path() /
               ("vectors-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    /// Writes `text` to `name`, gzip-compressed when `gzip` is set, and returns its full path.
    std::string write(const std::string& name, const std::string& text, bool gzip = false) {
        const auto path = dir_ / name;
        if (gzip) {
            gzFile gz = gzopen(path.string().c_str(), "wb");
            gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
            // Closing writes out the buffered data and the gzip trailer; before that the file
            // would read as truncated.
            gzclose(gz);
        } else {
            std::ofstream{path, std::ios::binary} << text; // the bytes as given, on every system
        }
        return path.string();
    }

    fs::path dir_;
};

TEST_F(DamagedVectors, TextFilesFailWithTheirName) {
    const auto missing = (dir_ / "missing.txt").string();
    // This file can be read but holds no assignment, which takes a different error path from the
    // missing one.
    const auto empty = write("empty.txt", "# a comment only\n\n");
    for (const auto& [file, reason] :
         {std::pair{missing, "cannot read"}, std::pair{empty, "no \"name = value\" line"}}) {
        SCOPED_TRACE(file);
        const auto read = read_vector_file(file);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(reason), std::string::npos) << read.error();
        EXPECT_NE(read.error().find(fs::path{file}.filename().string()), std::string::npos)
            << read.error();
    }
}

// A short, odd or missing value must not be handed on at a wrong size: the test fails, naming the
// file and the value, and gets zero bytes of the size it asked for.
TEST_F(DamagedVectors, BadValuesFailTheTestAndKeepTheirSize) {
    // Against the 4 bytes asked for below, "short" has 2, "odd" has three digits and "bad" has
    // characters that are not hex; "absent" is not in the file.
    const auto read = read_vector_file(write("values.txt", "short = 0102\nodd = 012\nbad = zz\n"));
    ASSERT_TRUE(read) << read.error();
    for (const char* name : {"short", "odd", "bad", "absent"}) {
        SCOPED_TRACE(name);
        Bytes bytes;
        // The macro catches the failure that bytes_of() adds, so this test passes only if exactly
        // one is raised and its text contains the file name. `bytes` is declared outside to keep
        // the result for the next check.
        EXPECT_NONFATAL_FAILURE(bytes = bytes_of(*read, name, 4), "values.txt");
        EXPECT_EQ(bytes, Bytes(4));
    }
    // The value refused above is accepted at its true size, so it was the size that failed.
    EXPECT_EQ(bytes_of(*read, "short", 2), (Bytes{1, 2}));
}

TEST_F(DamagedVectors, CompressedFilesFailWithTheirName) {
    const std::string good = "00ff\nA0b1\n";
    std::string truncated_gzip;
    {
        const auto whole = write("whole.txt.gz", std::string(4000, 'a') + "\n", true);
        std::ifstream in{whole, std::ios::binary};
        truncated_gzip.assign(std::istreambuf_iterator<char>{in}, {});
        // Half of the compressed bytes lack the end of the stream. They are written below without
        // `gzip`, since compressing them again would make a valid file.
        truncated_gzip.resize(truncated_gzip.size() / 2);
    }
    const struct {
        std::string file;
        std::string reason;
    } cases[] = {
        {(dir_ / "missing.txt.gz").string(), "cannot read"},
        {write("plain.txt.gz", good), "not gzip data"},
        {write("short-line.txt.gz", "00ff\n00\n", true), "line 2 is not 2 bytes of hex"},
        {write("not-hex.txt.gz", "00fg\n", true), "line 1 is not 2 bytes of hex"},
        {write("truncated.txt.gz", truncated_gzip), "unexpected end of file"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        const auto lines = read_gzip_hex_lines(file, 2);
        ASSERT_FALSE(lines);
        EXPECT_NE(lines.error().find(reason), std::string::npos) << lines.error();
        EXPECT_NE(lines.error().find(fs::path{file}.filename().string()), std::string::npos)
            << lines.error();
    }
    const auto lines = read_gzip_hex_lines(write("good.txt.gz", good, true), 2);
    ASSERT_TRUE(lines) << lines.error();
    // The mixed-case "A0b1" decodes too.
    EXPECT_EQ(*lines, (std::vector<Bytes>{{0x00, 0xff}, {0xa0, 0xb1}}));
}

} // namespace
