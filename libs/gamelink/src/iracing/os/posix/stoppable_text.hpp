#pragma once
// The session text as an input stream that ends early once a stop is requested. yaml-cpp cannot be
// interrupted, but it reads its input a little at a time as it builds the tree, so a parse of a long
// text that meets the end of its input finishes within a chunk's work.
#include <algorithm>
#include <cstddef>
#include <stop_token>
#include <streambuf>
#include <string_view>

namespace gamelink {

class StoppableText final : public std::streambuf {
 public:
  // The stream hands out at most this many characters between two looks at the stop token.
  static constexpr std::size_t kChunk = 16 * 1024;

  // `text` and `stop` must outlive the stream.
  StoppableText(std::string_view text, const std::stop_token& stop) : rest_(text), stop_(stop) {}

 protected:
  int_type underflow() override {
    if (rest_.empty() || stop_.stop_requested()) {
      return traits_type::eof();
    }
    const auto chunk = rest_.substr(0, std::min(rest_.size(), kChunk));
    rest_.remove_prefix(chunk.size());
    // The get area is only read from: the const_cast never leads to a write.
    char* begin = const_cast<char*>(chunk.data());
    setg(begin, begin, begin + chunk.size());
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string_view rest_;
  const std::stop_token& stop_;
};

}  // namespace gamelink
