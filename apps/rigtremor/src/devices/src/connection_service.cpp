/*
 * Watches for the board on a background thread and reports each change in its presence. The
 * constructor fills in a default transport, clock and HTTP client where none were given, then
 * starts the thread at once. Each pass sleeps one interval, checks whether the board enumerates
 * and emits the is-connected event. Only a change of presence does more: on a connect the board is
 * opened, read and closed, the connection is reported and a history entry is stored; on a
 * disconnect a report is sent with the credential kept from that connect. stop(), also run by the
 * destructor, asks the thread to stop and joins it.
 */
#include "devices/connection_service.hpp"

#include <condition_variable>
#include <mutex>

#include "board/reports.hpp"
#include "devices/board_records.hpp"
#include "server_models/client.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace devices {
namespace {

// The logger is created on the first call and the same instance is returned afterwards.
std::shared_ptr<spdlog::logger> log() {
  static const auto logger = support::logger("app_lib::board_state");
  return logger;
}

}  // namespace

BoardConnectionService::BoardConnectionService(Dependencies dependencies, Options options)
    : dependencies_(std::move(dependencies)), options_(std::move(options)) {
  if (dependencies_.transport == nullptr) {
    dependencies_.transport = &board::default_transport();
  }
  if (dependencies_.clock == nullptr) {
    dependencies_.clock = &support::system_clock();
  }
  if (!dependencies_.http) {
    dependencies_.http = server_models::make_http_client();
  }
  // The thread starts only after the defaults above are filled in, so run() never sees a null
  // transport, clock or HTTP client.
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

BoardConnectionService::~BoardConnectionService() {
  stop();
}

// After the first join the thread is no longer joinable, so a later call, such as the one in the
// destructor, does nothing.
void BoardConnectionService::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void BoardConnectionService::run(std::stop_token stop) {
  support::set_current_thread_name("rt-board-svc");
  log()->debug("Chair connection background service starting");
  // The first check comes only after a full interval. The loop goes on only while sleep_for
  // returns true, and that call gets the stop token.
  while (dependencies_.clock->sleep_for(options_.interval, stop)) {
    const bool present = detect();
    log()->debug("Emit chair is_connected: {}", present ? "true" : "false");
    // The event goes out on every pass, whether or not presence changed, and a failed emit is only
    // logged.
    if (auto sent = dependencies_.events->emit(kIsConnectedEvent, present); !sent) {
      log()->debug("{}", sent.error().message);
    }
    // attached_ only becomes true once the board has been opened, so a board that is present but
    // could not be opened is tried again on the next pass.
    if (present == attached_) {
      continue;
    }
    if (present) {
      on_connect(stop);
    } else {
      attached_ = false;
      on_disconnect(stop);
    }
  }
}

// Presence means the board enumerates by vendor and product id. A failed transport init, a failed
// enumeration or an empty list all count as absent, and nothing is opened here.
bool BoardConnectionService::detect() {
  auto& transport = *dependencies_.transport;
  if (!transport.init()) {
    return false;
  }
  const auto descriptor = board::board_descriptor();
  const auto devices = transport.enumerate(descriptor.vendor_id, descriptor.product_id);
  return devices && !devices->empty();
}

void BoardConnectionService::on_connect(std::stop_token stop) {
  std::string key;
  std::string credential;
  std::optional<board::FirmwareInfo> versions;
  BoardMetadata metadata;
  {
    // Held open only while it is read: the report and the store do not need it.
    auto device =
        board::open_board(board::board_descriptor(), *dependencies_.transport, *dependencies_.clock);
    if (!device) {
      // Not counted as attached: the next pass opens it again.
      credential_.reset();
      log()->debug("open board: {}", device.error().display_text());
      return;
    }
    // Set as soon as the board opens, even if the reads below fail. A failed read leaves its field
    // empty instead of stopping the connect.
    attached_ = true;
    key = board::board_key_hex(*device);
    // The bearer token for both reports comes from the board's key and uid.
    credential = server_models::request_credential(key, board::board_uid_hex(*device));
    if (auto read = board::read_firmware_versions(*device)) {
      versions = *read;
    }
    metadata.board_logs = read_board_logs(*device);
    if (auto configs = board::read_pipeline_configs(*device)) {
      metadata.board_configs = std::move(*configs);
    }
    if (device->board_type() == board::BoardType::XQT1) {
      metadata.statistics = read_board_statistics(*device);
    }
  }
  const auto connected_at = dependencies_.clock->system_now();

  // Unread versions are sent as the JSON text null.
  const std::string versions_text = versions ? to_json(*versions).dump() : std::string("null");
  server_models::ServerClient client(options_.backend, dependencies_.http);
  client.set_token(credential);
  // A failed report is only logged. The history entry below is still written and the credential is
  // still kept.
  if (auto reply = client.post_connection_log(server_models::ConnectionStatus::Connect, versions_text,
                                              options_.software_version, to_json(metadata).dump(), stop);
      !reply) {
    log()->warn("Board connection report failed: {}", reply.error().display_text());
  }

  if (auto store = dependencies_.open_history(); !store) {
    log()->warn("error in Store device connection history");
  } else {
    (*store)->set(key, connection_history_entry(connected_at, metadata, options_.software_version, versions));
    // The result of save is discarded.
    static_cast<void>((*store)->save());
  }
  // Kept only at the end, so a later disconnect has a token to report with.
  credential_ = std::move(credential);
}

void BoardConnectionService::on_disconnect(std::stop_token stop) {
  // With no credential, because the open failed or a disconnect was already reported, nothing is
  // sent.
  if (!credential_) {
    return;
  }
  server_models::ServerClient client(options_.backend, dependencies_.http);
  // The credential is moved out and cleared, so each connect gets at most one disconnect report.
  client.set_token(std::move(*credential_));
  credential_.reset();
  if (auto reply = client.post_connection_log(server_models::ConnectionStatus::Disconnect, std::nullopt,
                                              options_.software_version, std::nullopt, stop);
      !reply) {
    log()->warn("Board disconnection report failed: {}", reply.error().display_text());
  }
}

support::Result<std::shared_ptr<shell::KvStore>, shell::StoreError> connection_history_store(
    shell::App& app) {
  return app.stores().open(kConnectionHistoryFile);
}

std::unique_ptr<BoardConnectionService> start_board_connection_service(shell::App& app,
                                                                       board::HidTransport* transport) {
  BoardConnectionService::Dependencies dependencies;
  dependencies.events = &app.events();
  // Captures the app by reference, so the app must outlive the service.
  dependencies.open_history = [&app] { return connection_history_store(app); };
  // A null transport falls back to the default one in the constructor.
  dependencies.transport = transport;
  dependencies.clock = &app.clock();
  BoardConnectionService::Options options;
  options.software_version = app.context().package.version.to_string();
  options.backend = server_models::BackendSettings::from_environment();
  return std::make_unique<BoardConnectionService>(std::move(dependencies), std::move(options));
}

void run_board_connection_service(shell::App& app, std::stop_token stop, board::HidTransport* transport) {
  auto service = start_board_connection_service(app, transport);
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  // The predicate is always false, so the wait ends only when a stop is requested. The service is
  // then destroyed, which stops and joins its own thread.
  stopped.wait(lock, stop, [] { return false; });
}

}  // namespace devices
