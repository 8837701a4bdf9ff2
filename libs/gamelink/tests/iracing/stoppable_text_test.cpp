// The stream the Linux build's session parser reads: a stop ends it within one chunk.
#include "../../src/iracing/os/posix/stoppable_text.hpp"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <string>

namespace gamelink {
namespace {

TEST(StoppableText, AStopEndsTheStreamWithinAChunkAndWithoutOneAllOfItIsRead) {
  std::string text(10 * StoppableText::kChunk, 'x');
  text.back() = 'y';
  const auto rest = [](std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); };

  std::stop_source running;
  const std::stop_token never = running.get_token();
  StoppableText whole(text, never);
  std::istream all(&whole);
  EXPECT_EQ(rest(all), text);

  std::stop_source stop;
  const std::stop_token token = stop.get_token();
  StoppableText cut(text, token);
  std::istream in(&cut);
  ASSERT_EQ(in.get(), 'x');
  stop.request_stop();
  EXPECT_EQ(rest(in).size(), StoppableText::kChunk - 1) << "only the chunk already handed out";
}

}  // namespace
}  // namespace gamelink
