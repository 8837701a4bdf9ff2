/*
 * Runs the application's windows on GTK with WebKitGTK: each GtkShellWindow owns a top-level
 * window, a web view and a content manager into which the bridge script is injected, and
 * GtkBackend::Impl owns the main loop, the window list and the shared web context. Messages the
 * page posts arrive in on_message, become CommandCalls handed to the App, and their answers return
 * either as the message's immediate reply or later as a settle script queued to the UI thread.
 * Application events flow the other way through deliver_event, buffered until the page reports
 * ready. run fixes the order: claim the UI thread, create the windows, subscribe to events, run
 * setup and Ready, run the loop, then deliver Exit and tear everything down. Fields shared across
 * threads sit behind mutexes; page_ready_ and buffered_ are touched only on the UI thread.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend_impl.hpp"
#include "internal.hpp"
#include "support/log.hpp"

namespace shell::gtk {
namespace {

// Per window, the most events kept while its page is not yet ready; past this the oldest is
// dropped.
constexpr std::size_t kMaxBufferedEvents = 1024;

// One logger for the whole backend, created on the first call; initialization of a function-local
// static is thread-safe in C++.
std::shared_ptr<spdlog::logger> log() {
  static const auto logger = support::logger("shell::gtk");
  return logger;
}

// Calls from the page whose operations block (dialogs, downloads) run on a worker so the UI thread
// keeps serving; the operation then waits for the UI thread itself.
bool runs_on_worker(std::string_view name) {
  // Matched by prefix; every other command runs on the UI thread inside on_message, so it can
  // answer in the message's own reply.
  return name.starts_with("dialog.") || name.starts_with("updater.");
}

// Dumps the text as a JSON string, which is also a valid JavaScript string literal for the scripts
// built below; invalid UTF-8 is replaced instead of throwing, and non-ASCII is kept as is.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Without either variable there is nothing to connect to, and gtk_init_check is not tried.
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return false;
  }
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

// Window ------------------------------------------------------------------------------------------
GtkShellWindow::GtkShellWindow(GtkBackend::Impl& backend, const WindowConfig& config)
    : backend_(backend), label_(config.label), config_(config) {
  // Only the remembered state is filled here; the GTK widgets come later from create on the UI
  // thread. Width and height are raised to the configured minimum, so width 200 with min_width 400
  // starts at 400.
  if (config.position) {
    state_.x = config.position->x;
    state_.y = config.position->y;
  }
  state_.width = std::max(config.width, config.min_width.value_or(0));
  state_.height = std::max(config.height, config.min_height.value_or(0));
  // Stays false until the map signal reports the window on screen.
  state_.visible = false;
  state_.decorated = config.decorations;
  state_.maximized = config.maximized;
  state_.fullscreen = config.fullscreen;
}

WindowState GtkShellWindow::state() const {
  // state_, minimized_ and focused_ are written by signal handlers on the UI thread and read from
  // any thread, hence the lock and the copy.
  std::lock_guard lock(mutex_);
  return state_;
}

bool GtkShellWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

bool GtkShellWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

// Runs the job on the UI thread and waits; a failure carries the operation and label, for example
// "show window (main): the UI thread did not answer in time".
support::Result<void, ShellError> GtkShellWindow::on_ui(const char* operation, std::function<void()> job) {
  auto done = backend_.call_on_ui(std::move(job));
  if (!done) {
    return support::fail(ShellError{std::string(operation) + " (" + label_ + "): " + done.error()});
  }
  return {};
}

// Only the parts named in flags are applied. Size is skipped if either side is zero and otherwise
// clamped into the configured bounds: with min 400x0 and max 800 wide, a request of 1000x300
// becomes 800x300. Size and position are stored at once; maximized, fullscreen and visibility are
// left for the window-state and map signals to record.
support::Result<void, ShellError> GtkShellWindow::apply_state(const WindowState& state, StateFlags flags) {
  return on_ui("apply window state", [this, state, flags] {
    // No widget before create or after destroy: the job does nothing and still counts as done.
    if (widget_ == nullptr) {
      return;
    }
    auto* window = GTK_WINDOW(widget_);
    if (has_flag(flags, StateFlags::Decorations)) {
      gtk_window_set_decorated(window, state.decorated ? TRUE : FALSE);
    }
    if (has_flag(flags, StateFlags::Size) && state.width > 0 && state.height > 0) {
      auto width = std::max(state.width, config_.min_width.value_or(0));
      auto height = std::max(state.height, config_.min_height.value_or(0));
      if (config_.max_width) {
        width = std::min(width, *config_.max_width);
      }
      if (config_.max_height) {
        height = std::min(height, *config_.max_height);
      }
      gtk_window_resize(window, static_cast<int>(width), static_cast<int>(height));
      std::lock_guard lock(mutex_);
      state_.width = width;
      state_.height = height;
    }
    if (has_flag(flags, StateFlags::Position)) {
      gtk_window_move(window, state.x, state.y);
      std::lock_guard lock(mutex_);
      state_.x = state.x;
      state_.y = state.y;
    }
    if (has_flag(flags, StateFlags::Maximized)) {
      state.maximized ? gtk_window_maximize(window) : gtk_window_unmaximize(window);
    }
    if (has_flag(flags, StateFlags::Fullscreen)) {
      state.fullscreen ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
    }
    if (has_flag(flags, StateFlags::Visible)) {
      state.visible ? gtk_widget_show(widget_) : gtk_widget_hide(widget_);
    }
  });
}

support::Result<void, ShellError> GtkShellWindow::show() {
  return on_ui("show window", [this] {
    if (widget_ != nullptr) {
      gtk_widget_show(widget_);
    }
  });
}

support::Result<void, ShellError> GtkShellWindow::hide() {
  return on_ui("hide window", [this] {
    if (widget_ != nullptr) {
      gtk_widget_hide(widget_);
    }
  });
}

support::Result<void, ShellError> GtkShellWindow::set_focus() {
  return on_ui("focus window", [this] {
    // A hidden window is not presented, so focusing never shows it as a side effect.
    if (widget_ != nullptr && gtk_widget_get_visible(widget_)) {
      gtk_window_present_with_time(GTK_WINDOW(widget_), GDK_CURRENT_TIME);
    }
  });
}

support::Result<void, ShellError> GtkShellWindow::unminimize() {
  return on_ui("unminimize window", [this] {
    if (widget_ != nullptr) {
      gtk_window_deiconify(GTK_WINDOW(widget_));
    }
  });
}

support::Result<void, ShellError> GtkShellWindow::close() {
  // Posted rather than run: the close request may be vetoed by the run-event handler, and its
  // outcome is not reported to the caller, which gets success straight away.
  backend_.post([backend = &backend_, label = label_] { backend->close_requested(label); });
  return {};
}

std::string GtkShellWindow::title() const {
  return config_.title;
}

// Runs on the UI thread from run, once per window. The content manager and its script handler are
// set up before the view is built on them; the view's signals are connected before the first load
// so no navigation or load event is missed.
void GtkShellWindow::create(WebKitWebContext* context, bool automation) {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget_);
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(state_.width), static_cast<int>(state_.height));
  if (config_.position) {
    gtk_window_move(window, config_.position->x, config_.position->y);
  }
  gtk_window_set_resizable(window, config_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config_.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, config_.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config_.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window, config_.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, config_.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, config_.focus ? TRUE : FALSE);
  // Hints are set only when a bound is configured; a missing maximum on one axis becomes
  // G_MAXINT16, leaving that axis effectively unbounded.
  GdkGeometry hints{};
  int mask = 0;
  if (config_.min_width || config_.min_height) {
    hints.min_width = static_cast<int>(config_.min_width.value_or(0));
    hints.min_height = static_cast<int>(config_.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    hints.max_width = static_cast<int>(config_.max_width.value_or(G_MAXINT16));
    hints.max_height = static_cast<int>(config_.max_height.value_or(G_MAXINT16));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) {
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  // Every size of the icon: the window manager picks the one that suits where it shows it.
  const auto& icon = backend_.app->context().default_icon;
  // The default icon comes first, then its other sizes; images that fail to convert are null and
  // left out of the list.
  std::vector<GRef<GdkPixbuf>> pixbufs;
  pixbufs.push_back(icon_pixbuf(icon));
  for (const auto& other : icon.sizes) {
    pixbufs.push_back(icon_pixbuf(other));
  }
  GList* icons = nullptr;  // the pixbufs stay owned above; the window takes references
  for (const auto& pixbuf : pixbufs) {
    if (pixbuf) {
      icons = g_list_append(icons, pixbuf.get());
    }
  }
  if (icons != nullptr) {
    gtk_window_set_icon_list(window, icons);
    // Frees only the list cells; the pixbufs are released by their owners in pixbufs.
    g_list_free(icons);
  }
  if (config_.maximized) {
    gtk_window_maximize(window);
  }
  if (config_.fullscreen) {
    gtk_window_fullscreen(window);
  }

  // Owned by this window until destroy drops the reference.
  content_ = webkit_user_content_manager_new();
  // Injected at document start into the top frame, so window.__RT__ exists before any page script
  // runs; subframes get no bridge.
  auto* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // The "::rt" detail limits the handler to messages sent to the handler named "rt", which is
  // registered next.
  g_signal_connect(content_, "script-message-with-reply-received::rt",
                   G_CALLBACK(&GtkShellWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "rt", nullptr);

  GRef<WebKitSettings> own_settings(webkit_settings_new());
  auto* settings = own_settings.get();
  // The hardware policy is set before the settings object is given to the view; the remaining
  // settings follow construction.
  if (backend_.painting.without_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, backend_.app->context().development ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShellWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShellWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShellWindow::on_process_terminated), this);
  gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(widget_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
  g_signal_connect(widget_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
  g_signal_connect(widget_, "window-state-event", G_CALLBACK(&GtkShellWindow::on_window_state), this);
  g_signal_connect(widget_, "map", G_CALLBACK(&GtkShellWindow::on_map), this);
  g_signal_connect(widget_, "unmap", G_CALLBACK(&GtkShellWindow::on_unmap), this);
  g_signal_connect(widget_, "focus-in-event", G_CALLBACK(&GtkShellWindow::on_focus), this);
  g_signal_connect(widget_, "focus-out-event", G_CALLBACK(&GtkShellWindow::on_focus), this);

  const auto& context_config = backend_.app->context();
  // In development a non-empty dev URL replaces the app scheme; otherwise the page loads from the
  // app scheme on localhost at the configured start path.
  const std::string url = context_config.development && !context_config.dev_url.empty()
                              ? context_config.dev_url
                              : std::string(kAppScheme) + "://localhost" + start_path(config_.url);
  webkit_web_view_load_uri(view_, url.c_str());
  // Shown after the load has started, so the view is already fetching the page when the window
  // appears.
  if (config_.visible) {
    gtk_widget_show(widget_);
  }
}

// Disconnecting by data first means no GTK or WebKit signal reaches this object afterwards. Every
// step is guarded by a null check, so a second call does nothing.
void GtkShellWindow::destroy() {
  if (widget_ != nullptr) {
    g_signal_handlers_disconnect_by_data(widget_, this);
    if (view_ != nullptr) {
      g_signal_handlers_disconnect_by_data(view_, this);
    }
    gtk_widget_destroy(widget_);
    widget_ = nullptr;
    view_ = nullptr;
  }
  if (content_ != nullptr) {
    // Messages still on their way from the page are then refused by WebKit, not sent to a manager
    // that is gone.
    webkit_user_content_manager_unregister_script_message_handler(content_, "rt");
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  std::lock_guard lock(mutex_);
  state_.visible = false;
  focused_ = false;
}

// The set of event names the current page listens to; on_load_changed empties it when a new
// document starts.
bool GtkShellWindow::listens(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listened_.contains(std::string(event));
}

void GtkShellWindow::set_listening(const std::string& event, bool on) {
  std::lock_guard lock(mutex_);
  if (on) {
    listened_.insert(event);
  } else {
    listened_.erase(event);
  }
}

// Runs on the UI thread. The payload is JSON text placed into the script as a JavaScript
// expression, and the name is quoted by js_string. Until the page is ready scripts wait in
// buffered_; with 1024 already waiting, a new one pushes out the oldest.
void GtkShellWindow::deliver_event(const Event& event) {
  if (view_ == nullptr || !listens(event.name)) {
    return;
  }
  std::string script =
      "window.__RT__&&window.__RT__._emit(" + js_string(event.name) + "," + event.payload + ")";
  if (!page_ready_) {
    if (buffered_.size() >= kMaxBufferedEvents) {
      buffered_.pop_front();
    }
    buffered_.push_back(std::move(script));
    return;
  }
  run_script(script);
}

void GtkShellWindow::run_script(const std::string& script) {
  // No callback: the script's result stays with WebKit, so no script value reaches this process.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Runs once per document: the first ready message flushes the waiting events in the order they
// came, stopping if the view is gone, and then tells the backend, which may start the self-test.
void GtkShellWindow::page_ready() {
  if (page_ready_) {
    return;
  }
  page_ready_ = true;
  while (!buffered_.empty() && view_ != nullptr) {
    run_script(buffered_.front());
    buffered_.pop_front();
  }
  backend_.page_ready(*this);
}

std::string GtkShellWindow::origin() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  // Empty when there is no view or the view has no URI yet.
  return uri != nullptr ? origin_of(uri) : std::string();
}

// Runs on the UI thread from a posted job. The answer travels as one string, "1" or "0" followed
// by the JSON, and the page and call names let the page drop it if its document has since been
// replaced.
void GtkShellWindow::settle(const std::string& page, std::uint64_t call, const Reply& answer) {
  if (view_ == nullptr) {
    return;  // the window is closed: its page waits for nothing
  }
  run_script("window.__RT__&&window.__RT__._settle(" + js_string(page) + "," + std::to_string(call) + "," +
             js_string((answer.ok ? "1" : "0") + answer.json) + ")");
}

// `value` (the message) and `reply` are WebKit's, lent for this emission on the UI thread; the value
// lives in the UI process's shared script context. WebKit serializes a reply value against that
// shared context as it is when the reply is given, and replaces the context after about ten seconds
// without messages: a value of any other context (one of our own, or the message's context kept for
// a later answer) belongs to another JavaScriptCore VM and corrupts the heaps (the window crashed so).
// So every reply is given here, before this handler returns, and nothing of WebKit's is kept: an
// answer known by then is the reply; a later one goes to the page as a script naming the page and the
// call (settle), which holds only text.
void GtkShellWindow::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  // Each path below calls this exactly once before returning, since the reply object is valid only
  // during this emission.
  const auto answer_now = [&](const std::string& text) {
    // Made in the message's context on the UI thread; our reference goes before the handler returns.
    GRef<JSCValue> reply_value(jsc_value_new_string(jsc_value_get_context(value), text.c_str()));
    webkit_script_message_reply_return_value(reply, reply_value.get());
  };
  // A refusal is "0" followed by a JSON string, so the page rejects the call with that text, for
  // example "bridge: the message is not text".
  const auto refuse = [&](const std::string& cause) { answer_now("0" + js_string("bridge: " + cause)); };
  if (!jsc_value_is_string(value)) {
    refuse("the message is not text");
    return;
  }
  char* raw = jsc_value_to_string(value);
  // Parsed without exceptions: invalid JSON yields a discarded value that is not an object and is
  // refused below.
  auto message = nlohmann::json::parse(raw, raw + std::strlen(raw), nullptr, false);
  g_free(raw);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    refuse("the message has no command name");
    return;
  }
  const auto name = message["cmd"].get<std::string>();
  // The ready message carries no call id; it gets the answer "1null" and marks the page ready.
  if (name == "__ready") {
    answer_now("1null");
    self->page_ready();
    return;
  }
  if (!message.contains("page") || !message["page"].is_string() || !message.contains("call") ||
      !message["call"].is_number_unsigned()) {
    refuse("the message has no call id");
    return;
  }
  const auto page = message["page"].get<std::string>();
  const auto id = message["call"].get<std::uint64_t>();

  CommandCall call;
  call.name = name;
  // Binary arguments arrive as an array of numbers; an element that is not an unsigned number
  // becomes 0.
  if (message.contains("bytes") && message["bytes"].is_array()) {
    Bytes bytes;
    for (const auto& byte : message["bytes"]) {
      bytes.push_back(byte.is_number_unsigned() ? static_cast<std::uint8_t>(byte.get<unsigned>()) : 0);
    }
    call.payload = std::move(bytes);
  } else {
    // A missing args field becomes an empty object.
    call.payload = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
  }
  call.window = self->label_;
  call.webview = self->label_;
  call.origin = self->origin();

  // The answer, from any thread: kept for the reply while this handler runs, afterwards queued to the
  // UI thread for the page. Only text and names cross threads.
  struct Answer {
    // open is true while this handler runs; answers given during that time are stored in given
    // instead of being posted.
    std::mutex mutex;  // guards open and given
    bool open = true;
    std::optional<Reply> given;
  };
  auto answer = std::make_shared<Answer>();
  auto* backend = &self->backend_;
  // The responder may run on any thread. During the handler it stores the answer for the immediate
  // reply; afterwards it posts a settle job that looks the window up by label, so an answer for a
  // window closed in the meantime is dropped.
  call.responder = Responder(name, [answer, backend, window = self->label_, page, id](Reply given) {
    {
      std::lock_guard lock(answer->mutex);
      if (answer->open) {
        answer->given = std::move(given);
        return;
      }
    }
    backend->post([backend, window, page, id, given = std::move(given)] {
      if (auto target = backend->find(window)) {
        target->settle(page, id, given);
      }
    });
  });
  if (runs_on_worker(name)) {
    // The call is moved into a shared pointer so the task lambda can own it; if the task cannot be
    // spawned, the rejection lands while open is still true and becomes the immediate reply.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    App* app = backend->app;
    if (!app->tasks().spawn([app, shared](std::stop_token) { app->invoke(std::move(*shared)); })) {
      shared->responder.reject(name + ": the application is ending");
    }
  } else {
    backend->app->invoke(std::move(call));
  }
  std::optional<Reply> given;
  {
    // Closing open under the same lock decides the route once: an answer stored before this point
    // is the reply, and any later one goes through settle.
    std::lock_guard lock(answer->mutex);
    answer->open = false;
    given = std::move(answer->given);
  }
  // A command answered during invoke is answered in the reply, such as "1{}"; otherwise the page
  // hears "later" and waits for its settle script.
  answer_now(given ? (given->ok ? "1" : "0") + given->json : std::string("later"));
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  // Responses are left to WebKit's default; only navigation and new-window requests are checked.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool top_level = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  // Only top-level navigations the application allows proceed; new-window requests are always
  // refused, and a navigation without a URI is refused as well.
  if (uri != nullptr && top_level && self->backend_.app->navigation_allowed(uri)) {
    return FALSE;  // default handling: use
  }
  if (uri != nullptr && !top_level) {
    log()->warn("window {}: a page asked to open a new window for {}; refused", self->label_, uri);
  } else {
    log()->warn("window {}: navigation to {} refused", self->label_, uri != nullptr ? uri : "(none)");
  }
  // Ignoring the decision and returning TRUE tells WebKit the decision is handled, so the
  // navigation does not happen.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShellWindow::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  // Only the start of a load matters: readiness, waiting events and listened names belong to the
  // old document and are cleared. page_ready_ and buffered_ live on the UI thread; listened_ is
  // also read elsewhere, so only it is locked.
  if (event == WEBKIT_LOAD_STARTED) {
    // A new document: its listeners and readiness start afresh.
    self->page_ready_ = false;
    self->buffered_.clear();
    std::lock_guard lock(self->mutex_);
    self->listened_.clear();
  }
}

void GtkShellWindow::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  log()->error("window {}: the web process ended ({}); reloading", self->label_, static_cast<int>(reason));
  // Reloading starts a new document, so on_load_changed resets its listeners and readiness as for
  // any load.
  webkit_web_view_reload(view);
}

gboolean GtkShellWindow::on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  self->backend_.close_requested(self->label_);
  // Returning TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;  // the backend destroys the window itself when the close goes ahead
}

gboolean GtkShellWindow::on_configure(GtkWidget* widget, GdkEvent* /*event*/, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  std::lock_guard lock(self->mutex_);
  // Maximized and full-screen geometry is not remembered as the window's own.
  if (!self->state_.maximized && !self->state_.fullscreen) {
    self->state_.x = x;
    self->state_.y = y;
    // Negative sizes are clamped to 0 before the unsigned conversion.
    self->state_.width = static_cast<std::uint32_t>(std::max(width, 0));
    self->state_.height = static_cast<std::uint32_t>(std::max(height, 0));
  }
  // FALSE lets other handlers see the event as well.
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event,
                                         gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  std::lock_guard lock(self->mutex_);
  const auto state = event->new_window_state;
  // Each flag is recomputed from the new state bits, so clearing a state is recorded as well as
  // setting it.
  self->state_.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->state_.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->focused_ = (state & GDK_WINDOW_STATE_FOCUSED) != 0;
  return FALSE;
}

