/*
 * Tests command-line parsing, resource defaults and the JSON form of updater events. parse
 * prepends a program path, so each case lists only its own arguments. The cases check four rules.
 * A recognised name takes the next argument verbatim. The last repetition wins. A trailing name
 * with no value leaves its option unset. Anything unrecognised, including the =value form and
 * other letter case, is ignored.
 */
#include <gtest/gtest.h>

#include "updater/event.hpp"
#include "updater/options.hpp"

namespace updater {
namespace {

CommandLine parse(std::vector<std::string> arguments) {
  // parse_updater_args expects the program path as element zero, as argv would hold it.
  arguments.insert(arguments.begin(), "/opt/tarvik/tarvik-firmware-updater");
  return parse_updater_args(arguments);
}

TEST(UpdaterArgs, ExactNamesTakeTheNextArgumentWhateverItIs) {
  struct Case {
    std::vector<std::string> arguments;
    UpdaterOptions expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--parent", "--server-url"}, {.parent = "--server-url"}},
      {{"--parent", "/a", "--parent", "/b"}, {.parent = "/b"}},
      {{"--parent", "/a", "--parent"}, {}},
      {{"--server-url", ""}, {.server_url = ""}},
      {{"--qvx-mcu=/x.bin", "--QVX-MCU", "/y.bin", "stray"}, {}},
      {{"--server-url", "https://b.example", "--vz-mcu-bk", "b.bin", "--qvx-fpga", "f.bin"},
       {.server_url = "https://b.example", .qvx_fpga = "f.bin", .vz_mcu_bk = "b.bin"}},
      {{"--qvx-mcu", "m", "--qvx-mcu-bk", "k", "--vz-mcu", "v"},
       {.qvx_mcu = "m", .qvx_mcu_bk = "k", .vz_mcu = "v"}},
  };
  for (const auto& c : cases) {
    // Printing the arguments identifies the failing case.
    EXPECT_EQ(parse(c.arguments).options, c.expected) << testing::PrintToString(c.arguments);
  }
  EXPECT_TRUE(parse({"--headless"}).headless);
  // Here --headless is consumed as the value of --parent, so headless stays false.
  EXPECT_FALSE(parse({"--parent", "--headless"}).headless);
}

TEST(UpdaterArgs, PathValuesKeepCharactersOutsideTheAnsiCodePage) {
  // These are UTF-8 bytes. The check is that they come back byte for byte through path::u8string.
  const std::string parent = "C:/Users/Bj\xc3\xb6rk/\xe6\x97\xa5\xe6\x9c\xac/rigtremor.exe";
  const std::string image = "\xe6\x97\xa5.bin";
  const auto line = parse({"--parent", parent, "--vz-mcu", image});
  ASSERT_TRUE(line.options.parent && line.options.vz_mcu);
  const auto utf8 = [](const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  EXPECT_EQ(utf8(*line.options.parent), parent);
  EXPECT_EQ(utf8(*line.options.vz_mcu), image);
}

TEST(UpdaterArgs, ResourceDefaultsReplaceImagesOnlyWithoutParent) {
  const auto resolve = folder_resolver("/res");
  UpdaterOptions plain = parse({"--qvx-mcu", "/given.bin"}).options;
  // The given --qvx-mcu is overwritten: without a parent, every image path comes from the
  // resolver, under /res/qvx or /res/vz.
  ASSERT_TRUE(apply_resource_defaults(plain, resolve));
  EXPECT_EQ(plain.qvx_mcu, std::filesystem::path("/res/qvx/firmware_mcu.bin"));
  EXPECT_EQ(plain.qvx_mcu_bk, std::filesystem::path("/res/qvx/firmware_mcu_bkup.bin"));
  EXPECT_EQ(plain.qvx_fpga, std::filesystem::path("/res/qvx/firmware_fpga.bin"));
  EXPECT_EQ(plain.vz_mcu, std::filesystem::path("/res/vz/firmware_mcu.bin"));
  EXPECT_EQ(plain.vz_mcu_bk, std::filesystem::path("/res/vz/firmware_mcu_bkup.bin"));

  UpdaterOptions with_parent = parse({"--parent", "/app", "--vz-mcu", "/v.bin"}).options;
  const UpdaterOptions before = with_parent;
  ASSERT_TRUE(apply_resource_defaults(with_parent, resolve));
  // With a parent, the options stay exactly as parsed, unset ones included.
  EXPECT_EQ(with_parent, before);

  UpdaterOptions failing;
  auto refused = apply_resource_defaults(
      failing, [](std::string_view) -> support::Result<std::filesystem::path, std::string> {
        return support::fail(std::string("resource not found"));
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "resource not found");
  // A failing resolver's message is returned unchanged, and no option is filled in.
  EXPECT_FALSE(failing.qvx_mcu);
}

TEST(UpdaterEvent, JsonFormsKeepTypeFirstAndDoneHasNoPayload) {
  EXPECT_EQ(to_json(FirmwareUpdaterEvent::start_update(UpdateTarget::BackMCU)).dump(),
            R"({"type":"StartUpdate","payload":"BackMCU"})");
  EXPECT_EQ(to_json(FirmwareUpdaterEvent::progress(67)).dump(), R"({"type":"Progress","payload":67})");
  EXPECT_EQ(to_json(FirmwareUpdaterEvent::error("")).dump(), R"({"type":"Error","payload":""})");
  EXPECT_EQ(to_json(FirmwareUpdaterEvent::update_finished(UpdateTarget::Fpga)).dump(),
            R"({"type":"UpdateFinished","payload":"Fpga"})");
  // Of these five forms, only Done is written without a payload key.
  EXPECT_EQ(to_json(FirmwareUpdaterEvent::done()).dump(), R"({"type":"Done"})");
}

}  // namespace
}  // namespace updater
