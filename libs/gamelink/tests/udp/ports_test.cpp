// ports.toml: the schema's message table, the default file, the load rules and the lookup fallback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gamelink/ports.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using gamelink::parse_ports_toml;
using gamelink::PortsConfig;
using gamelink::UdpGame;
using platform::IpAddress;

// Reads the whole file as bytes, so line endings compare exactly.
std::string read_ports(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's contents with the text exactly as given.
void write_all(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file whose assetto_corsa entry body is `ac` and whose other three tables are the default ones.
std::string with_ac(std::string_view ac) {
  // Only the assetto_corsa body varies; the other three tables use "auto" for both values.
  return "[assetto_corsa]\n" + std::string(ac) +
         "\n[project_motor_racing]\nip = \"auto\"\nport = \"auto\"\n"
         "[f1_24]\nip = \"auto\"\nport = \"auto\"\n[f1_25]\nip = \"auto\"\nport = \"auto\"\n";
}

// Each test gets its own directory, named by process and test, which is cleared before and after
// the test. clock_ feeds the log capture.
class PortsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rt_ports_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  support::VirtualClock clock_;
};

// Writing a default config yields exactly the default text, 162 bytes over 15 lines, and parsing
// that text yields the default config again.
TEST(PortsToml, DefaultTextIsTheFifteenLineFile) {
  EXPECT_EQ(gamelink::kDefaultPortsToml.size(), 162U);
  EXPECT_EQ(std::count(gamelink::kDefaultPortsToml.begin(), gamelink::kDefaultPortsToml.end(), '\n'), 15);
  EXPECT_EQ(gamelink::write_ports_toml({}), gamelink::kDefaultPortsToml);
  auto parsed = parse_ports_toml(gamelink::kDefaultPortsToml);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, gamelink::UdpSimPortConfig{});
}