void GtkShellWindow::on_map(GtkWidget* /*widget*/, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  std::lock_guard lock(self->mutex_);
  self->state_.visible = true;
}

void GtkShellWindow::on_unmap(GtkWidget* /*widget*/, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  std::lock_guard lock(self->mutex_);
  self->state_.visible = false;
  // An unmapped window cannot hold focus, so focus is cleared with visibility.
  self->focused_ = false;
}

gboolean GtkShellWindow::on_focus(GtkWidget* /*widget*/, GdkEventFocus* event, gpointer self_pointer) {
  auto* self = static_cast<GtkShellWindow*>(self_pointer);
  std::lock_guard lock(self->mutex_);
  self->focused_ = event->in != 0;
  return FALSE;
}

// Backend -----------------------------------------------------------------------------------------
GtkBackend::Impl::Impl(GtkOptions given) : options(std::move(given)) {}

support::Result<void, std::string> GtkBackend::Impl::call_on_ui(std::function<void()> job) {
  // The thread that owns the default main context is the UI thread (run acquires it), so the job
  // runs inline there; queuing it and waiting would block the loop that must run it.
  if (g_main_context_is_owner(g_main_context_default()) != FALSE) {
    job();
    return {};
  }
  // Other threads queue the job through post and wait up to ui_call_timeout for it to run.
  switch (ui_calls.call([this](std::function<void()> queued) { post(std::move(queued)); }, std::move(job),
                        options.ui_call_timeout)) {
    case UiCallOutcome::Ran:
      return {};
    case UiCallOutcome::TimedOut:
      return support::fail(std::string("the UI thread did not answer in time"));
    case UiCallOutcome::Closed:
      break;
  }
  return support::fail(std::string("the event loop is not running"));
}

