// Direct memory access against a scripted game image: pattern search, the values it publishes, and
// the way a failure turns it off.
#include "lmu_plugin/direct_memory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "plugin_test_support.hpp"

namespace lmu_plugin {
namespace {

using namespace lmu_plugin::testing;

// Game memory: one readable block at `base`; every other address faults.
class ScriptedMemory final : public GameMemory {
 public:
  // The block holds size bytes, but find_pattern sees only image_size of them; zero means the
  // whole block. A larger block lets a match near the image end still have its 32-bit operand read
  // past that end.
  explicit ScriptedMemory(std::size_t size, std::size_t image_size = 0)
      : bytes(size), image_size_(image_size == 0 ? size : image_size) {}
  std::optional<Image> image() override { return Image{base, image_size_}; }
  bool read(std::uintptr_t address, std::span<std::byte> out) override {
    // Any read that starts below base or runs past the block's last byte fails as a whole, even if
    // it only partly overlaps; this is how the tests make an address fault.
    if (address < base || address + out.size() > base + bytes.size()) {
      return false;
    }
    std::memcpy(out.data(), bytes.data() + (address - base), out.size());
    return true;
  }
  void put(std::size_t offset, std::initializer_list<std::uint8_t> values) {
    for (const auto v : values) {
      bytes[offset++] = std::byte{v};
    }
  }
  // An instruction whose 32-bit operand at `operand` points to `target`.
  void point(std::size_t operand, std::size_t target) {
    // The stored displacement counts from the end of the 4-byte operand. For example, point(0x203,
    // 0x9000) stores 0x9000 - 0x207 = 0x8DF9.
    const auto value =
        static_cast<std::int32_t>(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(operand + 4));
    std::memcpy(bytes.data() + operand, &value, 4);
  }
  template <class T>
  void store(std::size_t offset, const T& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
  void text(std::size_t offset, std::string_view value) {
    std::memcpy(bytes.data() + offset, value.data(), value.size());
    // A zero byte follows the text, so a string read stops there. The caller must leave room for
    // it inside the block.
    bytes[offset + value.size()] = std::byte{0};
  }

  // Every scripted address is base plus an offset into bytes.
  std::uintptr_t base = 0x1'4000'0000;
  std::vector<std::byte> bytes;

 private:
  std::size_t image_size_;
};

// Where the scripted game keeps its values.
constexpr std::size_t kStatusText = 0x8000;
// All of these offsets lie inside the 0x10000-byte image built below, and they do not overlap the
// pattern bytes at 0x100 to 0x41A.
constexpr std::size_t kHistoryPointer = 0x9000;
constexpr std::size_t kSpeedLimit = 0x9100;
constexpr std::size_t kHistoryBlock = 0xA000;
constexpr std::size_t kLsiBlock = 0xE000;

// A game image holding all four patterns; the status pattern is preceded by a partial match.
ScriptedMemory game_image() {
  ScriptedMemory m(0x10000);
  // The match begins at 0x101, so its zeroed operand occupies 0x106 to 0x109. That is five bytes
  // into the match, which is where the call below writes it.
  m.put(0x100, {0x74, 0x74, 0x23, 0x48, 0x8D, 0x15, 0, 0, 0, 0, 0x48, 0x2B, 0xD3});
  m.point(0x101 + 5, kStatusText);
  // The operand follows the three bytes 48 8B 05 and so sits at 0x203.
  m.put(0x200, {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC6, 0x80, 0xB8, 0x25, 0x00, 0x00, 0x01});
  m.point(0x200 + 3, kHistoryPointer);
  m.put(0x300, {0x57, 0x48, 0x83, 0xEC, 0x20, 0xF3, 0x0F, 0x10, 0x2D, 0, 0, 0, 0, 0x48, 0x8B, 0xF1});
  m.point(0x300 + 9, kSpeedLimit);
  // The pattern holds two zeroed operands. Only the second one, at 0x416, is aimed at the LSI
  // block; the first stays zero.
  m.put(0x400, {0x42, 0x88, 0x8C, 0x38, 0x0F, 0x02, 0x00, 0x00, 0x84, 0xC9, 0x75, 0xEB, 0x48, 0x8D,
                0x15, 0,    0,    0,    0,    0x48, 0x8D, 0x0D, 0,    0,    0,    0,    0xE8});
  m.point(0x400 + 22, kLsiBlock);
  // The history pointer slot holds an absolute address rather than a displacement, so it is read
  // first and then followed. Overwriting it is how a later test points the read into nothing.
  m.store(kHistoryPointer, m.base + kHistoryBlock);
  m.store(kSpeedLimit, 16.67f);
  return m;
}

// Slots are 192 bytes apart and each text starts 104 bytes into its slot. For example, slot 45
// lands at 0xA000 + 8640 + 104 = 0xC228.
void history_slot(ScriptedMemory& m, std::size_t slot, std::string_view text) {
  m.text(kHistoryBlock + 104 + slot * 192, text);
}

class DirectMemoryTest : public ::testing::Test {
 protected:
  // Every test calls start() before scoring() or extended(). The log settings are applied before
  // startup() so that the messages logged during startup are written under them.
  void start(bool dma = true) {
    settings_ = Settings{.enable_direct_memory_access = dma};
    core_.emplace(host_, settings_, Services{&env_, folder_, &memory_});
    core_->log().set_level(255);
    core_->log().set_source(32'767);
    ASSERT_TRUE(core_->startup());
  }
  // The tests pass phase 3 while the LSI messages are visible and the default 5 to see them
  // cleared.
  void scoring(std::uint8_t phase = 5) {
    lmu::ScoringInfo info{};
    info.game_phase = phase;
    core_->update_scoring(info, {});
  }
  lmu::ExtendedBuffer extended() {
    return read_buffer<lmu::ExtendedBuffer>(host_.prefix(), lmu::Buffer::Extended);
  }
  // The log is closed so its file can be read whole. Call this only after the last action whose
  // messages the test checks.
  std::string log_text() {
    core_->log().close();
    return read_file(core_->log().path());
  }

  // Members initialize in declaration order. core_ is emplaced later from the members above it, so
  // it must stay declared last.
  std::filesystem::path folder_ = fresh_folder();
  ScriptedEnvironment env_;
  // Each test gets its own freshly built image, so changes to memory_ do not carry between tests.
  ScriptedMemory memory_ = game_image();
  ShmHost host_{unique_prefix()};
  Settings settings_;
  std::optional<PluginCore> core_;
};

TEST(FindPattern, FindsMatchesWhereverTheyBegin) {
  const std::array<std::uint8_t, 4> bytes = {0xAA, 0xAA, 0xBB, 0};
  // The mask "xxx?" lets the fourth byte be anything, and 3 is the offset of the 32-bit operand
  // that is resolved into the returned address.
  const BytePattern pattern{bytes, "xxx?", 3};
  struct Case {
    const char* what;
    std::size_t image;
    std::size_t at;
    std::initializer_list<std::uint8_t> before;
  };
  const Case cases[] = {
      {"at the start", 64, 0, {}},
      {"at the very end", 64, 60, {}},
      {"inside a partial match", 64, 10, {0xAA}},
      {"across a read chunk", (1 << 20) + 64, (1 << 20) - 2, {}},
  };
  for (const auto& c : cases) {
    ScriptedMemory m(c.image + 8, c.image);
    std::size_t at = c.at;
    if (c.before.size() != 0) {
      m.put(at - c.before.size(), c.before);
    }
    m.put(at, {0xAA, 0xAA, 0xBB, 0x05});
    // faulted starts true so the test can see that a clean search sets it false.
    bool faulted = true;
    const auto found = find_pattern(m, pattern, faulted);
    EXPECT_FALSE(faulted) << c.what;
    ASSERT_TRUE(found.has_value()) << c.what;
    // The operand reads 05 followed by zero bytes, which is 5. The result is the operand's end (at
    // + 3 + 4) plus 5, for example base + 12 for the match at 0.
    EXPECT_EQ(*found, m.base + at + 3 + 4 + 5) << c.what;
  }
  // An all-zero image gives no match and no fault.
  ScriptedMemory none(64);
  bool faulted = false;
  EXPECT_FALSE(find_pattern(none, pattern, faulted).has_value());
  EXPECT_FALSE(faulted);
}

// The section is read as the game writes it: lines end in CR LF, no blanks around ":".
TEST(StockCarRules, ReadsTheSectionLineByLineAsTheGameWritesIt) {
  struct Case {
    const char* what;
    const char* text;
    bool enabled;
    std::int32_t double_file_type;
  };
  const Case cases[] = {
      {"the game's file",
       "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":1,\r\n    \"DoubleFileType\":2\r\n  }\r\n}", true,
       2},
      {"no such section", "{\r\n  \"tarvik_plugin.dll\":{\r\n    \" Enabled\":1\r\n  }\r\n}", false, -1},
      {"switched off",
       "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":0,\r\n    \"DoubleFileType\":1\r\n  }\r\n}", false,
       1},
      {"LF line ends: the lines run out",
       "{\n  \"StockCarRules.dll\":{\n    \" Enabled\":1,\n    \"DoubleFileType\":2\n  }\n}", false, -1},
      {"blanks around the colon are not the game's",
       "{\r\n  \"StockCarRules.dll\": {\r\n    \" Enabled\": 1,\r\n    \"DoubleFileType\": 3\r\n  }\r\n}",
       false, -1},
      {"the last line has no line end: the lines run out, what was found goes",
       "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":1,\r\n    \"DoubleFileType\":2", false, -1},
      {"both found: the search ends before the lines run out",
       "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":1,\r\n    \"DoubleFileType\":2\r\n", true, 2},
      {"\"}\" ends the search, keeping what was found",
       "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":1\r\n  },\r\n  \"other.dll\":{\r\n    "
       "\"DoubleFileType\":4\r\n  }\r\n}",
       true, -1},
      {"a line with \"}\" ends the search before its values count",
       "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":1}\r\n}\r\n", false, -1},
      {"the first occurrence of the name is searched from",
       "{\r\n  \"a.dll\":{\r\n    \"Note\":\"StockCarRules.dll\"\r\n  },\r\n  \"StockCarRules.dll\":{\r\n    "
       "\" Enabled\":1,\r\n    \"DoubleFileType\":2\r\n  }\r\n}",
       false, -1},
      {"the first value of each counts",
       "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":0,\r\n    \"DoubleFileType\":2,\r\n    "
       "\"DoubleFileType\":5\r\n  }\r\n}",
       false, 2},
      {"the one character after the colon", "\"StockCarRules.dll\":{\r\n \"DoubleFileType\":12\r\n}\r\n",
       false, 1},
      {"a quoted value is no digit", "\"StockCarRules.dll\":{\r\n \"DoubleFileType\":\"2\"\r\n}\r\n", false,
       -1},
  };
  for (const auto& c : cases) {
    // A missing DoubleFileType leaves -1, and a missing or zero " Enabled" leaves enabled false.
    // The cases above show the search depending on CR LF line ends and on a ":" with no blanks
    // around it.
    const auto found = parse_stock_car_rules(c.text);
    EXPECT_EQ(found.enabled, c.enabled) << c.what;
    EXPECT_EQ(found.double_file_type, c.double_file_type) << c.what;
  }
}

TEST_F(DirectMemoryTest, PublishesTheStatusAndTheJoinedHistoryMessage) {
  std::filesystem::create_directories(folder_ / "UserData" / "player");
  // The file is written in binary mode so the CR LF line ends reach the file unchanged, as the
  // parser requires.
  std::ofstream(folder_ / "UserData" / "player" / "CustomPluginVariables.json", std::ios::binary)
      << "{\r\n  \"StockCarRules.dll\":{\r\n    \" Enabled\":1,\r\n    \"DoubleFileType\":1\r\n  }\r\n}";
  memory_.text(kStatusText, "Pit lane open");
  history_slot(memory_, 45, "Penalty for Car #7:");
  history_slot(memory_, 46, " drive through");
  start();
  // The tick in effect when a new status text is first read becomes status_message_tick.
  env_.tick = 30'000;
  scoring();
  auto e = extended();
  EXPECT_EQ(e.direct_memory_active, 1);
  EXPECT_EQ(e.stock_car_rules, 1);
  EXPECT_EQ(e.double_file_type, 1);
  EXPECT_STREQ(e.status_message.data(), "Pit lane open");
  EXPECT_EQ(e.status_message_tick, 30'000U);
  // The texts of slots 45 and 46 are joined with nothing added between them.
  EXPECT_STREQ(e.history_message.data(), "Penalty for Car #7: drive through");
  env_.tick = 31'000;
  scoring();
  // The status text is the same as before, so the tick stays 30000 even though the clock moved to
  // 31000.
  EXPECT_EQ(extended().status_message_tick, 30'000U) << "unchanged: no new tick";
  EXPECT_NE(
      log_text().find("Last history message updated (concatenated): 'Penalty for Car #7: drive through'"),
      std::string::npos);
}

TEST_F(DirectMemoryTest, AMissingCustomVariablesFileIsLoggedAndTheFeatureStillStarts) {
  start();
  const auto e = extended();
  EXPECT_EQ(e.direct_memory_active, 1);
  EXPECT_EQ(e.stock_car_rules, 0);
  EXPECT_EQ(e.double_file_type, -1);
  const auto text = log_text();
  // The error code is taken as fopen_s reports it for the file that was never created.
  EXPECT_NE(text.find("ERROR: fopen_s() failed with: 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: Failed to load CustomPluginVariables.JSON file\n"), std::string::npos);
}

TEST_F(DirectMemoryTest, LsiMessagesAreReadWhileVisibleAndClearedAfter) {
  // The phase, pit-state and rules texts sit at offsets 80, 208 and 464 of the LSI block.
  memory_.text(kLsiBlock + 80, "Formation lap");
  memory_.text(kLsiBlock + 208, "Pits closed");
  memory_.text(kLsiBlock + 464, "Rules text");
  start();
  // The pit speed limit is checked right after start_session(), before any scoring update.
  core_->start_session();
  EXPECT_FLOAT_EQ(extended().pit_speed_limit, 16.67f);
  scoring(3);
  auto e = extended();
  EXPECT_STREQ(e.lsi_phase.data(), "Formation lap");
  EXPECT_STREQ(e.lsi_pit_state.data(), "Pits closed");
  EXPECT_STREQ(e.lsi_rules.data(), "") << "only with the stock-car rules plug-in";
  env_.tick = 40'000;
  // Phase 5 clears the phase text, and the clearing is stamped with the current tick.
  scoring(5);
  e = extended();
  EXPECT_STREQ(e.lsi_phase.data(), "");
  EXPECT_EQ(e.lsi_phase_tick, 40'000U);
}

TEST_F(DirectMemoryTest, AMissingPatternLeavesTheFeatureOff) {
  // Zeroing the first byte, 0x57, breaks the only copy of the speed-limit pattern, so startup
  // cannot resolve it.
  memory_.bytes[0x300] = std::byte{0};  // the speed-limit pattern
  start();
  scoring();
  const auto e = extended();
  EXPECT_EQ(e.direct_memory_active, 0);
  EXPECT_EQ(e.double_file_type, -1);
  // The failure also switches the setting itself off, not only the published flag.
  EXPECT_FALSE(core_->settings().enable_direct_memory_access);
  const auto text = log_text();
  EXPECT_NE(text.find("ERROR: Failed to resolve speed limit pointer."), std::string::npos);
  EXPECT_NE(text.find("ERROR: Failed to initialize DMA, disabling DMA."), std::string::npos);
}

TEST_F(DirectMemoryTest, AnUnreadableAddressTurnsTheFeatureOffInsteadOfFaulting) {
  start();
  // The pointer is changed only after a successful startup, so the fault comes from the first read
  // during scoring. The address 0x10 is below base, so the read fails.
  memory_.store(kHistoryPointer, std::uintptr_t{0x10});  // a pointer into nothing
  scoring();
  EXPECT_EQ(extended().direct_memory_active, 0);
  EXPECT_FALSE(core_->settings().enable_direct_memory_access);
  const auto text = log_text();
  EXPECT_NE(text.find("ERROR: Exception while reading memory, disabling DMA."), std::string::npos);
  EXPECT_NE(text.find("ERROR: DMA read failed, disabling."), std::string::npos);
}

TEST_F(DirectMemoryTest, SwitchedOnOnlyAfterStartUpItStaysOff) {
  start(false);
  // Setting the variable after startup does not activate the feature, even across a new session
  // and a scoring update.
  core_->access_custom_variable(variable("EnableDirectMemoryAccess", 1));
  core_->start_session();
  scoring(3);
  EXPECT_EQ(extended().direct_memory_active, 0);
}

}  // namespace
}  // namespace lmu_plugin
