#include "rigtremor_plugins/game_finder.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace rigtremor_plugins {
namespace {

using platform::RegistryRoot;
using testing::DriveRootTest;

constexpr std::string_view kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_game_name(c.in), c.out) << c.in;
  }
}

TEST(GameNamesMatch, IgnoresCaseEditionsAndTrademarks) {
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "LE MANS ULTIMATE"));
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "Le Mans\u2122 Ultimate"));
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "Deluxe Edition"));  // normalises to nothing
  EXPECT_TRUE(game_names_match("Le Mans Ultimate", "Le Mans"));
  EXPECT_FALSE(game_names_match("Le Mans Ultimate", "Assetto Corsa"));
}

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
  std::optional<std::filesystem::path> find() const {
    return find_game_folder("Le Mans Ultimate", lmu_executables_, places());
  }
};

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

TEST_F(FindGameFolderTest, FallsBackToTheDefaultSteamFolderWithoutARegistryEntry) {
  touch("C:\\Program Files\\Steam\\steamapps\\common\\LE MANS ULTIMATE\\LMU.exe");
  EXPECT_EQ(find(), at("C:\\Program Files\\Steam\\steamapps\\common\\LE MANS ULTIMATE"));
}

TEST_F(FindGameFolderTest, MatchesAnUninstallEntryByNameAndExecutable) {
  // A Steam entry that points nowhere skips the fallback folders, which would hold the game too.
  registry_.set_string(RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath",
                       "C:\\Gone");
  touch("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Le Mans Ultimate\\LMU.exe");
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
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"Path: \"E:\\LMU\", is_verifyied: false)",
                                      "Path: E:\\Racing\\LMU, is_verifyied: true)", "Reg: E:\\Racing\\LMU"}));
}

TEST_F(FindGameFolderTest, CommonFoldersAreScannedOneLevelDeep) {
  touch("C:\\Games\\Racing\\Le Mans Ultimate\\LMU.exe");
  EXPECT_EQ(find(), std::nullopt);
  touch("E:\\Games\\Le Mans Ultimate\\LMU.exe");
  EXPECT_EQ(find(), at("E:\\Games\\Le Mans Ultimate"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FindGameFolderTest, WalksTheDesktopBoundedAndWithoutFollowingLinks) {
  auto with_desktop = places();
  with_desktop.desktop_folder = root_ / "desktop";
  const auto deep = root_ / "desktop" / "a" / "b" / "c" / "d" / "Le Mans Ultimate";
  std::filesystem::create_directories(deep);
  touch("C:\\Elsewhere\\Le Mans Ultimate\\LMU.exe");
  // Where links cannot be made (Wine; Windows without the privilege) the walk is checked without one.
  std::error_code no_links;
  std::filesystem::create_directory_symlink(at("C:\\Elsewhere"), root_ / "desktop" / "link", no_links);
  std::ofstream(deep / "LMU.exe") << "";
  EXPECT_EQ(find_game_folder("Le Mans Ultimate", lmu_executables_, with_desktop), std::nullopt);

  with_desktop.walk_depth = 6;
  EXPECT_EQ(find_game_folder("Le Mans Ultimate", lmu_executables_, with_desktop), deep);
}

TEST_F(FindGameFolderTest, NothingAnywhereGivesNothing) {
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace rigtremor_plugins
