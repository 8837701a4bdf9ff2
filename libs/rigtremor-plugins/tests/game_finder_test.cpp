/*
 * Unit tests for the game finder. They cover name normalisation and matching, reading library
 * paths out of Steam's libraryfolders.vdf text, and find_game_folder searching Steam libraries,
 * uninstall entries, common folders and a bounded desktop walk. The find_game_folder tests build
 * drive trees and registry values on a DriveRootTest fixture. They then compare the folder found,
 * and sometimes the diagnostic lines, with the expected result. Text that is not valid Unicode is
 * expected to skip only the place that holds it.
 */
#include "rigtremor_plugins/game_finder.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/plain_folder.hpp"
#include "support/testing/invalid_name.hpp"
#include "test_support.hpp"

namespace rigtremor_plugins {
namespace {

using platform::RegistryRoot;
using testing::DriveRootTest;

// Registry key whose subkeys are uninstall entries; tests append "\\<entry>" and set DisplayName
// and InstallLocation under it.
constexpr std::string_view kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kSteamKey = "SOFTWARE\\WOW6432Node\\Valve\\Steam";

// The expected outputs show the rules: case is folded and edition words such as "ultimate",
// "edition" and "deluxe" drop out. "game" drops even at a word's end ("endgame x" gives "end x"),
// and "the" drops too, so "Game of the Year Edition" leaves "of year".
TEST(NormalizeGameName, RemovesEditionWordsAndSeparators) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"Le Mans Ultimate", "le mans"},
      {"Assetto Corsa Competizione - Ultimate Edition", "assetto corsa competizione"},
      {"Deluxe Edition", ""},
      {"Game of the Year Edition", "of year"},
      {"Remastered", "remastered"},
      {"Le Mans\u2122 Ultimate", "le mans"},
      {"endgame x", "end x"},
      {"\u00c9DITION Sp\u00c9ciale", "\u00e9dition sp\u00e9ciale"},
      // The Unicode lower-case mapping, beyond Latin, Greek and Cyrillic: Latin Extended-B, Armenian,
      // Cherokee, fullwidth Latin, Deseret (four UTF-8 bytes), and the dotted capital I.
      {"\u01c4 \u0531\u0532 \u13a0 \uff2c\uff2d \U00010400",
       "\u01c6 \u0561\u0562 \uab70 \uff4c\uff4d \U00010428"},
      {"\u0130stanbul", "i\u0307stanbul"},
      // Unicode white space splits: no-break, em and ideographic spaces, a line separator.
      {"\u00a0Le\u00a0Mans\u2003Ultimate\u3000\u2028", "le mans ultimate"},
      {"Le Mans\u00a0Ultimate", "le mans ultimate"},
      // Bytes that are not UTF-8 stay apart from the words around them.
      {"Le Mans \xff Ultimate", "le mans \xef\xbf\xbd"},
  };
  // The input is streamed with a failure so that a failing case names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_game_name(c.in), c.out) << c.in;
  }
}

// Matching is not plain equality of normalised names: "Le Mans Ultimate" normalises to "le mans"
// while the no-break-space spelling keeps "ultimate", and the two are still expected to match.
TEST(GameNamesMatch, IgnoresCaseEditionsAndTrademarks) {
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "LE MANS ULTIMATE"));
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "Le Mans\u2122 Ultimate"));
  // A name that normalises to empty is expected to match any name.
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "Deluxe Edition"));  // normalises to nothing
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "Le Mans"));
  EXPECT_FALSE(game_names_match("Le Mans Ultimate", "Assetto Corsa"));
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "LE\u00a0MANS\u00a0ULTIMATE"));
  EXPECT_TRUE(game_names_match("\u0391\u0398\u0397\u039d\u0391 GP", "\u03b1\u03b8\u03b7\u03bd\u03b1 gp"));
}

// The input mixes CRLF and LF line ends, has an empty "label" value and ends with a "path" line
// whose value is unquoted. Only the two quoted path values come back, in file order, each doubled
// backslash halved.
TEST(SteamLibraryPaths, ReadsQuotedPathLinesAndUndoesDoubledBackslashes) {
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\Program Files "
      "(x86)\\\\Steam\"\r\n"
      "\t\t\"label\"\t\t\"\"\r\n\t}\r\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t\t\"path\" "
      "broken\n";
  EXPECT_EQ(steam_library_paths(vdf),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}));
}

class FindGameFolderTest : public DriveRootTest {
 protected:
  // Uses the fixture's places, which set no desktop folder, so no desktop walk runs unless a test
  // adds one.
  std::optional<std::filesystem::path> find() const {
    return find_game_folder("Le Mans Ultimate", lmu_executables_, places());
  }
};

