#include "shell/headless/json_lines.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace shell::headless {
namespace {

constexpr int kPollMillis = 100;

std::string answer_line(const nlohmann::json& id, const Reply& reply) {
  return "{\"id\":" + id.dump() + (reply.ok ? ",\"ok\":" : ",\"err\":") + reply.json + "}";
}

}  // namespace

JsonLinesDriver::JsonLinesDriver(App& app, Backend& backend, int input_fd, std::FILE* output,
                                 JsonLinesOptions options)
    : app_(app), backend_(backend), input_fd_(input_fd), output_(output), options_(std::move(options)) {}

JsonLinesDriver::~JsonLinesDriver() {
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
  subscription_.reset();
}

void JsonLinesDriver::start() {
  subscription_ = app_.events().listen([this](const Event& event) -> support::Result<void, EmitError> {
    if (event.name == "car_state") {
      std::lock_guard lock(output_mutex_);
      const auto count = car_state_count_++;
      if (options_.car_state_every == 0 || count % options_.car_state_every != 0) {
        return {};
      }
    }
    write_line("{\"event\":" + nlohmann::json(event.name).dump() + ",\"payload\":" + event.payload + "}");
    if (std::ferror(output_) != 0) {
      return support::fail(EmitError{"emit event (" + event.name + "): standard output is not writable"});
    }
    return {};
  });
}

void JsonLinesDriver::read_input() {
  if (!reader_.joinable()) {
    reader_ = std::jthread([this](std::stop_token stop) {
      support::set_current_thread_name("rt-stdin");
      read_loop(stop);
    });
  }
}

void JsonLinesDriver::write_line(const std::string& line) {
  std::lock_guard lock(output_mutex_);
  std::fwrite(line.data(), 1, line.size(), output_);
  std::fputc('\n', output_);
  std::fflush(output_);
}

void JsonLinesDriver::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
    return;
  }
  const auto request = nlohmann::json::parse(line, nullptr, false);
  nlohmann::json id;
  const auto refuse = [&](const std::string& reason) {
    write_line(answer_line(id, Reply{false, nlohmann::json(reason).dump()}));
  };
  if (request.is_discarded() || !request.is_object()) {
    refuse("request: not a JSON object");
    return;
  }
  if (const auto found = request.find("id"); found != request.end()) {
    id = *found;
  }
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    refuse("request: missing command name (\"cmd\")");
    return;
  }
  Payload payload = nlohmann::json::object();
  if (const auto bytes = request.find("bytes"); bytes != request.end()) {
    Bytes body;
    if (!bytes->is_array()) {
      refuse("request: \"bytes\" must be an array of numbers 0-255");
      return;
    }
    for (const auto& byte : *bytes) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
        refuse("request: \"bytes\" must be an array of numbers 0-255");
        return;
      }
      body.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    payload = std::move(body);
  } else if (const auto args = request.find("args"); args != request.end()) {
    payload = *args;
  }

  CommandCall call;
  call.name = cmd->get<std::string>();
  call.payload = std::move(payload);
  call.window = options_.window;
  call.webview = options_.window;
  call.origin = options_.origin;
  call.responder = Responder(call.name, [this, id](Reply reply) { write_line(answer_line(id, reply)); });
  auto shared = std::make_shared<CommandCall>(std::move(call));
  backend_.post([this, shared] { app_.invoke(std::move(*shared)); });
}

void JsonLinesDriver::read_loop(std::stop_token stop) {
  std::string pending;
  std::array<char, 4096> buffer{};
  while (!stop.stop_requested()) {
    pollfd descriptor{input_fd_, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, kPollMillis);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0) {
      continue;
    }
    const auto count = ready < 0 ? -1 : ::read(input_fd_, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      if (count < 0) {
        support::logger("shell::headless")->error("read standard input: {}", std::strerror(errno));
      }
      if (!pending.empty()) {
        handle_line(pending);
      }
      backend_.post([this] { app_.exit(0); });
      return;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(count));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      handle_line(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

}  // namespace shell::headless
