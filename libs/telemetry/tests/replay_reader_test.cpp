/*
 * Tests `ReplayLineReader` over gzip input from both files and in-memory bytes. It covers line
 * splitting across buffer boundaries and clear, sticky errors for broken gzip data. It also checks
 * that truncated input yields its complete lines first, that oversized lines are refused quickly
 * with bounded memory, that open failures are reported, and what the log text shows. The fixture
 * gives each test its own temp folder. Helpers compress text, wrap bytes as an embedded file, and
 * drain a reader into a vector whose last element carries any error.
 */
#include "telemetry/replay_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peak_memory.hpp"
#include "telemetry/recorder_gzip.hpp"

namespace telemetry {
namespace {

namespace fs = std::filesystem;

class ReplayReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; removing first clears what an earlier
    // run left behind.
    dir_ = fs::temp_directory_path() / ("rt_replay_reader_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream closes when the function returns, so the bytes are on disk before the caller opens
  // the path.
  fs::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::vector<std::uint8_t> gz(std::string_view text) { return gzip_bytes(text).value(); }

  static ReplayLineReader reader_for(std::vector<std::uint8_t> bytes) {
    return ReplayLineReader::create(ReplayFile::embedded(std::move(bytes))).value();
  }

  // Every line until the end, or the error text as the last element prefixed with "ERROR: ".
  static std::vector<std::string> all_lines(ReplayLineReader& reader) {
    std::vector<std::string> lines;
    for (;;) {
      // `next_line` yields an error, an empty optional at the end, or a line. An error is recorded
      // as the last element with an "ERROR: " prefix, and the end stops the loop.
      auto line = reader.next_line();
      if (!line) {
        lines.push_back("ERROR: " + line.error().message);
        return lines;
      }
      if (!*line) {
        return lines;
      }
      lines.emplace_back(**line);
    }
  }

  fs::path dir_;
};

TEST_F(ReplayReaderTest, SplitsLinesFromFilesAndStoredBytesAlike) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // Only '\n' splits lines: '\r' stays in the line, a last line without a newline is still
  // returned, empty lines count, and empty text gives no lines.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a\r", "b"}},
      {"\n\nx\n", {"", "", "x"}},
      {std::string(20000, 'y') + "\nz\n", {std::string(20000, 'y'), "z"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(index);
    auto from_bytes = reader_for(gz(c.text));
    EXPECT_EQ(all_lines(from_bytes), c.lines);
    auto file = ReplayFile::open(write_file("case" + std::to_string(index++) + ".gz", gz(c.text)));
    ASSERT_TRUE(file.has_value());
    auto from_file = ReplayLineReader::create(std::move(*file)).value();
    EXPECT_EQ(all_lines(from_file), c.lines);
    // After draining, `line_number` equals the count of lines returned; for "\n\nx\n" that is 3.
    EXPECT_EQ(from_file.line_number(), c.lines.size());
  }
}

TEST_F(ReplayReaderTest, ManyLinesAcrossBufferBoundaries) {
  std::string text;
  std::vector<std::string> expected;
  // Padding of i % 97 characters varies line lengths from 0 to 96, so line ends fall at many
  // offsets within the reader's buffers.
  for (int i = 0; i < 50000; ++i) {
    expected.push_back("{\"lap\":" + std::to_string(i) + ",\"pad\":\"" +
                       std::string(static_cast<std::size_t>(i % 97), 'p') + "\"}");
    text += expected.back() + "\n";
  }
  auto reader = reader_for(gz(text));
  EXPECT_EQ(all_lines(reader), expected);
}

TEST_F(ReplayReaderTest, RefusesBrokenInputWithAClearError) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    // i * 7919 % 100003 varies the numbers, giving 20000 distinct lines to compress.
    text += "{\"line\":" + std::to_string(i * 7919 % 100003) + "}\n";
  }
  const auto good = gz(text);
  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto corrupt = good;
  for (std::size_t i = 40; i < 80; ++i) {
    // These bytes lie past the 10-byte gzip header, inside the compressed data.
    corrupt[i] ^= 0x5a;
  }
  auto bad_crc = good;
  // The trailer is a 4-byte CRC32 and then a 4-byte size, so size - 6 is a CRC byte and flipping
  // one bit breaks only the checksum.
  bad_crc[bad_crc.size() - 6] ^= 1;
  // The first 100 bytes of the uncompressed text, which are not gzip at all.
  const std::vector<std::uint8_t> plain_text(text.begin(), text.begin() + 100);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {"empty file", {}, "ends early"},
      {"header only", std::vector<std::uint8_t>(kGzipHeader.begin(), kGzipHeader.end()), "ends early"},
      {"truncated", truncated, "ends early"},
      {"corrupt deflate data", corrupt, "corrupt gzip data"},
      {"wrong checksum", bad_crc, "corrupt gzip data"},
      {"not gzip", plain_text, "corrupt gzip data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = reader_for(c.bytes);
    const auto lines = all_lines(reader);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.error_part), std::string::npos) << lines.back();
    // A second call after the error must still fail rather than resume.
    auto again = reader.next_line();
    EXPECT_FALSE(again.has_value()) << "an error is sticky";
  }
}