// The Steam root comes from the registry, and libraryfolders.vdf names a second library on D:. The
// folder in the first library holds no listed executable, so the search is expected to go on to
// D:, where "Le Mans Ultimate.exe" qualifies.
TEST_F(FindGameFolderTest, FindsAGameInASecondSteamLibraryThroughLibraryfoldersVdf) {
  registry_.set_string(RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath",
                       "C:\\Steam");
  touch("C:\\Steam\\steamapps\\libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Steam\"\n\t}\n"
        "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
  // In the root library only without an executable: does not qualify.
  std::filesystem::create_directories(at("C:\\Steam\\steamapps\\common\\Le Mans Ultimate"));
  touch("D:\\SteamLibrary\\steamapps\\common\\Le Mans Ultimate\\Le Mans Ultimate.exe");
  EXPECT_EQ(find(), at("D:\\SteamLibrary\\steamapps\\common\\Le Mans Ultimate"));
}

// With no registry entry the default Steam folder under Program Files is searched. The upper-case
// folder name still matches the game name, and LMU.exe is the second listed executable.
TEST_F(FindGameFolderTest, FallsBackToTheDefaultSteamFolderWithoutARegistryEntry) {
  touch("C:\\Program Files\\Steam\\steamapps\\common\\LE MANS ULTIMATE\\LMU.exe");
  EXPECT_EQ(find(), at("C:\\Program Files\\Steam\\steamapps\\common\\LE MANS ULTIMATE"));
}

TEST_F(FindGameFolderTest, MatchesAnUninstallEntryByNameAndExecutable) {
  // A Steam entry that points nowhere skips the fallback folders, which would hold the game too.
  registry_.set_string(RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath",
                       "C:\\Gone");
  touch("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Le Mans Ultimate\\LMU.exe");
  // "Other" does not match by name. "Quoted" matches, but its location, kept with its quotes, is
  // not verified. The trademarked Steam entry matches and its folder holds LMU.exe, so it is
  // taken.
  registry_.set_string(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\Other", "DisplayName",
                       "Other");
  registry_.set_string(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\Quoted", "DisplayName",
                       "Le Mans Ultimate");
  registry_.set_string(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\Quoted", "InstallLocation",
                       "\"E:\\LMU\"");
  registry_.set_string(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\Steam App 2399420",
                       "DisplayName", "Le Mans\u2122 Ultimate");
  registry_.set_string(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\Steam App 2399420",
                       "InstallLocation", "E:\\Racing\\LMU");
  touch("E:\\Racing\\LMU\\LMU.exe");
  EXPECT_EQ(find(), at("E:\\Racing\\LMU"));
  // Each candidate location is logged in order with whether it was verified, then a "Reg:" line
  // names the folder taken.
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"Path: \"E:\\LMU\", is_verifyied: false)",
                                      "Path: E:\\Racing\\LMU, is_verifyied: true)", "Reg: E:\\Racing\\LMU"}));
}

