// The iRacing reader over real shared memory, written by the fake game with or without its named
// event, or by a writer of a sparse mapping. Budgets of zero time make every wait end at once: a poll
// then returns what is there already.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "gamelink/iracing.hpp"
#include "iracing_fake_game.hpp"
#include "peak_memory.hpp"
#include "platform/shared_memory.hpp"

namespace gamelink {
namespace {

using namespace std::chrono_literals;
using fakegame::IracingFakeGame;
using fakegame::IracingSignal;
using fakegame::IracingVarSpec;
using telemetry::testing::peak_memory_kib;

std::string unique_prefix() {
  // The process id keeps names apart between test processes running at the same time, and the
  // counter keeps them apart between cases in one process, so each call names a fresh mapping and
  // event.
  static std::atomic<int> counter{0};
  return "rt_ir_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
}

TEST(IracingLayout, HeaderAndVariableHeaderFieldsSitAtTheirPublishedOffsets) {
  IracingHeader header;
  header.version = 2;
  header.status = 1;
  header.session_info_update = 7;
  header.session_info_length = 300;
  header.session_info_offset = 4000;
  header.var_count = 9;
  header.var_header_offset = 112;
  header.buffer_count = 3;
  header.line_length = 640;
  header.tick_counts = {10, 11, 12, 13};
  header.line_offsets = {5000, 6000, 7000, 8000};
  std::array<std::byte, kIracingHeaderSize> bytes{};
  // Writes the header into a zeroed array so that each field's offset can be checked on its own.
  write_iracing_header(header, bytes);
  const auto at = [&](std::size_t offset) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  EXPECT_EQ(at(0), 2);
  EXPECT_EQ(at(12), 7);
  EXPECT_EQ(at(16), 300);
  EXPECT_EQ(at(20), 4000);
  EXPECT_EQ(at(24), 9);
  EXPECT_EQ(at(28), 112);
  EXPECT_EQ(at(32), 3);
  EXPECT_EQ(at(36), 640);
  // The per-buffer records are 16 bytes each from offset 48, with the tick count at +0 and the
  // line offset at +4. Buffer 2's record starts at 48 + 32 = 80 and holds tick 12.
  EXPECT_EQ(at(48 + 16 * 2), 12);        // tick count of buffer 2
  EXPECT_EQ(at(48 + 16 * 3 + 4), 8000);  // line offset of buffer 3
  // Copying the written bytes gives back the whole header, so no two fields overlap.
  EXPECT_EQ(copy_iracing_header(bytes), header);

  std::array<std::byte, kIracingVarHeaderSize> row{};
  // The row layout is: type at 0, offset in the line at 4, element count at 8, count-as-time at
  // 12, name at 16, description at 48, unit at 112. Each text ends at the next zero byte of the
  // zeroed row.
  row[0] = std::byte{4};   // float
  row[4] = std::byte{8};   // offset in the line
  row[8] = std::byte{1};   // one element
  row[12] = std::byte{1};  // count as time
  std::memcpy(row.data() + 16, "Speed", 5);
  // The description is decoded as Windows-1252, so byte 0x80 becomes the UTF-8 euro sign.
  row[48] = std::byte{0x80};  // the euro sign in Windows-1252
  std::memcpy(row.data() + 112, "m/s", 3);
  const auto var = copy_iracing_var_header(row);
  EXPECT_EQ(var, (IracingVarHeader{4, 8, 1, true, "Speed", "\xE2\x82\xAC", "m/s"}));
}

TEST(IracingLayout, RangesOutsideTheMappingAreRefused) {
  IracingHeader good;
  good.var_count = 2;
  good.var_header_offset = 112;
  good.session_info_offset = 400;
  good.session_info_length = 100;
  good.buffer_count = 2;
  good.line_length = 100;
  good.line_offsets = {500, 600, 0x7FFFFFFF, -1};  // buffers 2 and 3 are not in use
  ASSERT_FALSE(check_iracing_layout(good, 700).has_value());

  struct Case {
    const char* what;
    void (*spoil)(IracingHeader&);
  };
  const Case cases[] = {
      {"variable headers", [](IracingHeader& h) { h.var_count = 0x7FFFFFFF; }},
      {"variable headers", [](IracingHeader& h) { h.var_count = -1; }},
      {"variable headers", [](IracingHeader& h) { h.var_header_offset = 650; }},
      {"session text", [](IracingHeader& h) { h.session_info_length = 301; }},
      {"session text", [](IracingHeader& h) { h.session_info_offset = -4; }},
      {"data line 1", [](IracingHeader& h) { h.line_offsets[1] = 601; }},
      {"data line 0", [](IracingHeader& h) { h.line_length = -1; }},
      {"data line 2", [](IracingHeader& h) { h.buffer_count = 9; }},  // four in use at most
  };
  for (const auto& c : cases) {
    auto header = good;
    c.spoil(header);
    const auto refused = check_iracing_layout(header, 700);
    ASSERT_TRUE(refused.has_value()) << c.what;
    EXPECT_NE(refused->message.find(c.what), std::string::npos) << refused->message;
  }
  // A 100-byte mapping is refused even for a header whose ranges are otherwise good.
  EXPECT_TRUE(check_iracing_layout(good, 100).has_value()) << "shorter than a header";
}

TEST(IracingLayout, NewestBufferIsTheLargestTickWithTheLowerIndexWinningTies) {
  IracingHeader header;
  header.buffer_count = 3;
  // Only the first buffer_count ticks take part. With three buffers, 12 at index 1 beats 12 at
  // index 2, and 99 at index 3 is ignored.
  header.tick_counts = {10, 12, 12, 99};
  EXPECT_EQ(newest_iracing_buffer(header), 1U);
  header.buffer_count = 1;
  EXPECT_EQ(newest_iracing_buffer(header), 0U);
  // A count of 40 is capped at four buffers, so index 3, with tick 99, wins.
  header.buffer_count = 40;
  EXPECT_EQ(newest_iracing_buffer(header), 3U);
}

TEST(IracingVariables, AReadNeedsEveryElementOfTheVariableInsideTheLine) {
  IracingSample sample;
  // A 16-byte line: a double 4.5 in bytes 0 to 7, and the float 2.5 at 8 and at 12.
  sample.line.resize(16);
  const float value = 2.5F;
  std::memcpy(sample.line.data() + 8, &value, sizeof value);
  std::memcpy(sample.line.data() + 12, &value, sizeof value);
  const double wide = 4.5;
  std::memcpy(sample.line.data(), &wide, sizeof wide);
  struct Case {
    const char* what;
    IracingVar var;
    std::optional<double> f64;
  };
  using enum IracingVarType;
  // A read needs a non-negative offset, a count of at least one, and offset + count * size within
  // the 16 bytes. Two floats at 8 end at 16 and pass; three end at 20; a double at 12 ends at 20;
  // two doubles from 8 end at 24.
  const Case cases[] = {
      {"two floats at 8 fill the line", {Float, 8, 2}, 2.5},
      {"a third float would end past it", {Float, 8, 3}, std::nullopt},
      {"one float at the last four bytes", {Float, 12, 1}, 2.5},
      {"a double at 0", {Double, 0, 1}, 4.5},
      {"two doubles from 8", {Double, 8, 2}, std::nullopt},
      {"a double at 12", {Double, 12, 1}, std::nullopt},
      {"no element", {Float, 8, 0}, std::nullopt},
      {"a negative count", {Float, 8, -1}, std::nullopt},
      {"the largest count", {Float, 0, 0x7FFFFFFF}, std::nullopt},
      {"a count beyond 32 bits", {Float, 0, std::int64_t{1} << 62}, std::nullopt},
      {"a negative offset", {Float, -4, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto var = c.var;
    var.name = "V";
    // Each case gets a fresh one-entry table, which the sample holds through a shared pointer.
    sample.variables = std::make_shared<const IracingVarTable>(IracingVarTable{{"V", var}});
    EXPECT_EQ(read_var_f64(sample, "V"), c.f64) << c.what;
    // read_var_float answers only for Float variables, while read_var_f64 answers for both floats
    // and doubles under the same bounds.
    EXPECT_EQ(read_var_float(sample, "V").has_value(), c.f64.has_value() && var.type == Float) << c.what;
    // The first-element check follows the same bounds as the reads, whatever the type.
    EXPECT_EQ(iracing_first_element(sample, var).has_value(), c.f64.has_value()) << c.what;
  }
}

TEST(IracingSessionText, TheLastDocumentCountsAndBadTextIsAnError) {
  auto two =
      IracingSession::parse("WeekendInfo:\n SimMode: full\n...\n---\nWeekendInfo:\n SimMode: replay\n");
  ASSERT_TRUE(two.has_value()) << two.error();
  // Of the two documents, the last one decides SimMode.
  EXPECT_EQ((*two)->text_at({"WeekendInfo", "SimMode"}), "replay");
  EXPECT_EQ((*two)->text_at({"WeekendInfo", "Missing"}), std::nullopt);
  // text_at answers only for a text at the end of the path. A mapping, a missing key, or a path
  // going deeper than a text gives nullopt.
  EXPECT_EQ((*two)->text_at({"WeekendInfo"}), std::nullopt) << "a mapping is not a text";
  EXPECT_EQ((*two)->text_at({"WeekendInfo", "SimMode", "Deeper"}), std::nullopt);

  auto control =
      IracingSession::parse("DriverInfo:\n UserName: Bob\x01 \x7FSmith\nWeekendInfo:\n SimMode: full\n");
  ASSERT_TRUE(control.has_value()) << control.error();
  // The control characters \x01 and \x7F each become a space, so "Bob", one \x01, one space and
  // one \x7F give three spaces before "Smith".
  EXPECT_EQ((*control)->text_at({"DriverInfo", "UserName"}), "Bob   Smith");

  // An unknown escape in a quoted text fails the whole parse, and so does an empty text.
  EXPECT_FALSE(IracingSession::parse("DriverInfo:\n UserName: \"Bob \\q\"\n").has_value());
  EXPECT_FALSE(IracingSession::parse("").has_value());
  // Texts on which the parser would report the same document for ever.
  for (const char* stalling : {",", " , x", "a: 1\n---\n, b", "#c\n,", "\x15\x15,\x15"}) {
    EXPECT_FALSE(IracingSession::parse(stalling).has_value()) << stalling;
  }
  // The empty session answers nothing, so code can hold one in place of a parsed document.
  EXPECT_EQ(IracingSession::empty()->text_at({"WeekendInfo", "SimMode"}), std::nullopt);
}

// A fake game and a client connected to it, on a virtual clock.
class IracingReader : public ::testing::Test {
 protected:
  void start(std::vector<IracingVarSpec> vars = fakegame::iracing_default_vars(), std::size_t buffers = 3,
             IracingSignal signal = IracingSignal::Event, std::size_t session_capacity = 8192) {
    // On failure, the ASSERT ends only start and leaves game_ empty; the test then fails at its
    // first use of game_.
    auto game = IracingFakeGame::create(prefix_, std::move(vars), buffers, session_capacity, signal);
    ASSERT_TRUE(game.has_value()) << game.error().message;
    game_.emplace(std::move(*game));
  }
  void connect() {
    // Opened with a budget that ends at once, so the game must already exist: connect does not
    // wait for it.
    auto client = IracingClient::open(iracing_names(prefix_), now());
    ASSERT_TRUE(client.has_value());
    client_.emplace(std::move(*client));
    // The line there at connection is the baseline: only a newer one is returned.
    ASSERT_TRUE(no_new_line(poll()));
  }
  // A budget that ends at once (stop never requested).
  WaitBudget now() { return WaitBudget::from_now(clock_, 0ns); }
  // The sample there is now: a sample, nothing (not connected) or the budget's end (no new line).
  support::Result<std::optional<IracingSample>, IracingReadError> poll() {
    // The budget ends at once, so a poll never waits: it returns a line already there, or the
    // deadline error.
    return client_->next_sample(now());
  }
  std::optional<double> speed_now() {
    auto sample = poll();
    // Gives nullopt both when there is no sample and when Speed cannot be read from the sample.
    if (!sample || !*sample) {
      return std::nullopt;
    }
    return read_var_f64(**sample, "Speed");
  }
  // What a reader can read of the game's mapping: on Windows a view runs to the end of its last page,
  // past the size the game asked for, so "past the end" is measured from here.
  std::size_t readable_size() const {
    // Opens a second read-only view only to measure it; the view is closed again on return.
    auto view = platform::open_shared_memory_readonly(iracing_names(prefix_).mapping);
    return view ? view->size() : 0;
  }
  static bool no_new_line(const support::Result<std::optional<IracingSample>, IracingReadError>& r) {
    // True only for the deadline end. Any other error, a stop, or a returned value gives false.
    return !r && std::holds_alternative<WaitEnd>(r.error()) &&
           std::get<WaitEnd>(r.error()) == WaitEnd::DeadlinePassed;
  }

  // Set once per fixture, and replaced by tests that loop over cases, so each case gets a fresh
  // mapping and event.
  std::string prefix_ = unique_prefix();
  // Time moves only by advance, so the 30-second and 16 ms checks below are exact.
  support::VirtualClock clock_;
  std::optional<IracingFakeGame> game_;
  std::optional<IracingClient> client_;
};

// A mapping of `size` bytes of which only the first page is written: the header, one variable
// ("Speed"), a short session text whose stated length is `session_length`, one 16-byte line. On POSIX
// the rest is never backed by memory unless a reader touches it.
class SparseGame {
 public:
  // The layout is: the header at 0, one variable row right after it, the session text at 512, and
  // a 16-byte line at 2048. A size the platform cannot map makes creation fail, and the test
  // skips.
  static support::Result<SparseGame, platform::Error> create(const std::string& prefix, std::size_t size,
                                                             std::int32_t session_length) {
    auto mapping = platform::SharedMemoryWriter::create(iracing_names(prefix).mapping, size);
    if (!mapping) {
      return support::fail(std::move(mapping.error()));
    }
    SparseGame game(std::move(*mapping));
    // session_info_length is taken from the argument, not from the text's size, so the 50 MiB case
    // claims far more than is written. The bytes past the text read as zero.
    game.header_ = {.version = kIracingLayoutVersion,
                    .status = kIracingConnectedBit,
                    .tick_rate = 60,
                    .session_info_update = 1,
                    .session_info_length = session_length,
                    .session_info_offset = 512,
                    .var_count = 1,
                    .var_header_offset = static_cast<std::int32_t>(kIracingHeaderSize),
                    .buffer_count = 1,
                    .line_length = 16,
                    .tick_counts = {},
                    .line_offsets = {2048, 0, 0, 0}};
    auto bytes = game.mapping_.bytes();
    // Speed is a float at offset 0 of the line, so its value sits at byte 2048 of the mapping.
    write_iracing_var_header({4, 0, 1, false, "Speed", "", "m/s"},
                             bytes.subspan(kIracingHeaderSize).first<kIracingVarHeaderSize>());
    const std::string text = fakegame::iracing_session_yaml("full");
    std::memcpy(bytes.data() + 512, text.data(), text.size());
    // The first publish sets tick 1, which connect then takes as the baseline.
    game.publish(0.0F);
    return game;
  }
  // The value is written before the header, so the new tick appears only with its value already in
  // the line.
  void publish(float speed) {
    std::memcpy(mapping_.bytes().data() + 2048, &speed, sizeof speed);
    ++header_.tick_counts[0];
    write_iracing_header(header_, mapping_.bytes().first<kIracingHeaderSize>());
  }

 private:
  explicit SparseGame(platform::SharedMemoryWriter mapping) : mapping_(std::move(mapping)) {}
  platform::SharedMemoryWriter mapping_;
  IracingHeader header_;
};

// The process's peak memory shows what the reader copied.
TEST_F(IracingReader, AHugeMappingIsReadOnlyWhereItsHeaderPoints) {
  // 2 GiB, larger than any memory this test lets the reader use.
  constexpr std::size_t kMapping = std::size_t{2} << 30;
  struct Case {
    const char* what;
    std::int32_t session_length;
    bool sample;
  };
  // With a small session text, the line comes back. With a claimed 50 MiB session text, no line
  // comes back, and the peak check shows the claimed text was not copied in full.
  const Case cases[] = {
      {"a 2 GiB mapping with a small header",
       static_cast<std::int32_t>(fakegame::iracing_session_yaml("full").size()), true},
      {"a session text of 50 MiB", 50 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets fresh names, so the second mapping is not the first one reopened.
    prefix_ = unique_prefix();
    auto game = SparseGame::create(prefix_, kMapping, c.session_length);
    if (!game) {
      // GTEST_SKIP returns from the whole test, so the remaining case is skipped too.
      GTEST_SKIP() << "no mapping of 2 GiB here: " << game.error().message;
    }
    const long before = peak_memory_kib();
    connect();
    game->publish(12.0F);
    auto polled = poll();
    if (c.sample) {
      ASSERT_TRUE(polled && *polled);
      EXPECT_EQ(read_var_f64(**polled, "Speed"), 12.0);
    } else {
      EXPECT_TRUE(no_new_line(polled)) << "no line without a session text";
    }
    // The peak grows by less than 16 MiB: the reader copied neither the 2 GiB mapping nor the 50
    // MiB claim.
    EXPECT_LT(peak_memory_kib() - before, 16 * 1024) << "KiB more at the peak";
    // The client closes before the loop's game goes out of scope, and before the next case's
    // connect.
    client_.reset();
  }
}

TEST_F(IracingReader, ASampleCarriesTheNewestLineItsTableAndItsSession) {
  start({{"Speed", IracingVarType::Float}, {"Time", IracingVarType::Double}, {"Gear", IracingVarType::Int}});
  connect();
  game_->set_float("Speed", 1.5F);
  game_->set_double("Time", 2.25);
  game_->set_int("Gear", 3);
  game_->publish();
  auto sample = poll();
  ASSERT_TRUE(sample && *sample);
  const auto& s = **sample;
  // The copied line is exactly as long as the header's line_length.
  EXPECT_EQ(s.line.size(), static_cast<std::size_t>(s.header->line_length));
  EXPECT_EQ(read_var_f64(s, "Speed"), 1.5);
  EXPECT_EQ(read_var_float(s, "Speed"), 1.5F);
  EXPECT_EQ(read_var_f64(s, "Time"), 2.25);
  EXPECT_EQ(read_var_float(s, "Time"), std::nullopt) << "a double is not a float";
  // An Int variable is read by neither function: read_var_f64 takes only floats and doubles.
  EXPECT_EQ(read_var_f64(s, "Gear"), std::nullopt) << "an integer is neither";
  EXPECT_EQ(read_var_float(s, "Gear"), std::nullopt);
  EXPECT_EQ(read_var_f64(s, "Missing"), std::nullopt);
  EXPECT_EQ(s.session->text_at({"WeekendInfo", "SimMode"}), "full");
  // After the line is returned, its tick becomes the last seen, so the next poll finds nothing
  // new.
  EXPECT_TRUE(no_new_line(poll())) << "the same line is not returned twice";
}

TEST_F(IracingReader, TicksTenTwelveTwelvePickBufferOne) {
  start({{"Speed", IracingVarType::Float}});
  connect();
  // publish_at writes the current values into the given buffer under the given tick. Ticks 10, 12
  // and 12 make buffer 1 the newest, and its Speed was set to 1.
  const std::pair<std::size_t, std::int32_t> lines[] = {{0, 10}, {1, 12}, {2, 12}};
  for (const auto& [index, tick] : lines) {
    game_->set_float("Speed", static_cast<float>(index));
    game_->publish_at(index, tick);
  }
  EXPECT_EQ(speed_now(), 1.0);
}

TEST_F(IracingReader, ACounterThatWentBackwardsIsTheNewBaseline) {
  // One buffer only, so each publish overwrites the line the reader last took.
  start({{"Speed", IracingVarType::Float}}, 1);
  connect();
  game_->set_float("Speed", 100.0F);
  game_->publish_at(0, 100);
  EXPECT_EQ(speed_now(), 100.0);
  game_->set_float("Speed", 5.0F);
  // Tick 5 is below the last seen tick of 100. It is not returned, but it becomes the new
  // baseline, so tick 6 is newer and is returned.
  game_->publish_at(0, 5);  // the game restarted
  EXPECT_TRUE(no_new_line(poll()));
  game_->set_float("Speed", 6.0F);
  game_->publish_at(0, 6);
  EXPECT_EQ(speed_now(), 6.0);
}

TEST_F(IracingReader, WhileTheStatusBitIsClearNoLineIsTakenAndTheFirstAfterIsTheBaseline) {
  start({{"Speed", IracingVarType::Float}}, 1);
  connect();
  game_->publish_at(0, 1);
  ASSERT_TRUE(speed_now().has_value());
  game_->set_status(0);
  game_->set_float("Speed", 2.0F);
  game_->publish_at(0, 2);
  // With the status bit clear, the poll returns a value at once, holding no sample, rather than
  // waiting for its budget.
  auto cleared = poll();
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->has_value()) << "not connected: nothing, at once";
  game_->set_status(1);
  // Tick 2 was published while the bit was clear. It becomes the baseline and is never returned;
  // only tick 3 is.
  EXPECT_TRUE(no_new_line(poll())) << "tick 2 is the baseline";
  game_->set_float("Speed", 3.0F);
  game_->publish_at(0, 3);
  EXPECT_EQ(speed_now(), 3.0);
}

TEST_F(IracingReader, ThirtySecondsWithoutANewLineMeanTheGameIsGone) {
  start({{"Speed", IracingVarType::Float}});
  connect();
  // Before any line has been seen, the client counts as connected.
  EXPECT_TRUE(client_->connected(clock_)) << "no line seen yet";
  game_->publish();
  ASSERT_TRUE(speed_now().has_value());
  clock_.advance(29s);
  EXPECT_TRUE(client_->connected(clock_));
  EXPECT_TRUE(no_new_line(poll()));
  // At exactly 30 seconds after the last new line, connected turns false, and the next poll
  // returns no sample instead of the deadline error.
  clock_.advance(1s);
  EXPECT_FALSE(client_->connected(clock_));
  auto gone = poll();
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(IracingReader, TheTableIsRebuiltWhenTheVariableCountOrTableOffsetChanges) {
  start(
      {{"Speed", IracingVarType::Float}, {"RPM", IracingVarType::Float}, {"Speed", IracingVarType::Double}});
  connect();
  game_->set_double("Speed", 42.0);  // the later header of the two named Speed
  game_->publish();
  auto first = poll();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(read_var_f64(**first, "Speed"), 42.0);
  EXPECT_EQ(read_var_float(**first, "Speed"), std::nullopt) << "the later header is a double";

  auto header = game_->header();
  // The table is rebuilt from the header's count, so with one row only the first Speed, the float,
  // is left and RPM is gone.
  header.var_count = 1;  // same line length: only Speed (the float) is left
  game_->write_header(header);
  game_->publish();
  auto second = poll();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(find_iracing_var(**second, "RPM"), nullptr);
  ASSERT_NE(find_iracing_var(**second, "Speed"), nullptr);
  EXPECT_EQ(find_iracing_var(**second, "Speed")->type, IracingVarType::Float);
  // The shared-pointer comparison shows that the first sample still holds its old table after the
  // rebuild.
  EXPECT_NE(first->value().variables, second->value().variables)
      << "samples keep the table they were made with";
}

TEST_F(IracingReader, ALineIsReturnedOnlyOnceItsSessionTextHasParsed) {
  constexpr const char* kBad = "DriverInfo:\n UserName: \"Bad \\q\"\n";
  constexpr const char* kHalfWritten = "WeekendInfo:\n SimMode: \"fu";
  const std::string full = fakegame::iracing_session_yaml("full");
  const std::string replay = fakegame::iracing_session_yaml("replay");
  // One step: some time on, the text the game writes (under a new update counter, or rewritten under
  // the same one), then a new line; what a poll returns: the SimMode of its session, or no sample
  // (nullptr).
  struct Step {
    std::string text;
    bool same_counter;
    const char* sim_mode;
    // The clock moves by this much before each step's text is written. 250 ms unless set.
    std::chrono::milliseconds after = 250ms;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // A text of a MiB and more (a real one is a few hundred KiB at most), and one cut short in it that
  // does not parse.
  const std::string long_full =
      "WeekendInfo:\n SimMode: full\n Filler: " + std::string(std::size_t{1} << 20, 'x') + "\n";
  // long_half drops the last 8 characters of long_full and ends in a bad escape, so it never
  // parses.
  const std::string long_half = long_full.substr(0, long_full.size() - 8) + "\n UserName: \"Bad \\q\"\n";
  // In the third case, the rewrite 16 ms after the failed read is not read yet. It is read 16 + 34
  // = 50 ms after the failure. In the fourth case, a text that stops parsing does not fall back to
  // the earlier full document.
  const Case cases[] = {
      {"a first text that does not parse holds every line back until one does",
       {{kBad, false, nullptr}, {kBad, false, nullptr}, {replay, false, "replay", 1ms}}},
      {"a text caught half-written is read again at the next line under the same counter",
       {{kHalfWritten, false, nullptr}, {full, true, "full", 16ms}}},
      {"a long text caught half-written is copied again 50 ms on, within one poll",
       {{long_half, false, nullptr}, {long_full, true, nullptr, 16ms}, {long_full, true, "full", 34ms}}},
      {"a text that stops parsing holds the lines back; the old document is not used",
       {{full, false, "full"},
        {kBad, false, nullptr},
        {kBad, true, nullptr},
        {replay, false, "replay", 1ms}}},
      {"a stream without a document is no session",
       {{"", false, nullptr}, {"# a comment\n", false, nullptr}}},
      {"the last document of the stream counts",
       {{"---\nWeekendInfo:\n SimMode: a\n...\n---\nWeekendInfo:\n SimMode: replay\n...\n", false,
         "replay"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefix_ = unique_prefix();
    // The session capacity is sized for long_full plus a small margin, so every case can hold the
    // longest text.
    start({{"Speed", IracingVarType::Float}}, 3, IracingSignal::Event, long_full.size() + 64);
    connect();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& step = c.steps[i];
      clock_.advance(step.after);
      // rewrite_session keeps the update counter and set_session raises it; the two differ in when
      // the reader reads the text again.
      if (step.same_counter) {
        game_->rewrite_session(step.text);
      } else {
        game_->set_session(step.text);
      }
      game_->publish();
      auto polled = poll();
      // A null sim_mode means the poll must end at its deadline, with neither a line nor an error.
      if (step.sim_mode == nullptr) {
        EXPECT_TRUE(no_new_line(polled)) << "the line is not returned";
        continue;
      }
      ASSERT_TRUE(polled && *polled);
      EXPECT_EQ((*polled)->session->text_at({"WeekendInfo", "SimMode"}), step.sim_mode);
    }
  }
}

TEST_F(IracingReader, ASessionTextIsParsedOncePerCounter) {
  start({{"Speed", IracingVarType::Float}});
  connect();
  game_->publish();
  auto first = poll();
  game_->publish();
  auto second = poll();
  ASSERT_TRUE(first && *first && second && *second);
  // The same counter gives the very same session object, not a second parse of the text.
  EXPECT_EQ((*first)->session, (*second)->session);
  game_->set_session(fakegame::iracing_session_yaml("full"));
  game_->publish();
  auto third = poll();
  ASSERT_TRUE(third && *third);
  // A raised counter gives a new session object.
  EXPECT_NE((*third)->session, (*second)->session) << "a new counter is a new document";
}

TEST_F(IracingReader, AHeaderThatTurnsHostileIsAnErrorNotARead) {
  start({{"Speed", IracingVarType::Float}});
  connect();
  game_->publish();
  ASSERT_TRUE(speed_now().has_value());
  auto header = game_->header();
  const auto end = static_cast<std::int32_t>(readable_size());
  // Every line offset in use moves to 4 bytes before the readable end, leaving too little room for
  // the line. The poll reports a layout error naming the data line instead of reading.
  header.line_offsets = {end - 4, end - 4, end - 4, 0};
  game_->write_header(header);
  game_->publish();
  auto result = poll();
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<IracingLayoutError>(result.error()));
  EXPECT_NE(std::get<IracingLayoutError>(result.error()).message.find("data line"), std::string::npos);

  header = game_->header();
  // The header changes without a new publish, yet the next poll still reports the layout error:
  // the header is checked before any line is looked for.
  header.var_count = 1'000'000;
  game_->write_header(header);
  result = poll();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<IracingLayoutError>(result.error()));
}

TEST_F(IracingReader, AMappingTruncatedUnderTheReaderReadsAsAGoneGameNotAFault) {
  start({{"Speed", IracingVarType::Float}});
  connect();
  game_->publish();
  ASSERT_TRUE(speed_now().has_value());
  // Another process shrinks the file below the header; reading it in place would raise SIGBUS.
  auto shrunk = platform::SharedMemoryWriter::create(iracing_names(prefix_).mapping, 64);
  ASSERT_TRUE(shrunk.has_value());
  if (auto view = platform::open_shared_memory_readonly(iracing_names(prefix_).mapping);
      view && view->size() > shrunk->size()) {
    // The test skips when the reader's view keeps its old size, since nothing has shrunk for it.
    GTEST_SKIP() << "this platform keeps a mapping's size while readers hold it";
  }
  auto result = poll();
  // The poll returns a value holding no sample: the shrunken mapping reads as a game that is gone,
  // not as an error.
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value()) << "no header to read: not connected";
}

TEST_F(IracingReader, MappingsThatCannotBeReadAreNeverOpened) {
  struct Case {
    const char* what;
    void (*spoil)(IracingHeader&, std::size_t size);
  };
  const Case cases[] = {
      {"layout version 3", [](IracingHeader& h, std::size_t) { h.version = 3; }},
      {"table past the end", [](IracingHeader& h, std::size_t) { h.var_count = 1000; }},
      {"session past the end",
       [](IracingHeader& h, std::size_t size) { h.session_info_length = static_cast<std::int32_t>(size); }},
      {"line past the end",
       [](IracingHeader& h, std::size_t size) { h.line_offsets[2] = static_cast<std::int32_t>(size) - 1; }},
  };
  // Each case spoils one header field, judged against the readable size measured just before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefix_ = unique_prefix();
    start();
    auto header = game_->header();
    c.spoil(header, readable_size());
    game_->write_header(header);
    auto client = IracingClient::open(iracing_names(prefix_), WaitBudget::from_now(clock_, 0ns));
    ASSERT_FALSE(client.has_value());
    // The open keeps waiting for a readable mapping until its budget ends, so a bad layout shows
    // only as DeadlinePassed.
    EXPECT_EQ(client.error(), WaitEnd::DeadlinePassed);
  }
}

TEST_F(IracingReader, AMappingShorterThanItsHeaderIsNeverOpened) {
  auto event = platform::NamedEvent::create(iracing_names(prefix_).event);
  auto truncated = platform::SharedMemoryWriter::create(iracing_names(prefix_).mapping, 64);
  ASSERT_TRUE(event && truncated);
  // Only the first 8 bytes are set, the version and status fields; the mapping still ends before a
  // full header.
  ASSERT_TRUE(truncated->write_at(0, std::int32_t{2}).has_value());
  ASSERT_TRUE(truncated->write_at(4, std::int32_t{1}).has_value());
  // The test skips where a view is rounded up to a page, since the mapping is then never shorter
  // than a header.
  if (readable_size() >= kIracingHeaderSize) {
    GTEST_SKIP() << "a view here runs to the end of its page: no mapping is shorter than a header";
  }
  auto client = IracingClient::open(iracing_names(prefix_), WaitBudget::from_now(clock_, 0ns));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), WaitEnd::DeadlinePassed);
}

TEST_F(IracingReader, AStopEndsAPoll) {
  // A text as long as the reader takes: the parser needs far longer for it than the stop takes to come.
  std::string long_text = "WeekendInfo:\n SimMode: full\nDriverInfo:\n Drivers:\n";
  // The text grows in driver entries until it is within 100 bytes of the longest session text the
  // reader takes.
  for (int i = 0; long_text.size() < kIracingMaxSessionText - 100; ++i) {
    long_text += " - CarIdx: " + std::to_string(i) + "\n   UserName: Driver " + std::to_string(i) + "\n";
  }
  struct Case {
    const char* what;
    const std::string* session;  // written with a new line before the poll; none: no new line
  };
  const Case cases[] = {
      {"waiting for the event", nullptr},
      {"parsing a long session text", &long_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefix_ = unique_prefix();
    start({{"Speed", IracingVarType::Float}}, 1, IracingSignal::Event, kIracingMaxSessionText);
    connect();
    if (c.session != nullptr) {
      game_->set_session(*c.session);
      game_->publish();
    }
    std::stop_source stop;
    const std::stop_token token = stop.get_token();
    // The system clock with 60 seconds, so within the test only the stop can end the poll.
    const auto budget = WaitBudget::from_now(support::system_clock(), 60s, token);
    // The jthread joins when it goes out of scope, so the stopper never outlives the stop_source
    // it uses.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(20ms);
      stop.request_stop();
    });
    auto result = client_->next_sample(budget);
    // Both cases must end by the stop: one while waiting on the event, the other while parsing the
    // long text.
    ASSERT_FALSE(result.has_value()) << "the poll ran to its end";
    EXPECT_EQ(std::get<WaitEnd>(result.error()), WaitEnd::Stopped);
  }
}

TEST_F(IracingReader, TheDataValidEventWakesAWaitingPoll) {
  start({{"Speed", IracingVarType::Float}});
  connect();
  // The budget runs on the virtual clock, which never moves here: only the event can end the wait.
  std::stop_source stop;
  const std::stop_token token = stop.get_token();
  // The poll runs on another thread, because it blocks until the event or the stop.
  auto polled = std::async(std::launch::async,
                           [&] { return client_->next_sample(WaitBudget::from_now(clock_, 60s, token)); });
  std::this_thread::sleep_for(20ms);
  game_->set_float("Speed", 7.0F);
  game_->publish();
  const bool woken = polled.wait_for(10s) == std::future_status::ready;
  // No sleepers on the virtual clock: the poll waits on the event, not by sleeping.
  EXPECT_EQ(clock_.sleepers(), 0) << "the poll sleeps instead of waiting for the event";
  // Stopping a poll that was never woken lets get() return instead of hanging the test.
  if (!woken) {
    stop.request_stop();
  }
  auto result = polled.get();
  ASSERT_TRUE(woken) << "the event did not wake the poll";
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(read_var_f64(**result, "Speed"), 7.0);
}

TEST_F(IracingReader, WithoutTheEventAPollLooksForANewTickEverySixteenMilliseconds) {
  // No event is created, so the poll must find a new tick by looking again at intervals.
  start({{"Speed", IracingVarType::Float}}, 3, IracingSignal::None);
  ASSERT_FALSE(platform::NamedEvent::open(iracing_names(prefix_).event).has_value()) << "no event exists";
  connect();
  std::atomic<bool> done{false};
  auto polled = std::async(std::launch::async, [&] {
    auto result = client_->next_sample(WaitBudget::from_now(clock_, 1s));
    done = true;
    return result;
  });
  // Publishing only after the poll has gone to sleep means the line can be found only at the
  // poll's next look.
  ASSERT_TRUE(clock_.wait_for_sleepers(1)) << "the poll sleeps between looks";
  game_->set_float("Speed", 9.0F);
  game_->publish();
  // One millisecond short of the interval, the poll is asleep again and has not returned.
  clock_.advance(kIracingPollInterval - 1ms);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_FALSE(done) << "looked again before 16 ms had passed";
  // The last millisecond completes the 16 ms interval. The poll looks again and returns the line
  // with Speed 9.
  clock_.advance(1ms);
  auto result = polled.get();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(read_var_f64(**result, "Speed"), 9.0);
}

}  // namespace
}  // namespace gamelink
