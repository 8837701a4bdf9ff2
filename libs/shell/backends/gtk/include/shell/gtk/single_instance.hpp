#pragma once
// One running copy per user: the first start holds a lock file and listens on a Unix socket in the
// user's private runtime folder; a later start finds the lock taken and hands its arguments and
// working folder to the first copy over the socket. Both ends check the other's user: the running
// copy serves only connections of its user, and a later start sends only to a socket whose listener
// runs as its user.
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

namespace shell::gtk {

// platform::private_runtime_folder: $XDG_RUNTIME_DIR only when it is this user's with mode 0700, else
// a private folder "<temp>/<user id>-runtime" (created with mode 0700).
support::Result<std::filesystem::path, std::string> runtime_folder();

class SingleInstance {
 public:
  // Called on the listener's thread for every later start.
  using Handler =
      std::function<void(const std::vector<std::string>& arguments, const std::filesystem::path& cwd)>;

  // Becomes the running copy named `name` in `folder`, or gives null when another copy holds it.
  static support::Result<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::filesystem::path& folder, const std::string& name);
  // Hands `arguments` and `cwd` to the running copy and waits for its acknowledgement (it retries
  // while the first copy is still starting, up to `timeout`).
  static support::Result<void, std::string> notify(
      const std::filesystem::path& folder, const std::string& name, const std::vector<std::string>& arguments,
      const std::filesystem::path& cwd, std::chrono::milliseconds timeout = std::chrono::seconds{10});

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();  // stops listening, removes the socket and releases the lock

  // Starts serving later starts with `handler`.
  void listen(Handler handler);

 private:
  SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path);
  void serve(const std::stop_token& stop);

  int lock_fd_;
  int socket_fd_;
  std::filesystem::path socket_path_;
  Handler handler_;
  std::jthread thread_;
};

}  // namespace shell::gtk