TEST_F(ReplayReaderTest, TruncatedRecordingYieldsItsCompleteLinesFirst) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += "{\"i\":" + std::to_string(i) + "}\n";
  }
  auto bytes = gz(text);
  bytes.resize(bytes.size() - 8);  // trailer missing, as after a crash mid-recording
  auto reader = reader_for(bytes);
  const auto lines = all_lines(reader);
  // 5000 complete lines, plus one element for the error that follows them.
  ASSERT_EQ(lines.size(), 5001u);
  EXPECT_EQ(lines[4999], "{\"i\":4999}");
  EXPECT_NE(lines.back().find("ends early"), std::string::npos);
}

// Writes `prefix`, then `total` copies of `c` in 1 MiB chunks at level 9; the last chunk is cut
// short by `min`, so 50 MiB means 50 full chunks.
std::vector<std::uint8_t> gzip_repeated(char c, std::size_t total, std::string_view prefix = {}) {
  std::vector<std::uint8_t> out;
  auto writer = GzipMemberWriter::create(
                    [&](std::span<const std::uint8_t> b) {
                      out.insert(out.end(), b.begin(), b.end());
                      return true;
                    },
                    9)
                    .value();
  EXPECT_TRUE(writer.write(prefix).has_value());
  const std::string chunk(1 << 20, c);
  for (std::size_t done = 0; done < total; done += chunk.size()) {
    EXPECT_TRUE(
        writer.write(std::string_view(chunk).substr(0, std::min(chunk.size(), total - done))).has_value());
  }
  EXPECT_TRUE(writer.finish().has_value());
  return out;
}

TEST_F(ReplayReaderTest, HostileFilesAreRefusedQuicklyWithBoundedMemory) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t good_lines;
  };
  const std::string header = "{\"game\":\"ACC\",\"telemetry_version\":0}\n";
  std::vector<Case> cases;
  cases.push_back({"gzip bomb: 50 MB of zero bytes", gzip_repeated('\0', 50u << 20), 0});
  cases.push_back({"one 100 MB line", gzip_repeated('7', 100u << 20), 0});
  // The header line is read normally (one good line); only the run of '[' characters that follows
  // it is refused.
  cases.push_back({"100 MB line after the header", gzip_repeated('[', 100u << 20, header), 1});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write_file("hostile.gz", c.bytes);
    // From here the reader works from the file on disk, so the compressed copy in memory is
    // released first.
    c.bytes.clear();
    c.bytes.shrink_to_fit();
    const long rss_before = testing::peak_memory_kib();
    const auto started = std::chrono::steady_clock::now();
    auto reader = ReplayLineReader::create(ReplayFile::open(path).value()).value();
    const auto lines = all_lines(reader);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(lines.size(), c.good_lines + 1);
    EXPECT_NE(lines.back().find("line longer than 65536 bytes"), std::string::npos) << lines.back();
    // Generous bounds: the cap stops decompression after 64 KiB, so this takes microseconds.
    EXPECT_LT(took, std::chrono::seconds(5));
    // Peak resident memory may grow by under 16 MiB, given in KiB.
    EXPECT_LT(testing::peak_memory_kib() - rss_before, 16 * 1024);
  }
}

TEST_F(ReplayReaderTest, OpenRefusesMissingFilesAndFolders) {
  // Both a missing path and a folder must fail with the `OpenFile` kind.
  for (const auto& path : {dir_ / "missing.jsonl.gz", dir_}) {
    auto file = ReplayFile::open(path);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind, ReplayErrorKind::OpenFile);
    // `rfind` at position 0 tests only the prefix; the system reason after the final ": " is not
    // checked.
    EXPECT_EQ(file.error().text().rfind("Failed to open file: " + path.string() + ": ", 0), 0u)
        << file.error().text();
  }
}

TEST_F(ReplayReaderTest, LogTextNamesTheInputButNeverItsBytes) {
  // 1234 bytes are shown as "EmbeddedFile(<1234 bytes>)", and a file is shown by its quoted path.
  EXPECT_EQ(ReplayFile::embedded(std::vector<std::uint8_t>(1234, 0x41)).log_text(),
            "EmbeddedFile(<1234 bytes>)");
  const auto path = write_file("x.jsonl.gz", gz("a\n"));
  EXPECT_EQ(ReplayFile::open(path).value().log_text(), "File(\"" + path.string() + "\")");
}

}  // namespace
}  // namespace telemetry
