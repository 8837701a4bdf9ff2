/*
 * Opens and closes one libpulse connection and runs blocking requests on it. open() creates the
 * event loop and a context, starts the loop's thread, then connects with the loop's lock held and
 * waits for the context's state to settle. Each wait is bounded by a timer made through the loop's
 * own API, whose callback sets Deadline::expired and signals the waiter. finish_operation uses the
 * same wait for one operation, and the last two functions turn PA_ERR codes into an ErrorKind and
 * a message.
 */
#include "connection.hpp"

#include "realtime.hpp"
#include "support/thread_name.hpp"

namespace audio::pulse {

Result<std::shared_ptr<Connection>> Connection::open(const PulseOptions& options) {
  const std::string context_text = options.server.empty() ? std::string("default server") : options.server;
  // The constructor is private, so make_shared cannot reach it. Each early return below destroys
  // this partly built connection, and the destructor handles a missing loop or context.
  std::shared_ptr<Connection> connection(new Connection(options.timeout));
  connection->loop_ = EventLoop::create();
  if (!connection->loop_) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "connect", context_text, "cannot create main loop"));
  }
  pa_mainloop_api* api = connection->loop_->api();
  // Without shared memory: every block written through shared memory is released by the server in a
  // message of its own, which wakes this connection's thread a second time per buffer. Our buffers
  // are a few kilobytes; copying them over the socket costs far less than those wake-ups.
  pa_proplist* properties = pa_proplist_new();
#ifdef PA_PROP_CONTEXT_FORCE_DISABLE_SHM
  pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
#endif
  connection->context_ = pa_context_new_with_proplist(api, options.client_name.c_str(), properties);
  pa_proplist_free(properties);
  if (connection->context_ == nullptr) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "connect", context_text, "cannot create context"));
  }
  // A raw pointer is passed as userdata; the destructor clears this callback before releasing the
  // context.
  pa_context_set_state_callback(connection->context_, &Connection::on_context_state, connection.get());
  // The loop's thread renders every buffer of this connection's streams.
  if (!connection->loop_->start([] {
        support::set_current_thread_name("rt-audio");
        make_current_thread_realtime();
      })) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "connect", context_text, "cannot start main loop"));
  }

  // Declared after `connection`, so on an early return the lock is released before the destructor
  // takes it again.
  MainloopLock lock(*connection);
  if (pa_context_connect(connection->context_, options.server.empty() ? nullptr : options.server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "connect", context_text, connection->last_error()));
  }
  pa_context* context = connection->context_;
  // Settles on READY or on any failed or terminated state, not on intermediate states such as
  // connecting.
  const bool settled = connection->wait([context] {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) {
    return support::fail(make_error(ErrorKind::HostUnavailable, "connect", context_text, "timed out"));
  }
  // Settled but not ready: the context failed, and its errno gives the reason.
  if (!connection->ready()) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "connect", context_text, connection->last_error()));
  }
  return connection;
}

Connection::~Connection() {
  if (!loop_) {
    return;
  }
  if (context_ != nullptr) {
    MainloopLock lock(*this);
    // Cleared first so that no state change during disconnect or unref calls back into this
    // object.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_context_disconnect(context_);
    }
    pa_context_unref(context_);
    context_ = nullptr;
  }
  // Called after the lock's scope ends: stop() joins the loop's thread, which needs that lock to
  // finish its pass.
  loop_->stop();
}

bool Connection::ready() const noexcept {
  return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string Connection::last_error() const {
  return describe_error(context_ == nullptr ? PA_ERR_UNKNOWN : pa_context_errno(context_));
}

pa_time_event* Connection::start_timer(Deadline& deadline) {
  pa_mainloop_api* api = loop_->api();
  struct timeval when {};
  pa_gettimeofday(&when);
  // Example: a 2000 ms timeout adds 2,000,000 µs to the wall-clock time; the loop converts
  // wall-clock deadlines to the monotonic clock.
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout_.count()) * PA_USEC_PER_MSEC);
  auto fire = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* expiring = static_cast<Deadline*>(userdata);
    expiring->expired = true;
    expiring->loop->signal();
  };
  // `deadline` lives in wait()'s frame, and wait() frees the timer with stop_timer before it
  // returns.
  return api->time_new(api, &when, fire, &deadline);
}

void Connection::stop_timer(pa_time_event* timer) {
  if (timer != nullptr) {
    pa_mainloop_api* api = loop_->api();
    api->time_free(timer);
  }
}

void Connection::on_context_state(pa_context*, void* self) {
  static_cast<Connection*>(self)->signal();
}

bool finish_operation(Connection& connection, pa_operation* operation, const bool& finished) {
  // A null operation means libpulse could not start it; the result is false, as on a timeout.
  if (operation == nullptr) {
    return false;
  }
  const bool done = connection.wait([&] { return finished; });
  if (!done) {
    // Cancelling on timeout keeps the callback from later writing to `finished`, which may live in
    // the caller's frame.
    pa_operation_cancel(operation);
  }
  pa_operation_unref(operation);
  return done;
}

ErrorKind error_kind_of(int pa_error) noexcept {
  switch (pa_error) {
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED:
      return ErrorKind::DeviceNotAvailable;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
      return ErrorKind::UnsupportedConfig;
    // Every other code, including unknown ones, becomes a generic backend error.
    default:
      return ErrorKind::Backend;
  }
}

std::string describe_error(int pa_error) {
  const char* text = pa_strerror(pa_error);
  // Falls back to fixed text when pa_strerror gives null.
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace audio::pulse
