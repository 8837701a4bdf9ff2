// open_folder against a file manager on a private session bus: the item goes to FileManager1's
// ShowItems as a file URI, and nothing is started.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "platform/testing/child_process.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Both methods take an array of strings and a second string, which on_call reads as "(as&s)", so a
// ShowFolders call would be recorded the same way as ShowItems.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// org.freedesktop.FileManager1 on the bus at `address`, served from a thread of its own, recording
// "<method> <uri>" per call.
class FakeFileManager {
 public:
  // Blocks until serve() reports readiness or 10 s pass; on a timeout ready_ is still false and
  // serving() returns false, so callers check serving() before use.
  explicit FakeFileManager(std::string address)
      : address_(std::move(address)), context_(g_main_context_new()) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait_for(lock, 10s, [this] { return ready_; });
  }
  // stopping_ is set before the wake-up so the loop in serve() sees it as soon as its blocking
  // iteration returns; the thread is joined before the context is released because serve() still
  // pops it as thread default.
  ~FakeFileManager() {
    stopping_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  [[nodiscard]] bool serving() {
    std::lock_guard lock(mutex_);
    return serving_;
  }
  // Why it does not serve.
  [[nodiscard]] std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  [[nodiscard]] std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Records one entry per URI in the array, so a call carrying two URIs gives two entries; the
  // startup string is ignored. "&s" borrows strings from the variant, so each is copied into a
  // std::string before the iterator is freed, and the reply carries no value.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    auto* manager = static_cast<FakeFileManager*>(self);
    while (g_variant_iter_next(uris, "&s", &uri)) {
      std::lock_guard lock(manager->mutex_);
      manager->calls_.push_back(std::string(method) + " " + uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Runs on the server thread. Pushing context_ as thread default makes the connection dispatch
  // incoming calls to it, so on_call runs only inside the loop below. ok needs both the object
  // registration and the RequestName call to succeed.
  void serve() {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool ok = false;
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      ok = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                             &vtable, this, nullptr, nullptr) != 0;
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
      // Only the call's success counts here; the code in the RequestName reply is unreferenced and
      // not inspected.
      ok = ok && owned != nullptr;
      if (owned != nullptr) {
        g_variant_unref(owned);
      }
      g_dbus_node_info_unref(node);
    }
    {
      std::lock_guard lock(mutex_);
      serving_ = ok;
      // error holds a message only from the connect or RequestName step; registration reports no
      // GError, so a failure there alone leaves error_ empty.
      error_ = error != nullptr ? error->message : "";
      ready_ = true;
    }
    if (error != nullptr) {
      g_error_free(error);
    }
    ready_cv_.notify_all();
    // A wake-up that comes before the thread waits is kept, so the flag is seen either way.
    while (ok && !stopping_) {
      // Blocks until an event arrives, then dispatches it, including method calls into on_call.
      g_main_context_iteration(context_, TRUE);
    }
    // When setup failed the loop is skipped and the thread reaches this point right after
    // reporting, so the destructor's join returns at once.
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  const std::string address_;
  GMainContext* const context_;  // the thread's; iterated until stopping_
  // Atomic because the destructor's thread writes it while the server thread reads it without
  // taking mutex_.
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards ready_, serving_, error_, calls_
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool serving_ = false;
  std::string error_;
  std::vector<std::string> calls_;
  std::thread thread_;
};

using RevealDbusTest = testing::AppFixture;

// The test needs a system dbus-daemon and is skipped without one; the private bus's socket and log
// live in the fixture's dir_, so nothing touches the user's session bus.
TEST_F(RevealDbusTest, OpenFolderAsksTheFileManagerOnTheSessionBusToShowTheItem) {
  if (!fs::exists("/usr/bin/dbus-daemon")) {
    GTEST_SKIP() << "no dbus-daemon";
  }
  const auto socket = dir_ / "bus";
  const std::string address = "unix:path=" + socket.string();
  platform::testing::ChildProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--print-address", "--address=" + address},
                                         dir_ / "bus.log");
  ASSERT_TRUE(daemon.started());
  // The daemon prints its address once it accepts connections (its socket file comes a little earlier).
  const auto printed = [&] {
    std::ifstream in(dir_ / "bus.log");
    return std::string(std::istreambuf_iterator<char>(in), {}).find(",guid=") != std::string::npos;
  };
  // Polls every 10 ms for up to 30 s; if the deadline passes the test goes on, and a failed
  // connect then shows through manager.error().
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!printed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The application finds the bus through DBUS_SESSION_BUS_ADDRESS, so it is pointed at the
  // private daemon; the old value is put back after the manager's scope, or the variable is
  // removed if it was unset.
  std::optional<std::string> saved;
  if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    saved = value;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  {
    FakeFileManager manager(address);
    ASSERT_TRUE(manager.serving()) << manager.error();
    const auto folder = dir_ / "docs" / "exports";
    fs::create_directories(folder);
    std::ofstream(folder / "My preset.json") << "{}";
    // The first call names a file, the second a folder; both must succeed with a null result.
    EXPECT_EQ(call("open_folder", json{{"path", (folder / "My preset.json").string()}}), ok(nullptr));
    EXPECT_EQ(call("open_folder", json{{"path", folder.string()}}), ok(nullptr));
    // The space in "My preset.json" is expected percent-escaped as "My%20preset.json" in the
    // recorded URI, and the calls must arrive in the order they were made.
    const auto uri = "file://" + folder.string();
    // A folder too is shown in the folder that holds it, selected.
    EXPECT_EQ(manager.calls(),
              (std::vector<std::string>{"ShowItems " + uri + "/My%20preset.json", "ShowItems " + uri}));
  }
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace app
