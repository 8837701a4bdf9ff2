/*
 * Turns standard input lines into command calls and writes answers and events back as JSON lines.
 * A reader thread splits the input into lines; handle_line checks and parses each one and posts a
 * CommandCall to the backend loop, where the application invokes it, and the call's responder
 * writes the answer line from whatever thread replies. An event listener writes event lines and
 * thins out car_state events. Every writer goes through write_line, which serializes output under
 * output_mutex_ and posts an exit once the output fails.
 */
#include "shell/headless/json_lines.hpp"

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/standard_streams.hpp"
#include "support/json_reader.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace shell::headless {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// reply.json is inserted as is and must already be JSON text, while the id is serialized: id 7
// with an ok reply of "true" gives {"id":7,"ok":true}, and an absent id gives null.
std::string answer_line(const nlohmann::json& id, const Reply& reply) {
  return "{\"id\":" + id.dump() + (reply.ok ? ",\"ok\":" : ",\"err\":") + reply.json + "}";
}

}  // namespace

support::Result<std::FILE*, std::string> claim_protocol_output() {
  // A reader that went away must show as a failed write, not kill the process.
  platform::ignore_broken_pipes();
  return platform::take_standard_output();
}

JsonLinesDriver::JsonLinesDriver(App& app, Backend& backend, int input_fd, std::FILE* output,
                                 JsonLinesOptions options)
    : app_(app), backend_(backend), input_fd_(input_fd), output_(output), options_(std::move(options)) {}

JsonLinesDriver::~JsonLinesDriver() {
  // The reader is stopped and joined first, then the subscription is dropped, so no listener call
  // writes to the output once the driver is destroyed.
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
  subscription_.reset();
}

void JsonLinesDriver::start() {
  auto listener = [this](const Event& event) -> support::Result<void, EmitError> {
    if (event.name == "car_state") {
      std::lock_guard lock(output_mutex_);
      // Every car_state is counted, printed or not. With car_state_every 3, counts 0, 3 and 6 are
      // printed, that is the 1st, 4th and 7th events. The lock ends with this block, before
      // write_line takes the same mutex.
      const auto count = car_state_count_++;
      if (options_.car_state_every == 0 || count % options_.car_state_every != 0) {
        return {};
      }
    }
    write_line("{\"event\":" + nlohmann::json(event.name).dump() + ",\"payload\":" + event.payload + "}");
    // The error flag is checked after the write, so the emitter sees a closed output as an
    // EmitError.
    if (std::ferror(output_) != 0) {
      return support::fail(EmitError{"emit event (" + event.name + "): standard output is not writable"});
    }
    return {};
  };
  // Printing no car states is taking none: the stream then does not run for this listener.
  EventBus::Interest interest;
  // Only with 0 is the filter set; otherwise every event reaches the listener.
  if (options_.car_state_every == 0) {
    interest = [](std::string_view name) { return name != "car_state"; };
  }
  subscription_ = app_.events().listen(std::move(listener), std::move(interest));
}

void JsonLinesDriver::read_input() {
  // Only the first call starts the reader; later calls do nothing.
  if (!reader_.joinable()) {
    reader_ = std::jthread([this](std::stop_token stop) {
      support::set_current_thread_name("rt-stdin");
      read_loop(stop);
    });
  }
}

void JsonLinesDriver::write_line(const std::string& line) {
  std::lock_guard lock(output_mutex_);
  // Once the output has failed, lines are dropped silently, so the exit is posted only once.
  if (output_closed_) {
    return;
  }
  std::fwrite(line.data(), 1, line.size(), output_);
  std::fputc('\n', output_);
  if (std::fflush(output_) != 0 || std::ferror(output_) != 0) {
    // Nobody reads the answers any more (`| head -n1`): end the program as after its input.
    output_closed_ = true;
    support::logger("shell::headless")->info("standard output closed: {}", std::strerror(errno));
    // The exit is posted instead of called directly, because write_line runs on any thread and the
    // application exits from the loop.
    backend_.post([this] { app_.exit(0); });
  }
}