TEST(PortsToml, AcceptedEntryForms) {
  struct Case {
    std::string ac;
    std::optional<std::string> ip;
    std::optional<std::uint16_t> port;
    std::optional<std::string> error;
  };
  // A port can be an integer, a quoted decimal or one with a leading plus sign. Both 0 and 65535
  // are accepted, "auto" leaves ip or port empty, error is an optional string, and unknown keys
  // such as extra are ignored.
  const std::vector<Case> cases = {
      {"ip = \"auto\"\nport = 9996", std::nullopt, 9996, std::nullopt},
      {"ip = \"auto\"\nport = \"9996\"", std::nullopt, 9996, std::nullopt},
      {"ip = \"auto\"\nport = \"+9996\"", std::nullopt, 9996, std::nullopt},
      {"ip = \"127.0.0.1\"\nport = 0", "127.0.0.1", 0, std::nullopt},
      {"ip = \"::1\"\nport = 5606", "::1", 5606, std::nullopt},
      {"ip = \"auto\"\nport = 65535\nerror = \"note\"\nextra = true", std::nullopt, 65535, "note"},
      {"ip = \"10.0.0.2\"\nport = \"auto\"", "10.0.0.2", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ports_toml(with_ac(c.ac));
    ASSERT_TRUE(parsed) << c.ac << ": " << parsed.error();
    const auto& entry = parsed->entry(UdpGame::AssettoCorsa);
    EXPECT_EQ(entry.ip ? std::optional(entry.ip->to_string()) : std::nullopt, c.ip) << c.ac;
    EXPECT_EQ(entry.port, c.port) << c.ac;
    EXPECT_EQ(entry.error, c.error) << c.ac;
  }
  // Inline tables and arrays, any table order, and unknown tables.
  auto parsed = parse_ports_toml(
      "f1_25 = { ip = \"auto\", port = 20778 }\n"
      "f1_24 = [\"auto\", \"20777\", \"x\", 4]\n"
      "lmu = { anything = 1 }\n"
      "project_motor_racing = { ip = \"239.1.2.3\", port = \"auto\" }\n"
      "assetto_corsa = { ip = \"auto\", port = \"auto\" }\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->entry(UdpGame::F1_25).port, 20778);
  EXPECT_EQ(parsed->entry(UdpGame::F1_24).port, 20777);
  EXPECT_EQ(parsed->entry(UdpGame::F1_24).error, "x");
  EXPECT_EQ(parsed->entry(UdpGame::ProjectMotorRacing).ip->to_string(), "239.1.2.3");
}

TEST(PortsToml, RejectedFilesNameTheirFault) {
  struct Case {
    std::string text;
    std::string ends_with;
  };
  // Quoted ports are parsed as unsigned integers, so "-1" and "70000" fail with integer errors.
  // Unquoted 70000, -1 and 1.5 match neither accepted form. "auto" is case-sensitive, a
  // two-element array is refused where the four-element one above was accepted, and each of the
  // four tables is required.
  const std::vector<Case> cases = {
      {with_ac("ip = \"auto\"\nport = \"-1\""),
       "expected 'auto' or a valid value, got '-1': invalid digit found in string"},
      {with_ac("ip = \"auto\"\nport = \"70000\""), "number too large to fit in target type"},
      {with_ac("ip = \"auto\"\nport = 70000"), "data did not match any variant of untagged enum Helper"},
      {with_ac("ip = \"auto\"\nport = -1"), "data did not match any variant of untagged enum Helper"},
      {with_ac("ip = \"auto\"\nport = 1.5"), "data did not match any variant of untagged enum Helper"},
      {with_ac("ip = \"auto\"\nport = \"\""), "cannot parse integer from empty string"},
      {with_ac("ip = \"auto\"\nport = \"+\""), "invalid digit found in string"},
      {with_ac("ip = \"AUTO\"\nport = \"auto\""), "got 'AUTO': invalid IP address syntax"},
      {with_ac("ip = \"localhost\"\nport = \"auto\""), "invalid IP address syntax"},
      {with_ac("ip = 127\nport = \"auto\""), "data did not match any variant of untagged enum Helper"},
      {with_ac("port = \"auto\""), "missing field `ip`"},
      {with_ac("ip = \"auto\""), "missing field `port`"},
      {with_ac("ip = \"auto\"\nport = \"auto\"\nerror = 5"), "invalid type: integer `5`, expected a string"},
      {"assetto_corsa = [\"auto\", \"auto\"]\n" + with_ac("").substr(with_ac("").find("\n[project")),
       "expected struct UdpConnectionConfig with 3 elements"},
      {"assetto_corsa = \"auto\"\n" + with_ac("").substr(with_ac("").find("\n[project")),
       "expected struct UdpConnectionConfig"},
      {"[assetto_corsa]\nip = \"auto\"\nport = \"auto\"\n", "missing field `project_motor_racing`"},
      {std::string(gamelink::kDefaultPortsToml.substr(0, gamelink::kDefaultPortsToml.find("[f1_25]"))),
       "missing field `f1_25`"},
      {"", "missing field `assetto_corsa`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ports_toml(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_TRUE(parsed.error().ends_with(c.ends_with)) << c.text << "\n-> " << parsed.error();
  }
  // Syntax errors and undecodable bytes: the reader's own texts, with a location.
  auto syntax = parse_ports_toml("[assetto_corsa\n");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().starts_with("TOML parse error at line 1")) << syntax.error();
  // "[assetto_corsa]" is 15 bytes, indexes 0 to 14, so the 0xFF byte sits at index 15.
  auto bytes = parse_ports_toml(std::string("[assetto_corsa]\xff\n"));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "invalid utf-8 sequence of 1 bytes from index 15");
}

// A missing file is written with the default text without logging anything. With "auto" entries,
// the lookup returns the caller's fallback address and port unchanged.
TEST_F(PortsFile, AMissingFileIsCreatedWithTheDefaultTextAndGivesTheReadersTheirDefaults) {
  telemetry::testing::LogCapture log(clock_);
  PortsConfig config;
  const auto path = dir_ / "ports.toml";
  config.init(path);
  EXPECT_EQ(read_ports(path), gamelink::kDefaultPortsToml);
  EXPECT_EQ(config.endpoint_for(UdpGame::F1_24, IpAddress::v4_any(), 20777).to_string(), "0.0.0.0:20777");
  EXPECT_TRUE(log.texts("gamelink::ports").empty());
}

// The missing folder is not created. The load logs one failed read and falls back to the defaults.
TEST_F(PortsFile, AFileInAMissingFolderIsNotCreatedAndReadsAsDefault) {
  telemetry::testing::LogCapture log(clock_);
  PortsConfig config;
  config.init(dir_ / "absent" / "ports.toml");
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  EXPECT_EQ(log.texts("gamelink::ports"), std::vector<std::string>{"UDPSimPortConfig_FS failed read"});
}

// ip and port override independently. The loopback fallback is kept for "auto" while port 20777
// replaces the fallback 0, and an IPv6 entry comes back with zero flow info and scope id.
TEST_F(PortsFile, EntriesOverrideAddressAndPortIndependently) {
  const auto path = dir_ / "ports.toml";
  write_all(
      path,
      "[assetto_corsa]\nip = \"auto\"\nport = 20777\n[project_motor_racing]\nip = \"::1\"\nport = 5606\n"
      "[f1_24]\nip = \"127.0.0.1\"\nport = \"auto\"\n[f1_25]\nip = \"auto\"\nport = \"auto\"\n");
  PortsConfig config;
  config.init(path);
  EXPECT_EQ(config.endpoint_for(UdpGame::AssettoCorsa, IpAddress::v4_loopback(), 0).to_string(),
            "127.0.0.1:20777");
  const auto v6 = config.endpoint_for(UdpGame::ProjectMotorRacing, IpAddress::v4_any(), 1);
  EXPECT_EQ(v6.to_string(), "[::1]:5606");
  EXPECT_EQ(v6.flow_info, 0U);
  EXPECT_EQ(v6.scope_id, 0U);
  EXPECT_EQ(config.endpoint_for(UdpGame::F1_24, IpAddress::v4_any(), 20777).to_string(), "127.0.0.1:20777");
  EXPECT_EQ(config.endpoint_for(UdpGame::F1_25, IpAddress::v4_any(), 20778).to_string(), "0.0.0.0:20778");
}

// One missing table rejects the whole file. All four games then use their fallbacks, the file is
// left byte for byte as it was, and a single line is logged.
TEST_F(PortsFile, AnInvalidFileIsLoggedKeptAsItIsAndGivesDefaultsForAllFourGames) {
  telemetry::testing::LogCapture log(clock_);
  const auto path = dir_ / "ports.toml";
  // A valid assetto_corsa table does not survive a missing f1_25 table.
  const std::string text = "[assetto_corsa]\nip = \"auto\"\nport = 20777\n";
  write_all(path, text);
  PortsConfig config;
  config.init(path);
  EXPECT_EQ(read_ports(path), text);
  EXPECT_EQ(config.endpoint_for(UdpGame::AssettoCorsa, IpAddress::v4_loopback(), 0).port, 0);
  EXPECT_EQ(log.texts("gamelink::ports"),
            std::vector<std::string>{
                "UDPSimPortConfig Deserialization failed: missing field `project_motor_racing`"});
}

// An empty file fails to parse, but it is left in place rather than replaced with the default
// text.
TEST_F(PortsFile, AnEmptyFileIsRejectedAndNotReplaced) {
  const auto path = dir_ / "ports.toml";
  write_all(path, "");
  PortsConfig config;
  config.init(path);
  EXPECT_EQ(read_ports(path), "");
  EXPECT_EQ(fs::file_size(path), 0U);
}

// Any lookup before init fixes the config at its defaults, so a later init neither loads a file
// nor records a path. Once a file has loaded, a second init keeps the first values even though the
// file changed.
TEST_F(PortsFile, TheFileIsLoadedOnceAndALookupBeforeTheLoadClosesTheGate) {
  const auto path = dir_ / "ports.toml";
  write_all(path, with_ac("ip = \"auto\"\nport = 1234"));
  PortsConfig early;
  EXPECT_EQ(early.endpoint_for(UdpGame::AssettoCorsa, IpAddress::v4_loopback(), 0).port, 0);
  early.init(path);  // too late: the gate is closed
  EXPECT_EQ(early.endpoint_for(UdpGame::AssettoCorsa, IpAddress::v4_loopback(), 0).port, 0);
  EXPECT_FALSE(early.path());

  PortsConfig config;
  config.init(path);
  write_all(path, with_ac("ip = \"auto\"\nport = 999"));
  config.init(path);  // edits take effect at the next start only
  EXPECT_EQ(config.endpoint_for(UdpGame::AssettoCorsa, IpAddress::v4_loopback(), 0).port, 1234);
}

}  // namespace
