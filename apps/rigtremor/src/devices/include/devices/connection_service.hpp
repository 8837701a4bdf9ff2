#pragma once
// The board connection service: every `interval` (2 s) it looks for the board among the HID devices
// and sends the event `is_connected` (payload true/false) on every pass. When the answer turns to
// yes it opens the board, reads its versions, logs, pipelines and (type 6 only) statistics,
// reports "connect" to the backend and stores the board's entry in "connected_boards_history.json"
// under its 16-digit board key; when it turns to no it reports "disconnect" with the credential of
// the board last opened. A board that is listed but cannot be opened is not counted as attached:
// the next pass tries again.
//
// Threads: the service owns one thread ("rt-board-svc"), started by the constructor; stop() and the
// destructor end it and join it. Every wait wakes on stop; a backend request in flight is cancelled.
// Backend failures are logged (warning, never the credential) and otherwise ignored.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "board/transport.hpp"
#include "server_models/http.hpp"
#include "server_models/settings.hpp"
#include "shell/events.hpp"
#include "shell/kv_store.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace shell {
class App;
}

namespace devices {

inline constexpr const char* kConnectionHistoryFile = "connected_boards_history.json";
inline constexpr const char* kIsConnectedEvent = "is_connected";

using HistoryStoreOpener =
    std::function<support::Result<std::shared_ptr<shell::KvStore>, shell::StoreError>()>;

class BoardConnectionService {
 public:
  struct Options {
    std::string software_version;  // "major.minor.patch", sent in every report and stored in the history
    server_models::BackendSettings backend;
    std::chrono::milliseconds interval{2000};
  };
  struct Dependencies {
    shell::EventBus* events = nullptr;                // required
    HistoryStoreOpener open_history;                  // required
    board::HidTransport* transport = nullptr;         // null: hidapi
    support::Clock* clock = nullptr;                  // null: the system clock
    std::shared_ptr<server_models::HttpClient> http;  // null: the platform's HTTP client
  };

  BoardConnectionService(Dependencies dependencies, Options options);
  ~BoardConnectionService();
  BoardConnectionService(const BoardConnectionService&) = delete;
  BoardConnectionService& operator=(const BoardConnectionService&) = delete;

  // Ends the loop and joins it. Idempotent; any thread but the service's own.
  void stop();

 private:
  void run(std::stop_token stop);
  bool detect();
  void on_connect(std::stop_token stop);
  void on_disconnect(std::stop_token stop);

  Dependencies dependencies_;
  Options options_;
  // Touched only by the service thread.
  bool attached_ = false;
  std::optional<std::string> credential_;  // of the board opened at the last connection
  std::jthread thread_;                    // last: stops before the rest goes away
};

// The history store of the application ("connected_boards_history.json" with the shell's 100 ms
// autosave).
support::Result<std::shared_ptr<shell::KvStore>, shell::StoreError> connection_history_store(shell::App& app);

// The service of a running application: its events, stores and clock, the package version as the
// software version, and the backend settings from the environment.
std::unique_ptr<BoardConnectionService> start_board_connection_service(
    shell::App& app, board::HidTransport* transport = nullptr);

// Runs the service of a running application on the caller's behalf until `stop` is requested, then
// stops it (the start-up task's last phase). Blocks the caller.
void run_board_connection_service(shell::App& app, std::stop_token stop,
                                  board::HidTransport* transport = nullptr);

}  // namespace devices