void JsonLinesDriver::handle_line(std::string_view line) {
  // A blank line, made only of spaces, tabs or carriage returns, gets no answer.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
    return;
  }
  nlohmann::json id;
  const auto refuse = [&](const std::string& reason) {
    write_line(answer_line(id, Reply{false, nlohmann::json(reason).dump()}));
  };
  // The depth is checked on the raw text before parsing, so the parser never sees deeper input.
  if (!support::json::nesting_within(line)) {
    refuse("request: nested deeper than " + std::to_string(support::json::kMaxNestingDepth) + " levels");
    return;
  }
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    refuse("request: not a JSON object");
    return;
  }
  // Any JSON value is accepted as the id. Refusals before this point answer with a null id, and
  // later ones echo it.
  if (const auto found = request.find("id"); found != request.end()) {
    id = std::move(*found);
  }
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    refuse("request: missing command name (\"cmd\")");
    return;
  }
  // Without "bytes" or "args" the payload is an empty object; when both are present, "bytes" is
  // used.
  Payload payload = nlohmann::json::object();
  if (const auto bytes = request.find("bytes"); bytes != request.end()) {
    Bytes body;
    if (!bytes->is_array()) {
      refuse("request: \"bytes\" must be an array of numbers 0-255");
      return;
    }
    for (const auto& byte : *bytes) {
      // [0,255] is accepted; 256, -1 and 1.5 are refused, since only non-negative integers count
      // as unsigned.
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
        refuse("request: \"bytes\" must be an array of numbers 0-255");
        return;
      }
      body.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    payload = std::move(body);
  } else if (const auto args = request.find("args"); args != request.end()) {
    payload = std::move(*args);
  }

  CommandCall call;
  call.name = cmd->get<std::string>();
  call.payload = std::move(payload);
  call.window = options_.window;
  call.webview = options_.window;
  call.origin = options_.origin;
  // The responder holds its own copy of the id, so the answer is correct whichever thread replies.
  call.responder = Responder(call.name, [this, id](Reply reply) { write_line(answer_line(id, reply)); });
  // The call is held by a shared pointer so the posted job stays copyable, as std::function
  // requires; invoke then moves the call out once.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  backend_.post([this, shared] { app_.invoke(std::move(*shared)); });
}

void JsonLinesDriver::read_loop(std::stop_token stop) {
  std::string pending;
  // Set while the rest of a line over kMaxLineBytes is skipped (it has been answered already).
  bool discarding = false;
  std::vector<char> buffer(kReadChunk);
  while (!stop.stop_requested()) {
    const auto input = platform::read_input(input_fd_, buffer, stop);
    // Nothing was read, so the loop checks the stop request again.
    if (input.kind == platform::InputKind::Nothing) {
      continue;
    }
    if (input.kind != platform::InputKind::Data) {
      if (input.kind == platform::InputKind::Failed) {
        support::logger("shell::headless")->error("read standard input: {}", input.error);
      }
      // At end of input or on a read failure, a last line without a newline is still handled,
      // unless it is being skipped. The exit is then posted after that line's job.
      if (!pending.empty() && !discarding) {
        handle_line(pending);
      }
      backend_.post([this] { app_.exit(0); });
      return;
    }
    const auto count = input.count;
    // Only the bytes just read are scanned for line ends.
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    while (!chunk.empty()) {
      const auto end = chunk.find('\n');
      const auto part = chunk.substr(0, end);
      if (!discarding) {
        // With 10 bytes short of the limit already pending, a 20-byte part goes over it: the line
        // is answered once with a null id, pending's memory is freed, and the rest is skipped up
        // to the next newline.
        if (pending.size() + part.size() > kMaxLineBytes) {
          write_line(
              answer_line(nullptr, Reply{false, nlohmann::json("request: line longer than " +
                                                               std::to_string(kMaxLineBytes) + " bytes")
                                                    .dump()}));
          std::string().swap(pending);
          discarding = true;
        } else {
          pending.append(part);
        }
      }
      // Without a newline, the part stays in pending until the next read completes the line.
      if (end == std::string_view::npos) {
        break;
      }
      if (!discarding) {
        handle_line(pending);
      }
      // A newline ends any skipping, so the next line starts fresh.
      pending.clear();
      discarding = false;
      chunk.remove_prefix(end + 1);
    }
  }
}

}  // namespace shell::headless