// A game two levels below C:\Games is expected to be missed, and one a single level below E:\Games
// to be found. With no registry entries nothing is logged.
TEST_F(FindGameFolderTest, CommonFoldersAreScannedOneLevelDeep) {
  touch("C:\\Games\\Racing\\Le Mans Ultimate\\LMU.exe");
  EXPECT_EQ(find(), std::nullopt);
  touch("E:\\Games\\Le Mans Ultimate\\LMU.exe");
  EXPECT_EQ(find(), at("E:\\Games\\Le Mans Ultimate"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FindGameFolderTest, WalksTheDesktopBounded) {
  auto with_desktop = places();
  with_desktop.desktop_folder = root_ / "desktop";
  // The game folder lies five levels below the desktop (a, b, c, d, then the game folder). The
  // default walk depth is expected not to reach it, and a depth of 6 is expected to reach it.
  const auto deep = root_ / "desktop" / "a" / "b" / "c" / "d" / "Le Mans Ultimate";
  std::filesystem::create_directories(deep);
  std::ofstream(deep / "LMU.exe") << "";
  EXPECT_EQ(find_game_folder("Le Mans Ultimate", lmu_executables_, with_desktop), std::nullopt);

  with_desktop.walk_depth = 6;
  EXPECT_EQ(find_game_folder("Le Mans Ultimate", lmu_executables_, with_desktop), deep);
}

// A Desktop whose "link" leads to a folder elsewhere that holds the game. Natively the test makes the
// symbolic link; Wine makes none, so under Wine a native step of the test run made it in
// RT_LINK_FIXTURE, and Wine shows it as a reparse point, as Windows shows a junction.
std::filesystem::path desktop_with_link(const std::filesystem::path& root) {
#ifdef RT_LINK_FIXTURE
  (void)root;
  return std::filesystem::path(RT_LINK_FIXTURE) / "desktop";
#else
  std::filesystem::create_directories(root / "desktop");
  std::filesystem::create_directories(root / "elsewhere" / "Le Mans Ultimate");
  std::ofstream(root / "elsewhere" / "Le Mans Ultimate" / "LMU.exe") << "";
  // The link points at elsewhere, so desktop/link/Le Mans Ultimate/LMU.exe resolves through it.
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "desktop" / "link");
  return root / "desktop";
#endif
}

// Depth 8 is enough to reach the game, and the assertion proves the game can be reached through
// the link. So the expected empty result can only come from the walk not entering the link.
TEST_F(FindGameFolderTest, WalksNeverFollowLinksOrJunctions) {
  auto with_desktop = places();
  with_desktop.desktop_folder = desktop_with_link(root_);
  with_desktop.walk_depth = 8;
  const auto link = *with_desktop.desktop_folder / "link";
  ASSERT_TRUE(std::filesystem::exists(link / "Le Mans Ultimate" / "LMU.exe")) << "the link leads to the game";
  EXPECT_FALSE(platform::is_plain_folder(link));
  EXPECT_EQ(find_game_folder("Le Mans Ultimate", lmu_executables_, with_desktop), std::nullopt);
}

// Text the standard library's path conversions would throw on (MinGW's run-time) only skips its place.
TEST_F(FindGameFolderTest, TextThatIsNotValidUnicodeOnlySkipsItsPlace) {
  // Each case arranges a fresh tree and registry, then expects either one folder or none.
  struct Case {
    const char* what;
    std::function<bool()> arrange;  // false: the system cannot hold the case
    std::optional<std::string_view> found;
  };
  const Case cases[] = {
      {"a libraryfolders.vdf that is not UTF-8 ends the Steam place",
       [this] {
         registry_.set_string(RegistryRoot::LocalMachine, kSteamKey, "InstallPath", "C:\\Steam");
         touch("C:\\Steam\\steamapps\\libraryfolders.vdf",
               "\t\t\"path\"\t\t\"D:\\\\Lib\xff\"\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n");
         touch("D:\\SteamLibrary\\steamapps\\common\\Le Mans Ultimate\\LMU.exe");
         touch("E:\\Games\\Le Mans Ultimate\\LMU.exe");
         return true;
       },
       "E:\\Games\\Le Mans Ultimate"},
      {"a Steam root that is not UTF-8 cannot be read: the default folders stand in",
       [this] {
         registry_.set_string(RegistryRoot::LocalMachine, kSteamKey, "InstallPath",
                              "C:\\St\xff"
                              "eam");
         touch("C:\\Program Files\\Steam\\steamapps\\common\\Le Mans Ultimate\\LMU.exe");
         return true;
       },
       "C:\\Program Files\\Steam\\steamapps\\common\\Le Mans Ultimate"},
      {"an install location that is not UTF-8 skips its entry",
       [this] {
         const std::string key(kUninstall);
         // Entry A matches by name but its location cannot be converted, so entry B's folder is
         // expected.
         registry_.set_string(RegistryRoot::LocalMachine, key + "\\A", "DisplayName", "Le Mans Ultimate");
         registry_.set_string(RegistryRoot::LocalMachine, key + "\\A", "InstallLocation", "E:\\LMU\xff");
         registry_.set_string(RegistryRoot::LocalMachine, key + "\\B", "DisplayName", "Le Mans Ultimate");
         registry_.set_string(RegistryRoot::LocalMachine, key + "\\B", "InstallLocation", "E:\\Racing");
         touch("E:\\Racing\\LMU.exe");
         return true;
       },
       "E:\\Racing"},
      {"a folder name that is not valid Unicode ends the walk and the scan of its folder",
       [this] {
         std::error_code refused;
         // The odd folder on the desktop leads to the game, and the one in Program Files sits
         // where a default folder is scanned. Both are expected to stop their searches, so nothing
         // is found.
         const auto odd = root_ / "desktop" / support::testing::name_not_valid_unicode();
         std::filesystem::create_directories(odd / "Le Mans Ultimate", refused);
         std::filesystem::create_directories(at("C:\\Program Files"));
         std::filesystem::create_directory(
             at("C:\\Program Files") / support::testing::name_not_valid_unicode(), refused);
         std::ofstream(odd / "Le Mans Ultimate" / "LMU.exe") << "";
         // If the file system refused either odd name, the case cannot be arranged and is skipped.
         return !refused;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty root and a new registry, so earlier cases leave nothing
    // behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    registry_ = platform::MemoryRegistry{};
    if (!c.arrange()) {
      continue;  // Wine creates no name with an unpaired surrogate
    }
    auto with_desktop = places();
    with_desktop.desktop_folder = root_ / "desktop";
    const auto found = find_game_folder("Le Mans Ultimate", lmu_executables_, with_desktop);
    EXPECT_EQ(found, c.found ? std::optional(at(*c.found)) : std::nullopt) << c.what;
  }
}

TEST_F(FindGameFolderTest, NothingAnywhereGivesNothing) {
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace rigtremor_plugins
