/*
 * Tests GzipMemberWriter and gzip_bytes. Every output starts with kGzipHeader and inflates back to
 * its input, with input sizes chosen around the writer's buffer sizes. Piecewise writes give the
 * same text as the joined input. The writer holds output until a buffer fills or finish is called.
 * A refusing sink makes that call and every later one fail, and the result passes the gzip
 * command-line tool. gunzip decodes independently with zlib, and json_like supplies repeatable
 * text that compresses like recordings.
 */
#include "telemetry/recorder_gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace telemetry {
namespace {

// Decompresses one gzip member with zlib, checking header, CRC and length.
std::string gunzip(const std::vector<std::uint8_t>& bytes) {
  z_stream stream{};
  // windowBits 15 plus 16 tells zlib to expect a gzip wrapper, so inflate itself checks the header
  // and the trailer's CRC-32 and length.
  EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  // Each pass refills the whole buffer and appends what inflate produced. The loop ends on
  // Z_STREAM_END at the member's end, or on any error code, which the EXPECT below reports.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  // Leftover input would mean bytes after the first member's trailer.
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the trailer";
  inflateEnd(&stream);
  return out;
}

// Text that compresses like car-state lines: repeated keys, varying numbers.
std::string json_like(std::size_t bytes) {
  std::string text;
  // A fixed seed makes each size give the same text on every run.
  std::uint32_t x = 12345;
  while (text.size() < bytes) {
    // A 32-bit linear congruential step; unsigned wraparound is the intended modulo 2^32.
    x = x * 1664525u + 1013904223u;
    // x % 30000 gives speeds 0..29999 and x >> 20 keeps the top 12 bits, so rpm is 0..4095.
    text += "{\"speed_kph\":" + std::to_string(x % 30000) + ".5,\"rpm\":" + std::to_string(x >> 20) + "}\n";
  }
  // Cuts the last line mid-way to hit the exact byte count; the tests compare bytes, not lines.
  text.resize(bytes);
  return text;
}

TEST(GzipMemberWriter, WritesFixedHeaderAndRoundTripsEveryInputSize) {
  // Sizes sit one below, on and one above the input buffer size, span three output buffers, and
  // include 0 for an empty member and 2,000,000 for many refills.
  const std::size_t sizes[] = {0,
                               1,
                               GzipMemberWriter::kInputBufferBytes - 1,
                               GzipMemberWriter::kInputBufferBytes,
                               GzipMemberWriter::kInputBufferBytes + 1,
                               3 * GzipMemberWriter::kOutputBufferBytes,
                               2'000'000};
  for (const auto size : sizes) {
    SCOPED_TRACE(size);
    const std::string text = json_like(size);
    auto bytes = gzip_bytes(text);
    ASSERT_TRUE(bytes.has_value());
    // 18 bytes is the smallest gzip member: a 10-byte header and an 8-byte trailer.
    ASSERT_GE(bytes->size(), 18u);
    EXPECT_TRUE(std::equal(kGzipHeader.begin(), kGzipHeader.end(), bytes->begin()));
    EXPECT_EQ(gunzip(*bytes), text);
  }
}

TEST(GzipMemberWriter, PiecewiseWritesOfMixedSizesGiveTheSameText) {
  std::string expected;
  std::vector<std::uint8_t> out;
  auto writer = GzipMemberWriter::create([&](std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
    return true;
  });
  ASSERT_TRUE(writer.has_value());
  // An empty write succeeds and adds nothing.
  ASSERT_TRUE(writer->write(std::string_view{}).has_value());
  // Sizes mix tiny, near-8192 and large writes, and each round adds 0 to 4 bytes so piece
  // boundaries shift across rounds.
  const std::size_t pieces[] = {1, 700, 8191, 8192, 20000, 3, 65536};
  for (int round = 0; round < 5; ++round) {
    for (const auto piece : pieces) {
      const std::string text = json_like(piece + static_cast<std::size_t>(round));
      expected += text;
      ASSERT_TRUE(writer->write(text).has_value());
    }
  }
  // bytes_in counts uncompressed input, so it must equal the total of all pieces.
  EXPECT_EQ(writer->bytes_in(), expected.size());
  ASSERT_TRUE(writer->finish().has_value());
  // finish on a finished writer must still succeed and must not append a second trailer, or gunzip
  // would find bytes after the member.
  ASSERT_TRUE(writer->finish().has_value()) << "a second finish does nothing";
  EXPECT_EQ(gunzip(out), expected);
}

TEST(GzipMemberWriter, HoldsOutputUntilBuffersFillOrFinish) {
  int sink_calls = 0;
  auto writer = GzipMemberWriter::create([&](std::span<const std::uint8_t>) {
    ++sink_calls;
    return true;
  });
  ASSERT_TRUE(writer.has_value());
  // 6000 bytes of this text is expected to stay inside the writer's buffers, so the sink is first
  // called by finish, and only once.
  ASSERT_TRUE(writer->write(json_like(6000)).has_value());
  EXPECT_EQ(sink_calls, 0);
  ASSERT_TRUE(writer->finish().has_value());
  EXPECT_EQ(sink_calls, 1);
}

TEST(GzipMemberWriter, ARefusingSinkFailsTheWriteAndEveryLaterCall) {
  auto writer = GzipMemberWriter::create([](std::span<const std::uint8_t>) { return false; });
  ASSERT_TRUE(writer.has_value());
  // 1,000,000 bytes forces output through the sink, whose refusal fails this write. The failure
  // then sticks for later writes and finish, and the member is never marked finished.
  auto written = writer->write(json_like(1'000'000));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("write gzip data"), std::string::npos);
  EXPECT_FALSE(writer->write("x").has_value());
  EXPECT_FALSE(writer->finish().has_value());
  EXPECT_FALSE(writer->finished());
}

TEST(GzipMemberWriter, OutputPassesTheGzipTool) {
  if (!RT_HOST_SHELL) {
    GTEST_SKIP() << "needs the gzip tool through a POSIX shell, which Windows (Wine) lacks";
  }
  const auto path =
      std::filesystem::temp_directory_path() /
      ("rt_gzip_tool_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".gz");
  const std::string text = json_like(300'000);
  auto bytes = gzip_bytes(text);
  ASSERT_TRUE(bytes.has_value());
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  const std::string quoted = "'" + path.string() + "'";
  // `gzip -t` checks the file's integrity, and `gzip -dc` decompresses to stdout, redirected into
  // a second file. The single quotes keep paths with spaces whole in the shell.
  EXPECT_EQ(std::system(("gzip -t " + quoted).c_str()), 0);
  const auto plain = path.string() + ".txt";
  ASSERT_EQ(std::system(("gzip -dc " + quoted + " > '" + plain + "'").c_str()), 0);
  std::ifstream in(plain, std::ios::binary);
  const std::string round_trip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(round_trip, text);
  std::filesystem::remove(path);
  std::filesystem::remove(plain);
}

}  // namespace
}  // namespace telemetry