void GtkBackend::Impl::post(std::function<void()> job) {
  // Jobs are dropped once shutdown has begun; the second check on the UI thread also drops jobs
  // queued before it began but not yet run.
  if (!accepting.load()) {
    return;
  }
  invoke_on_ui([this, job = std::move(job)] {
    if (accepting.load()) {
      job();
    }
  });
}

void GtkBackend::Impl::request_exit(int code) {
  {
    std::lock_guard lock(mutex);
    // The first requested code wins: request_exit(3) followed by request_exit(0) exits with 3.
    if (!exit_code) {
      exit_code = code;
    }
  }
  invoke_on_ui([this] {
    // run checks exit_code before starting the loop, so an exit requested during setup or Ready
    // skips the loop entirely.
    if (loop != nullptr) {
      g_main_loop_quit(loop);
    }
  });
}

// Linear search by label under the lock; nullptr when no window has that label.
std::shared_ptr<GtkShellWindow> GtkBackend::Impl::find(std::string_view label) {
  std::lock_guard lock(mutex);
  for (const auto& window : windows) {
    if (window->label() == label) {
      return window;
    }
  }
  return nullptr;
}

void GtkBackend::Impl::close_requested(const std::string& label) {
  auto window = find(label);
  // Nothing happens without a run-event handler, which run installs only for the duration of the
  // loop, or for a label that is already gone.
  if (!window || on_event == nullptr) {
    return;
  }
  RunEvent event{RunEventKind::CloseRequested, label, false};
  (*on_event)(event);
  // The handler may veto the close by setting prevent_close.
  if (event.prevent_close) {
    return;
  }
  bool last = false;
  {
    std::lock_guard lock(mutex);
    // Removed from the list under the lock, but destroyed after it is released, since destroy
    // makes GTK calls.
    std::erase(windows, window);
    last = windows.empty();
  }
  window->destroy();
  if (last) {
    request_exit(0);
  }
}

