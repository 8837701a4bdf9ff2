// The custom-variables read over a C stream whose seek, read or close fails (glibc's fopencookie):
// the failures no real file in a test's reach produces, each logged with its own text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lmu_plugin/direct_memory.hpp"
#include "plugin_test_support.hpp"

namespace lmu_plugin {
namespace {

using namespace lmu_plugin::testing;

// A stream over `text` whose seek, read or close fails with `error` when told to.
struct Script {
  // The bytes the read callback hands out, starting at offset `at`.
  std::string text;
  bool fail_seek = false;
  bool fail_read = false;
  bool fail_close = false;
  // The errno value each failing callback leaves behind before it returns -1; the cases use ESPIPE
  // for the seek and EIO for the read and the close.
  int error = 0;
  // Current position in `text`: reads copy from here and advance it, and seeks replace it.
  std::size_t at = 0;
};

// The stream's cookie is `script` itself, so `script` must outlive the stream; every callback
// reads and updates it through that pointer, and the close callback frees nothing.
std::FILE* scripted_stream(Script& script) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* out, std::size_t size) -> ssize_t {
    auto& s = *static_cast<Script*>(cookie);
    if (s.fail_read) {
      errno = s.error;
      return -1;
    }
    // Never more than what is left: with 50 bytes of text and `at` at 50 this gives 0, which the
    // stream takes as end of file.
    const auto n = std::min(size, s.text.size() - s.at);
    std::memcpy(out, s.text.data() + s.at, n);
    s.at += n;
    return static_cast<ssize_t>(n);
  };
  io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
    auto& s = *static_cast<Script*>(cookie);
    if (s.fail_seek) {
      errno = s.error;
      return -1;
    }
    // SEEK_END counts from the text's size, SEEK_CUR from `at`, anything else from 0; seeking to
    // the end with offset 0 puts `at` at the size, which is reported back through `offset` as the
    // new position.
    const auto base = whence == SEEK_END ? s.text.size() : whence == SEEK_CUR ? s.at : 0;
    s.at = static_cast<std::size_t>(static_cast<off64_t>(base) + *offset);
    *offset = static_cast<off64_t>(s.at);
    return 0;
  };
  io.close = [](void* cookie) -> int {
    auto& s = *static_cast<Script*>(cookie);
    if (s.fail_close) {
      errno = s.error;
      return -1;
    }
    return 0;
  };
  return ::fopencookie(&script, "r", io);
}

TEST(CustomVariablesRead, EachFailureOfTheCLibraryIsLoggedWithItsText) {
  const std::string variables = "{\n  \"StockCarRules.dll\": {\n    \" Enabled\": 1\n  }\n}\n";
  struct Case {
    const char* what;
    Script script;
    const char* logged;  // nullptr: nothing
    bool text;           // the text comes back
  };
  // A seek failure is logged with its errno number and a read failure without one; both lose the
  // text. A close failure is logged, but the text read before it still comes back.
  const Case cases[] = {
      {"read whole", {variables}, nullptr, true},
      {"the seek fails", {variables, true, false, false, ESPIPE}, "ERROR: fseek() failed with: 29\n", false},
      {"the read fails", {variables, false, true, false, EIO}, "ERROR: fread() failed.\n", false},
      {"the close fails", {variables, false, false, true, EIO}, "ERROR: fclose() failed with: 5\n", true},
  };
  for (const auto& c : cases) {
    const auto folder = fresh_folder();
    ScriptedEnvironment env;
    LogFilter filter{kError, kDirectMemory};
    LogFile file;
    Log log(env, folder, filter, file);
    // A copy, since `cases` is const and the callbacks move `at`; each case starts reading at 0.
    auto script = c.script;
    std::FILE* stream = scripted_stream(script);
    ASSERT_NE(stream, nullptr) << c.what;
    // The close-failure case expects an fclose() line, so the stream is closed inside this call;
    // the test never closes it itself.
    const auto text = read_custom_variables(stream, log);
    // Closed before the file is read back, so the file holds every line written.
    log.close();
    EXPECT_EQ(text.has_value(), c.text) << c.what;
    if (text) {
      EXPECT_EQ(*text, variables) << c.what;
    }
    const auto written = read_file(log.path());
    if (c.logged == nullptr) {
      EXPECT_EQ(written, "") << c.what;
    } else {
      // Only the end is compared, since the text before the message is not fixed here; the single
      // newline proves that exactly one line was logged.
      EXPECT_TRUE(written.ends_with(c.logged)) << c.what << ": " << written;
      EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << c.what << ": " << written;
    }
  }
}

}  // namespace
}  // namespace lmu_plugin
