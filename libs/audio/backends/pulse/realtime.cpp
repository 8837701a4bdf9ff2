/*
 * Gives the calling audio thread real-time round-robin scheduling: first by setting its policy
 * directly, and when that is refused, by asking the RealtimeKit service over a private system-bus
 * connection. The priority is capped by RLIMIT_RTPRIO when that limit is finite and positive. The
 * RealtimeKit path first lowers RLIMIT_RTTIME so that the service accepts the thread. Only the
 * first outcome in the process is logged, through a static atomic flag that all threads share.
 */
#include "realtime.hpp"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "support/log.hpp"

namespace audio::pulse {
namespace {

// Low among real-time priorities: above every normal thread, below the sound server's own.
constexpr int kPriority = 5;
// RealtimeKit refuses threads of processes without a CPU-time limit for real-time threads; a
// runaway real-time thread then gets SIGXCPU instead of freezing the machine.
constexpr rlim_t kRealtimeCpuMicros = 200'000;

// Frees a libdbus object when the scope ends.
template <class T, void (*Free)(T*)>
struct DbusRef {
  T* ptr = nullptr;
  ~DbusRef() {
    if (ptr != nullptr) {
      Free(ptr);
    }
  }
};

// A private connection is closed before its last reference is released, the order libdbus expects
// for a connection it does not share.
void close_connection(DBusConnection* bus) {
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

// Copies the message before dbus_error_free releases it; an error with no message gives a fixed
// text.
std::string take_error(DBusError& error) {
  std::string text = error.message != nullptr ? error.message : "unknown D-Bus error";
  dbus_error_free(&error);
  return text;
}

// "" on success, else why not.
std::string through_realtimekit(pid_t thread, int priority) {
  rlimit limit{};
  // The limit is only tightened, never raised. An infinite hard limit or one above 200 000 µs
  // becomes 200 000 for both soft and hard. A lower existing limit is kept. A failing getrlimit
  // skips the step.
  if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
      (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeCpuMicros)) {
    limit.rlim_cur = limit.rlim_max = kRealtimeCpuMicros;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
      return std::string("cannot limit RLIMIT_RTTIME: ") + std::strerror(errno);
    }
  }
  DBusError error;
  dbus_error_init(&error);
  // A private connection keeps this call apart from any shared system-bus connection elsewhere in
  // the process, and is closed on every return.
  DbusRef<DBusConnection, close_connection> bus{dbus_bus_get_private(DBUS_BUS_SYSTEM, &error)};
  if (bus.ptr == nullptr) {
    return "no system bus (" + take_error(error) + ")";
  }
  // Bus connections otherwise call exit on disconnect, which would end the whole process.
  dbus_connection_set_exit_on_disconnect(bus.ptr, FALSE);
  DbusRef<DBusMessage, dbus_message_unref> call{
      dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                   "org.freedesktop.RealtimeKit1", "MakeThreadRealtime")};
  if (call.ptr == nullptr) {
    return "out of memory";
  }
  dbus_uint64_t id = static_cast<dbus_uint64_t>(thread);
  dbus_uint32_t wanted = static_cast<dbus_uint32_t>(priority);
  if (!dbus_message_append_args(call.ptr, DBUS_TYPE_UINT64, &id, DBUS_TYPE_UINT32, &wanted,
                                DBUS_TYPE_INVALID)) {
    return "out of memory";
  }
  DbusRef<DBusMessage, dbus_message_unref> reply{
      dbus_connection_send_with_reply_and_block(bus.ptr, call.ptr, 1000, &error)};
  if (reply.ptr == nullptr) {
    return "RealtimeKit refused (" + take_error(error) + ")";
  }
  return {};
}

}  // namespace

void make_current_thread_realtime() {
  // Static, so every thread calling this shares one flag; exchange lets exactly one caller log,
  // even when several race.
  static std::atomic<bool> logged{false};
  const auto report = [](const std::string& text) {
    if (!logged.exchange(true)) {
      support::logger("audio::pulse")->debug("{}", text);
    }
  };
  int priority = kPriority;
  rlimit limit{};
  // Example: rlim_cur 3 lowers the priority to 3. A limit of 0 or an infinite limit keeps 5, and
  // the direct attempt then depends on the process's privileges.
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0) {
    priority = std::min<int>(priority, static_cast<int>(limit.rlim_cur));
  }
  sched_param param{};
  param.sched_priority = priority;
  // Without an RLIMIT_RTPRIO allowance this still succeeds for a process with CAP_SYS_NICE.
  const int direct = pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param);
  if (direct == 0) {
    report("audio thread: real-time scheduling SCHED_RR priority " + std::to_string(priority));
    return;
  }
  // RealtimeKit names the thread by its kernel thread id, not by pthread_t.
  const auto thread = static_cast<pid_t>(syscall(SYS_gettid));
  const std::string refused = through_realtimekit(thread, priority);
  if (refused.empty()) {
    report("audio thread: real-time scheduling through RealtimeKit, priority " + std::to_string(priority));
    return;
  }
  // Both reasons are kept: the direct call's error code as text, then RealtimeKit's.
  report("audio thread: no real-time scheduling (" + std::string(std::strerror(direct)) + "; " + refused +
         "); it runs at normal priority");
}

}  // namespace audio::pulse