void GtkBackend::Impl::page_ready(GtkShellWindow& window) {
  // Only the first window's page starts the self-test, and only once per run.
  if (options.selftest && !selftest_started && !windows.empty() && windows.front().get() == &window) {
    selftest_started = true;
    start_selftest(window);
  }
}

void GtkBackend::Impl::start_selftest(GtkShellWindow& window) {
  std::ifstream file(*options.selftest, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  // A file that cannot be read yields a failure summary at once instead of running anything.
  if (!file) {
    finish_selftest(
        nlohmann::json{{"ok", false},
                       {"checks", nlohmann::json::array()},
                       {"result", nullptr},
                       {"error", "read self-test (" + options.selftest->string() + "): cannot read"}}
            .dump());
    return;
  }
  // The file's text becomes the body of the async function the prefix opens and the suffix closes,
  // so it can use await and t.check and returns the JSON summary.
  const std::string body = std::string(kSelftestPrefix) + text.str() + kSelftestSuffix;
  webkit_web_view_call_async_javascript_function(
      window.view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self_pointer) {
        auto* self = static_cast<Impl*>(self_pointer);
        GError* raw_error = nullptr;
        // WebKit's shared script context, UI thread; ours until the end of this callback.
        GRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                   result, &raw_error));
        GErrorPtr error(raw_error);
        // A thrown error, a rejected promise or a non-string result all end as a failure summary,
        // with WebKit's message when there is one.
        if (!value || !jsc_value_is_string(value.get())) {
          self->finish_selftest(
              nlohmann::json{{"ok", false},
                             {"checks", nlohmann::json::array()},
                             {"result", nullptr},
                             {"error", error ? std::string(error->message) : std::string("no summary")}}
                  .dump());
          return;
        }
        char* summary = jsc_value_to_string(value.get());
        self->finish_selftest(summary);
        g_free(summary);
      },
      this);
  // The timer and the script race; finish_selftest takes whichever comes first and ignores the
  // other.
  selftest_timer = g_timeout_add_seconds(
      static_cast<guint>(options.selftest_timeout.count()),
      [](gpointer self_pointer) -> gboolean {
        auto* self = static_cast<Impl*>(self_pointer);
        self->selftest_timer = 0;
        self->finish_selftest(nlohmann::json{{"ok", false},
                                             {"checks", nlohmann::json::array()},
                                             {"result", nullptr},
                                             {"error", "the self-test did not finish in time"}}
                                  .dump());
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkBackend::Impl::finish_selftest(const std::string& summary) {
  // Runs once; when the script finishes first, the pending timer is removed here, and when the
  // timer fires first it has already cleared its id.
  if (selftest_done) {
    return;
  }
  selftest_done = true;
  if (selftest_timer != 0) {
    g_source_remove(selftest_timer);
    selftest_timer = 0;
  }
  const auto parsed = nlohmann::json::parse(summary, nullptr, false);
  // The exit code follows the summary's own ok field: true exits 0, while false or an unparsable
  // summary exits 1.
  const bool ok = parsed.is_object() && parsed.value("ok", false);
  std::fprintf(stdout, "%s\n", summary.c_str());
  std::fflush(stdout);
  request_exit(ok ? 0 : 1);
}

void GtkBackend::Impl::serve_scheme(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Requests for any origin other than the application's own fail as not found.
  if (uri == nullptr || !app->context().is_app_origin(uri)) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  std::string range;
  // The Range header, if any, is passed on so serve_asset can answer partial requests.
  if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) {
      range = value;
    }
  }
  auto answer = serve_asset(app->context().assets, path != nullptr ? path : "/", range);
  // The answer's body is copied into a GBytes, which the stream keeps, so nothing here needs to
  // outlive this call.
  auto* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The configured policy is extended with the hashes of the scripts in the asset being served,
  // each after a space.
  if (const auto& policy = app->context().security.content_security_policy) {
    std::string csp = *policy;
    for (const auto& hash : app->context().assets.script_hashes(asset_key(path != nullptr ? path : "/"))) {
      csp += " " + hash;
    }
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

int GtkBackend::Impl::run(App& target, const std::function<void()>& setup,
                          const std::function<void(RunEvent&)>& handler) {
  app = &target;
  // Without a display the run fails at once with code 1.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    log()->error("start the window: no display can be opened");
    std::fprintf(stderr, "rigtremor: no display can be opened; start it with --headless\n");
    return 1;
  }
  // This thread is the UI thread from here on (also for the setup hook, before the loop runs).
  if (g_main_context_acquire(g_main_context_default()) == FALSE) {
    log()->error("start the window: the main context belongs to another thread");
    return 1;
  }
  // Releases the main context on every return below, early ones included.
  struct Release {
    ~Release() { g_main_context_release(g_main_context_default()); }
  } release;
  if (options.single_instance) {
    // When another instance already runs, its error value becomes the exit code.
    auto owned = acquire_single_instance();
    if (!owned) {
      return owned.error();
    }
  }

  painting = choose_painting(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), display_gl_renderer);
  log()->info("the windows paint {}", painting.why);

  // Web storage and cache go into webview and webview-cache under the application's data folder.
  GRef<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (app->paths().data / "webview").c_str(),
      "base-cache-directory", (app->paths().data / "webview-cache").c_str(), nullptr)));
  web_context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_register_uri_scheme(
      web_context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self_pointer) {
        static_cast<Impl*>(self_pointer)->serve_scheme(request);
      },
      this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context);
  // Marking the app scheme secure and CORS-enabled lets its pages act as a secure origin and make
  // cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(
        web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self_pointer) {
          auto* self = static_cast<Impl*>(self_pointer);
          auto* info = webkit_application_info_new();
          webkit_application_info_set_name(info, self->app->context().product_name.c_str());
          const auto& version = self->app->context().package.version;
          webkit_application_info_set_version(info, version.major, version.minor, version.patch);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          // An automation session asking for a new view is given the first window's view, or none
          // when no window is open.
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer inner) -> WebKitWebView* {
                             auto* backend = static_cast<Impl*>(inner);
                             std::lock_guard lock(backend->mutex);
                             return backend->windows.empty() ? nullptr : backend->windows.front()->view();
                           }),
                           self_pointer);
        }),
        this);
  }

  register_operations();
  {
    std::lock_guard lock(mutex);
    // Windows are built under the lock but created afterwards, since create makes GTK calls and
    // connects signals.
    for (const auto& config : app->context().windows) {
      windows.push_back(std::make_shared<GtkShellWindow>(*this, config));
    }
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // Only the first window can be driven by automation.
    windows[i]->create(web_context, options.automation && i == 0);
  }
  // The windows take only the events their pages listen to: a steady stream nobody shows (car
  // states while no page draws them) then does not run at all.
  const auto listened = [this](std::string_view name) {
    // An event is wanted when any open window's page listens to it.
    std::lock_guard lock(mutex);
    return std::ranges::any_of(windows, [&](const auto& window) { return window->listens(name); });
  };
  subscription = app->events().listen(
      [this](const Event& event) -> support::Result<void, EmitError> {
        // Each event is posted to the UI thread and delivered to a snapshot of the windows, so the
        // mutex is not held while scripts are queued.
        post([this, event] {
          for (const auto& window : snapshot()) {
            window->deliver_event(event);
          }
        });
        return {};
      },
      listened);

  loop = g_main_loop_new(nullptr, FALSE);
  // A termination request ends the loop as an exit does (window state saved, Exit delivered).
  std::vector<guint> signal_sources;
  // Each signal asks for exit code 0; the sources stay installed until the loop ends and are
  // removed after it.
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        number,
        [](gpointer self_pointer) -> gboolean {
          static_cast<Impl*>(self_pointer)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  // Accepting posts and UI calls and installing the run-event handler come before setup, so setup
  // can already use windows, post jobs and see close requests.
  accepting = true;
  ui_calls.open();
  on_event = &handler;
  setup();
  RunEvent ready{RunEventKind::Ready, {}, false};
  handler(ready);
  bool quit_now = false;
  {
    std::lock_guard lock(mutex);
    quit_now = exit_code.has_value();
  }
  if (!quit_now) {
    g_main_loop_run(loop);
  }
  for (const auto source : signal_sources) {
    g_source_remove(source);
  }
  // Stopping the flow of posts and UI calls first means nothing queued from now on runs during
  // teardown.
  accepting = false;
  ui_calls.close();
  // Requests that would hold up the exit (downloads) end now.
  stopping.request_stop();
  subscription.reset();
  int code = 0;
  {
    std::lock_guard lock(mutex);
    code = exit_code.value_or(0);
  }
  RunEvent exit{RunEventKind::Exit, {}, false};
  handler(exit);
  // With the handler cleared, close requests during teardown are ignored.
  on_event = nullptr;
  shutdown_services();
  // Windows are destroyed before the web context they were created with is released.
  for (const auto& window : snapshot()) {
    window->destroy();
  }
  {
    std::lock_guard lock(mutex);
    windows.clear();
  }
  g_main_loop_unref(loop);
  loop = nullptr;
  g_object_unref(web_context);
  web_context = nullptr;
  // Let pending destroy notifications and the web process shut down cleanly.
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
  return code;
}

