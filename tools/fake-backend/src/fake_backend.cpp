/*
 * Runs a loopback HTTP backend for tests on top of httplib. A shared State holds the server, its
 * listener thread, and the mutex-guarded scripts, fallback and recorded requests. Every GET, POST
 * and PUT goes to State::handle, which records the request, wakes waiters, takes the path's next
 * scripted reply or the fallback, waits out any delay, then sends a body or streams blanks. The
 * constructor registers handlers and socket options, start binds and waits until the accept loop
 * runs, and the destructor sets stopping, wakes delayed handlers, stops the server and joins the
 * thread.
 */
#include "fake_backend/fake_backend.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace fake_backend {
namespace {

// Case-insensitive byte compare, so "Content-Type" equals "content-type". Each char is cast to
// unsigned char first because tolower is undefined for negative values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// When a header was sent more than once, the first value wins. header_count tells how many there
// were.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [name](const auto& entry) { return same_name(entry.first, name); }));
}

struct FakeBackend::State {
  httplib::Server server;
  int port = 0;
  std::thread listener;

  mutable std::mutex mutex;  // guards scripts, fallback, recorded, stopping
  mutable std::condition_variable changed;
  std::map<std::string, std::deque<Reply>> scripts;
  Reply fallback{
      404, R"({"error":"not_found","message":"no reply scripted for this path"})", {}, "application/json"};
  std::vector<RecordedRequest> recorded;
  bool stopping = false;

  void handle(const httplib::Request& request, httplib::Response& response) {
    // Headers are copied before the lock is taken, so only the push and the reply choice run under
    // the mutex.
    RecordedRequest record{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      record.headers.emplace_back(name, value);
    }
    Reply reply;
    {
      std::unique_lock lock(mutex);
      recorded.push_back(std::move(record));
      // Wakes wait_for_requests. The same condition variable also carries the destructor's
      // stopping signal.
      changed.notify_all();
      auto script = scripts.find(request.path);
      // The last reply of a script is never popped, so it keeps answering. For example, a script
      // of [500, 200] answers 500, then 200 for every later request. An empty script falls to the
      // fallback.
      if (script != scripts.end() && !script->second.empty()) {
        reply = script->second.front();
        if (script->second.size() > 1) {
          script->second.pop_front();
        }
      } else {
        reply = fallback;
      }
      if (reply.delay.count() > 0) {
        // wait_for releases the mutex while it waits, so other requests and test calls go on. It
        // returns early once the destructor sets stopping.
        changed.wait_for(lock, reply.delay, [this] { return stopping; });
      }
    }
    response.status = reply.status;
    // Streaming takes the place of the body. When both settings are present, endless wins in
    // stream_blanks.
    if (reply.endless || reply.announced_length > 0) {
      stream_blanks(reply, response);
    } else if (!reply.body.empty()) {
      response.set_content(reply.body, reply.content_type.c_str());
    }
  }

  bool is_stopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Blanks in 64 KiB pieces until the client stops reading, the announced length is sent or the
  // backend ends (httplib calls the provider again after each piece).
  void stream_blanks(const Reply& reply, httplib::Response& response) {
    // One shared piece of blanks, built once and reused by every stream.
    static const std::string piece(64 * 1024, ' ');
    if (reply.endless) {
      response.set_chunked_content_provider(reply.content_type, [this](std::size_t, httplib::DataSink& sink) {
        // Returning false ends the stream. Checking stopping before each piece keeps an endless
        // stream from holding up the destructor.
        return !is_stopping() && sink.write(piece.data(), piece.size());
      });
      return;
    }
    const auto length = reply.announced_length;
    response.set_content_provider(
        static_cast<std::size_t>(length), reply.content_type,
        [this, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // httplib passes the number of bytes sent so far as offset, so the last piece is
          // shorter. For length 100000 the pieces are 65536 and then 34464 bytes.
          const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - offset));
          return !is_stopping() && sink.write(piece.data(), size);
        });
  }
};

FakeBackend::FakeBackend(Unbound) : state_(std::make_shared<State>()) {
  // The server lives inside State, so its handlers cannot run after the State they point to is
  // gone.
  auto* state = state_.get();
  const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response);
  };
  // ".*" matches every path, so a single handler serves all paths for each method.
  state->server.Post(".*", handler);
  state->server.Put(".*", handler);
  state->server.Get(".*", handler);
  // Not the library's SO_REUSEPORT: a second backend on a taken port must fail, not share it.
  state->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    // SO_REUSEADDR lets a port that another backend has just let go be bound again at once.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

FakeBackend::FakeBackend() : FakeBackend(Unbound{}) {
  if (!start(0)) {
    std::fprintf(stderr, "fake backend: cannot bind a loopback port\n");
    // The constructor has no other way to fail, so a missing port ends the test program.
    std::abort();
  }
}

std::unique_ptr<FakeBackend> FakeBackend::on_port(std::uint16_t port) {
  // new is used because the Unbound constructor is private and make_unique cannot reach it.
  std::unique_ptr<FakeBackend> backend(new FakeBackend(Unbound{}));
  if (!backend->start(port)) {
    return nullptr;
  }
  return backend;
}

bool FakeBackend::start(std::uint16_t port) {
  auto* state = state_.get();
  if (port == 0) {
    // bind_to_any_port returns the chosen port, or -1 on failure. A failed bind_to_port leaves
    // port at 0, so the check below catches both cases.
    state->port = state->server.bind_to_any_port("127.0.0.1");
  } else if (state->server.bind_to_port("127.0.0.1", port)) {
    state->port = port;
  }
  if (state->port <= 0) {
    return false;
  }
  // listen_after_bind blocks in the accept loop until stop() is called from the destructor.
  state->listener = std::thread([state] { state->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it so the destructor can always end it.
  while (!state->server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return true;
}

FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that a delayed handler's wait predicate cannot miss it.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  if (state_->listener.joinable()) {
    state_->listener.join();
  }
}

std::string FakeBackend::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::uint16_t FakeBackend::port() const {
  return static_cast<std::uint16_t>(state_->port);
}

void FakeBackend::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  // Replaces any earlier script of the path. An empty vector leaves an empty deque, so the path
  // answers with the fallback.
  state_->scripts[path] = std::deque<Reply>(replies.begin(), replies.end());
}

void FakeBackend::set_fallback(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(reply);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so callers read it without holding the lock.
  return state_->recorded;
}

std::vector<RecordedRequest> FakeBackend::requests(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  std::lock_guard lock(state_->mutex);
  for (const auto& request : state_->recorded) {
    if (request.path == path) {
      matching.push_back(request);
    }
  }
  return matching;
}

bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Compares count with the total recorded since the last clear, not with new arrivals. Returns
  // false when the timeout passes first.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(state_->mutex);
  // Scripts and the fallback are left as they are. Only the record list is emptied.
  state_->recorded.clear();
}

}  // namespace fake_backend
