// Loads tarvik_plugin.dll the way the game does: the five exports, then the plug-in object driven only
// through its virtual table by slot number with the Microsoft x64 convention. A second process
// (lmu_plugin_reader.exe) reads the published buffers with the application's reader and writes a
// hardware-control request back.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lmu_plugin/game_records.hpp"

namespace {

namespace game = lmu_plugin::game;

// Calls slot `slot` of the object's virtual table.
template <class R, class... Args>
R call(void* object, int slot, Args... args) {
  auto** table = *static_cast<void***>(object);
  return reinterpret_cast<R (*)(void*, Args...)>(table[slot])(object, args...);
}

class PluginDll {
 public:
  PluginDll() : module_(LoadLibraryA("tarvik_plugin.dll")) {}
  ~PluginDll() {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }
  template <class F>
  F* get(const char* name) {
    return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  // A plug-in object as the game makes one, and its end.
  void* create() { return get<void*()>("CreatePluginObject")(); }
  void destroy(void* object) { get<void(void*)>("DestroyPluginObject")(object); }
  HMODULE module_;
};

game::CustomVariable variable(const char* caption, std::int32_t value) {
  game::CustomVariable v{};
  std::strncpy(v.caption.data(), caption, v.caption.size() - 1);
  v.current_setting = value;
  return v;
}

// Runs the reader process with `arguments` and returns its exit code (or -1).
int run_reader(const std::string& arguments) {
  std::string command = "lmu_plugin_reader.exe " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

game::TelemetryRecord car(std::int32_t id, double elapsed) {
  game::TelemetryRecord v{};
  v.id = id;
  v.elapsed_time = elapsed;
  v.gear = 3;
  v.engine_rpm = 5'000.0 + id;
  v.local_velocity = {0.0, 0.0, -30.0};
  return v;
}

TEST(PluginDll, TheGameDrivesThePluginThroughItsExportsAndVirtualTable) {
  PluginDll dll;
  ASSERT_NE(dll.module_, nullptr) << "LoadLibrary: " << GetLastError();
  auto* name = dll.get<const char*()>("GetPluginName");
  auto* type = dll.get<int()>("GetPluginType");
  auto* version = dll.get<int()>("GetPluginVersion");
  auto* create = dll.get<void*()>("CreatePluginObject");
  auto* destroy = dll.get<void(void*)>("DestroyPluginObject");
  ASSERT_TRUE(name && type && version && create && destroy);
  EXPECT_STREQ(name(), "tarvikSharedMemLMU - v1.0");
  EXPECT_EQ(type(), 3);
  EXPECT_EQ(version(), 7);

  void* plugin = create();
  ASSERT_NE(plugin, nullptr);
  // The custom variables the game lists and passes back (slots 41 to 43).
  game::CustomVariable listed{};
  ASSERT_TRUE((call<bool, std::int32_t, game::CustomVariable*>(plugin, 41, 6, &listed)));
  EXPECT_STREQ(listed.caption.data(), "EnableHWControlInput");
  EXPECT_EQ(listed.current_setting, 1);
  EXPECT_FALSE((call<bool, std::int32_t, game::CustomVariable*>(plugin, 41, 10, &listed)));
  game::CustomSetting setting{};
  ASSERT_TRUE((call<bool, game::CustomVariable*, std::int32_t, game::CustomSetting*>(plugin, 43, &listed, 0,
                                                                                     &setting)));
  EXPECT_STREQ(setting.name.data(), "False");
  for (auto v : {variable("DebugOutputLevel", 255), variable("DebugOutputSource", 32'767),
                 variable("UnsubscribedBuffersMask", 0), variable("EnableHWControlInput", 1)}) {
    call<void, game::CustomVariable*>(plugin, 42, &v);
  }

  call<void, std::int32_t>(plugin, 1, 1'150);  // Startup
  call<void, std::int32_t>(plugin, 39, 1);     // ThreadStarted: simulation
  call<void>(plugin, 5);                       // StartSession
  call<void>(plugin, 7);                       // enter realtime
  EXPECT_TRUE(call<bool>(plugin, 9));
  EXPECT_EQ(call<std::int32_t>(plugin, 11), 2);
  EXPECT_TRUE(call<bool>(plugin, 13));
  EXPECT_EQ(call<std::intptr_t>(plugin, 15), 0);
  EXPECT_EQ(call<std::intptr_t>(plugin, 36), 0);

  std::array<game::VehicleScoringRecord, 2> vehicles{};
  vehicles[0].id = 3;
  vehicles[1].id = 7;
  vehicles[1].is_player = 1;
  game::ScoringRecord scoring{};
  scoring.vehicle_count = 2;
  scoring.game_phase = 5;
  const auto* array = vehicles.data();
  // The vehicle array pointer at record offset 540; the results text pointer at 96 stays null.
  std::memcpy(scoring.rest.data() + (game::kScoringVehiclesPointer - offsetof(game::ScoringRecord, rest)),
              &array, sizeof array);
  call<void, const game::ScoringRecord*>(plugin, 10, &scoring);  // UpdateScoring
  for (const std::int32_t id : {3, 7}) {
    const auto v = car(id, 12.0);
    call<void, const game::TelemetryRecord*>(plugin, 12, &v);  // UpdateTelemetry
  }
  double force = 0.5;
  EXPECT_FALSE((call<bool, double*>(plugin, 21, &force)));

  // Another process reads what was published and sends a request back.
  ASSERT_EQ(run_reader("check-and-request"), 0);

  for (const std::int32_t id : {3, 7}) {
    const auto v = car(id, 12.02);
    call<void, const game::TelemetryRecord*>(plugin, 12, &v);  // the chain close reads the request
  }
  EXPECT_TRUE(call<bool>(plugin, 16));  // hardware inputs pending
  double value = 0;
  EXPECT_TRUE((call<bool, const char*, double*>(plugin, 20, "HORN", &value)));
  EXPECT_EQ(value, 1.0);
  EXPECT_FALSE(call<bool>(plugin, 16));

  call<void>(plugin, 8);  // exit realtime
  call<void>(plugin, 6);  // EndSession
  call<void>(plugin, 2);  // Shutdown
  EXPECT_EQ(run_reader("gone"), 0) << "every buffer is released at shut-down";
  destroy(plugin);

  // The game's own delete goes through slot 0 with flag 1.
  void* second = create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ((call<void*, unsigned int>(second, 0, 1U)), second);

  std::ifstream log("UserData\\Log\\LMU_tarvik_DebugOutput.txt");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Files mapped successfully."), std::string::npos);
  EXPECT_NE(text.find("CheckHWControl input applied:  'Horn'  1.0"), std::string::npos);
  EXPECT_NE(text.find("Shutting down"), std::string::npos) << "flushed at shut-down";
}

// The game's working folder is where the log goes; its name may hold characters outside the ANSI code
// page (a user's folder in another script).
TEST(PluginDll, TheLogGoesIntoAGameFolderNamedOutsideTheAnsiCodePage) {
  namespace fs = std::filesystem;
  auto folder = fs::temp_directory_path() / fs::path(u8"LMU Spiele ü 日本 ");
  folder += std::to_wstring(GetCurrentProcessId());
  fs::create_directories(folder);
  const auto previous = fs::current_path();
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  {
    PluginDll dll;
    ASSERT_NE(dll.module_, nullptr) << "LoadLibrary: " << GetLastError();
    void* plugin = dll.get<void*()>("CreatePluginObject")();
    auto level = variable("DebugOutputLevel", 2);
    call<void, game::CustomVariable*>(plugin, 42, &level);
    call<void, std::int32_t>(plugin, 1, 1'150);  // Startup
    call<void>(plugin, 2);                       // Shutdown
    dll.get<void(void*)>("DestroyPluginObject")(plugin);
  }
  SetCurrentDirectoryW(previous.c_str());
  std::ifstream log(folder / "UserData" / "Log" / "LMU_tarvik_DebugOutput.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  log.close();
  EXPECT_NE(text.find("Shutting down"), std::string::npos) << "no log under the game's folder";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A fresh working folder for the game, left again at the end.
class GameFolder {
 public:
  explicit GameFolder(const char* name) {
    folder_ = std::filesystem::temp_directory_path() / (name + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    previous_ = std::filesystem::current_path();
    SetCurrentDirectoryW(folder_.c_str());
  }
  ~GameFolder() {
    SetCurrentDirectoryW(previous_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string log() const {
    std::ifstream in(folder_ / "UserData" / "Log" / "LMU_tarvik_DebugOutput.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

// The game may pass the custom variables to one plug-in object and run another.
TEST(PluginDll, SettingsPassedToOneObjectHoldForAnotherOfTheProcess) {
  GameFolder folder("lmu shared settings ");
  {
    PluginDll dll;
    ASSERT_NE(dll.module_, nullptr) << "LoadLibrary: " << GetLastError();
    void* listed = dll.create();
    void* run = dll.create();
    for (auto v : {variable("DebugOutputLevel", 2), variable("UnsubscribedBuffersMask", 255)}) {
      call<void, game::CustomVariable*>(listed, 42, &v);
    }
    call<void, std::int32_t>(run, 1, 1'150);  // Startup
    EXPECT_FALSE(call<bool>(run, 9)) << "Scoring unsubscribed by the mask passed to the other object";
    EXPECT_EQ(call<std::int32_t>(run, 11), 0);
    call<void>(run, 2);  // Shutdown
    dll.destroy(run);
    dll.destroy(listed);
  }
  const auto text = folder.log();
  EXPECT_NE(text.find("UnsubscribedBuffersMask: 255"), std::string::npos) << text;
}

// The objects of a process write one log. A level passed to one of them deletes the log while the
// other holds it open: the one stream is closed first (Windows deletes no file another stream holds
// open), and the other's next line begins the new file.
TEST(PluginDll, TheObjectsOfTheProcessWriteOneLog) {
  GameFolder folder("lmu one log ");
  {
    PluginDll dll;
    ASSERT_NE(dll.module_, nullptr) << "LoadLibrary: " << GetLastError();
    void* run = dll.create();
    void* other = dll.create();
    auto level = variable("DebugOutputLevel", 2);
    call<void, game::CustomVariable*>(run, 42, &level);
    call<void, std::int32_t>(run, 1, 1'150);  // Startup: the log is open
    ASSERT_NE(folder.log().find("Configuration:"), std::string::npos) << "flushed at its first line";
    call<void, game::CustomVariable*>(other, 42, &level);
    EXPECT_EQ(folder.log(), "") << "deleted";
    call<void>(run, 2);  // Shutdown
    dll.destroy(other);
    dll.destroy(run);
  }
  const auto text = folder.log();
  EXPECT_EQ(text.find("Configuration:"), std::string::npos) << text;
  EXPECT_NE(text.find("Shutting down"), std::string::npos) << text;
}

// At the error level alone the failure line is the first line and opens the log file, which changes
// the thread's last error: the trace still names the error of the failed call.
TEST(PluginDll, TheWindowsErrorTraceAtTheErrorLevelNamesTheFailedCallsError) {
  GameFolder folder("lmu error trace ");
  // Another kind of object holds the Telemetry mapping's name: CreateFileMappingA fails.
  HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "$LMU_tarvik_Telemetry$");
  ASSERT_NE(squatter, nullptr);
  {
    PluginDll dll;
    ASSERT_NE(dll.module_, nullptr) << "LoadLibrary: " << GetLastError();
    void* plugin = dll.get<void*()>("CreatePluginObject")();
    auto level = variable("DebugOutputLevel", 1);
    call<void, game::CustomVariable*>(plugin, 42, &level);
    call<void, std::int32_t>(plugin, 1, 1'150);  // Startup: fails at the first buffer
    call<void>(plugin, 2);
    dll.get<void(void*)>("DestroyPluginObject")(plugin);
  }
  CloseHandle(squatter);
  const auto text = folder.log();
  const auto failed = text.find("ERROR: Failed to create file mapping for file: '$LMU_tarvik_Telemetry$'\n");
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: Win32 error code: " + std::to_string(ERROR_INVALID_HANDLE) + "\n", failed),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR: Win32 error description: ", failed), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: Failed to initialize Telemetry mapping"), std::string::npos) << text;
}

// Run as lmu_plugin_host_Dedicated.exe: the host is a dedicated server. With global mapping on, every
// buffer is in the global namespace with the process id, readable by everyone and writable only by
// SYSTEM, administrators and the creating user.
TEST(PluginDll, ADedicatedServerMapsGloballyWithItsProcessIdAndLetsOthersOnlyRead) {
  std::array<char, MAX_PATH> path{};
  GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (std::string_view(path.data()).find("Dedicated.exe") == std::string_view::npos) {
    GTEST_SKIP() << "only as a dedicated server";
  }
  PluginDll dll;
  ASSERT_NE(dll.module_, nullptr);
  void* plugin = dll.get<void*()>("CreatePluginObject")();
  auto global = variable("DedicatedServerMapGlobally", 1);
  call<void, game::CustomVariable*>(plugin, 42, &global);
  call<void, std::int32_t>(plugin, 1, 1'150);

  const auto pid = std::to_string(GetCurrentProcessId());
  for (const char* word : {"Telemetry", "HWControl"}) {
    const std::string name = std::string("Global\\$LMU_tarvik_") + word + "$" + pid;
    HANDLE handle = OpenFileMappingA(FILE_MAP_READ | READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(handle, nullptr) << name;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    char* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::string sddl = text;
    LocalFree(text);
    LocalFree(descriptor);
    CloseHandle(handle);
    EXPECT_EQ(sddl.rfind("D:P", 0), 0U) << sddl;
    EXPECT_NE(sddl.find(";;;SY)"), std::string::npos) << sddl;
    EXPECT_NE(sddl.find(";;;BA)"), std::string::npos) << sddl;
    EXPECT_NE(sddl.find(";;;S-1-5-"), std::string::npos) << "the creating user: " << sddl;
    const auto everyone = sddl.find(";;;WD)");
    ASSERT_NE(everyone, std::string::npos) << sddl;
    const auto ace = sddl.rfind("(A;", everyone);
    const auto rights = sddl.substr(ace, everyone - ace);
    EXPECT_EQ(rights.find("GA"), std::string::npos) << "everyone may only read: " << sddl;
    EXPECT_EQ(rights.find("GW"), std::string::npos) << sddl;
  }
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "$LMU_tarvik_Telemetry$"), nullptr) << "no plain name";
  call<void>(plugin, 2);
  dll.get<void(void*)>("DestroyPluginObject")(plugin);
}

}  // namespace