// A copy made under the lock, so callers can walk the windows without holding the mutex.
std::vector<std::shared_ptr<GtkShellWindow>> GtkBackend::Impl::snapshot() {
  std::lock_guard lock(mutex);
  return windows;
}

// Public face -------------------------------------------------------------------------------------
GtkBackend::GtkBackend(GtkOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

GtkBackend::~GtkBackend() = default;

int GtkBackend::run(App& app, const std::function<void()>& setup,
                    const std::function<void(RunEvent&)>& on_event) {
  return impl_->run(app, setup, on_event);
}

std::shared_ptr<Window> GtkBackend::window(std::string_view label) {
  // nullptr when no window has that label.
  return impl_->find(label);
}

std::vector<std::shared_ptr<Window>> GtkBackend::windows() {
  auto all = impl_->snapshot();
  return {all.begin(), all.end()};
}

Tray& GtkBackend::tray() {
  return impl_->tray;
}

Dialogs& GtkBackend::dialogs() {
  return impl_->dialogs;
}

support::Result<void, ShellError> GtkBackend::open_url(const std::string& url) {
  GError* raw = nullptr;
  // Opens the URL with the desktop's default handler; a failure carries GLib's message, or
  // "unknown error" when it gave none.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw) == FALSE) {
    GErrorPtr error(raw);
    return support::fail(ShellError{"open url (" + url + "): " + (error ? error->message : "unknown error")});
  }
  return {};
}

void GtkBackend::post(std::function<void()> job) {
  impl_->post(std::move(job));
}

void GtkBackend::request_exit(int code) {
  impl_->request_exit(code);
}

}  // namespace shell::gtk
