/*
 * Keeps windows, tray icons, dialog answers, opened addresses and events in memory, each guarded
 * by its owner's mutex. A window's close() does not remove it: it posts a job, and the loop thread
 * then reports CloseRequested through the handler stored by run(), removes the window unless the
 * handler prevents it, and asks to exit with 0 once no window is left. run() creates the
 * configured windows if none exist, records events if asked, runs setup, reports Ready, then runs
 * posted jobs one by one until an exit code is set, and reports Exit. The tray holds icons weakly,
 * so an icon lives only while its creator keeps it.
 */
#include "shell/headless/headless_backend.hpp"

#include <algorithm>

namespace shell::headless {

// Window -----------------------------------------------------------------------------------------
HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, const WindowConfig& config)
    : backend_(backend), label_(config.label), config_(config) {
  // Without a configured position, x and y keep the defaults of WindowState.
  if (config.position) {
    state_.x = config.position->x;
    state_.y = config.position->y;
  }
  // The starting size is at least the minimum: width 300 with min_width 400 gives 400, and without
  // a minimum the larger of 300 and 0 keeps 300.
  state_.width = std::max(config.width, config.min_width.value_or(0));
  state_.height = std::max(config.height, config.min_height.value_or(0));
  state_.visible = config.visible;
  state_.decorated = config.decorations;
  state_.maximized = config.maximized;
  state_.fullscreen = config.fullscreen;
}

WindowState HeadlessWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool HeadlessWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

bool HeadlessWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

std::string HeadlessWindow::title() const {
  return config_.title;
}

// Only the fields whose flag is set change; the others keep their current values.
support::Result<void, ShellError> HeadlessWindow::apply_state(const WindowState& state, StateFlags flags) {
  std::lock_guard lock(mutex_);
  if (has_flag(flags, StateFlags::Size)) {
    // The size is raised to the minimum first, then lowered to the maximum: with min 400 and max
    // 800, a request of 1000 gives 800 and a request of 200 gives 400.
    state_.width = std::max(state.width, config_.min_width.value_or(0));
    state_.height = std::max(state.height, config_.min_height.value_or(0));
    if (config_.max_width)
      state_.width = std::min(state_.width, *config_.max_width);
    if (config_.max_height)
      state_.height = std::min(state_.height, *config_.max_height);
  }
  if (has_flag(flags, StateFlags::Position)) {
    state_.x = state.x;
    state_.y = state.y;
  }
  if (has_flag(flags, StateFlags::Maximized))
    state_.maximized = state.maximized;
  if (has_flag(flags, StateFlags::Visible))
    state_.visible = state.visible;
  if (has_flag(flags, StateFlags::Decorations))
    state_.decorated = state.decorated;
  if (has_flag(flags, StateFlags::Fullscreen))
    state_.fullscreen = state.fullscreen;
  return {};
}

support::Result<void, ShellError> HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  state_.visible = true;
  return {};
}

support::Result<void, ShellError> HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  // Hiding also drops the focus.
  state_.visible = false;
  focused_ = false;
  return {};
}

support::Result<void, ShellError> HeadlessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  // Focus is taken only by a visible window that is not minimized; otherwise the call clears it
  // and still reports success.
  focused_ = state_.visible && !minimized_;
  return {};
}

support::Result<void, ShellError> HeadlessWindow::unminimize() {
  std::lock_guard lock(mutex_);
  minimized_ = false;
  return {};
}

support::Result<void, ShellError> HeadlessWindow::close() {
  // The job captures the backend and a copy of the label, not the window, so it can still run
  // after the window has been removed. It goes through the loop so that close_requested runs on
  // the loop thread, where on_event_ is set.
  backend_.post([backend = &backend_, label = label_] { backend->close_requested(label); });
  return {};
}

void HeadlessWindow::minimize() {
  std::lock_guard lock(mutex_);
  // Minimizing drops the focus, as hiding does.
  minimized_ = true;
  focused_ = false;
}

// Tray -------------------------------------------------------------------------------------------
std::string HeadlessMenuItem::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

support::Result<void, ShellError> HeadlessMenuItem::set_label(std::string label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
  return {};
}

HeadlessTrayIcon::HeadlessTrayIcon(TraySpec spec) : spec_(std::move(spec)) {
  // Each menu entry of the spec becomes one item with its id and label. item() returns the first
  // item with a matching id, so a repeated id reaches only its first entry.
  for (const auto& item : spec_.menu) {
    items_.push_back(std::make_shared<HeadlessMenuItem>(item.id, item.label));
  }
}

std::shared_ptr<TrayMenuItem> HeadlessTrayIcon::item(std::string_view id) {
  for (const auto& item : items_) {
    if (item->id() == id) {
      return item;
    }
  }
  return nullptr;
}

support::Result<std::shared_ptr<TrayIcon>, ShellError> HeadlessTray::create(TraySpec spec) {
  std::lock_guard lock(mutex_);
  // A pending failure is used up by this call, so only the next create() fails.
  if (fail_next_) {
    auto message = std::move(*fail_next_);
    fail_next_.reset();
    return support::fail(ShellError{std::move(message)});
  }
  auto icon = std::make_shared<HeadlessTrayIcon>(std::move(spec));
  // Only a weak reference is kept here, so the icon lives as long as the caller holds the returned
  // pointer.
  icons_.push_back(icon);
  return std::shared_ptr<TrayIcon>(icon);
}

void HeadlessTray::fail_next_create(std::string message) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(message);
}

std::vector<std::shared_ptr<HeadlessTrayIcon>> HeadlessTray::icons() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<HeadlessTrayIcon>> out;
  for (const auto& weak : icons_) {
    // Icons whose owners have dropped them are skipped; the rest keep their creation order, so
    // back() is the newest.
    if (auto icon = weak.lock()) {
      out.push_back(std::move(icon));
    }
  }
  return out;
}

bool HeadlessTray::click_menu(const std::string& item_id) const {
  // icons() returns a copy and releases the lock, so the handler runs unlocked and may itself call
  // create() or icons().
  const auto live = icons();
  if (live.empty() || !live.back()->spec().on_menu) {
    return false;
  }
  live.back()->spec().on_menu(item_id);
  return true;
}

bool HeadlessTray::icon_event(const TrayIconEvent& event) const {
  const auto live = icons();
  if (live.empty() || !live.back()->spec().on_icon) {
    return false;
  }
  live.back()->spec().on_icon(event);
  return true;
}

// Dialogs ----------------------------------------------------------------------------------------
std::optional<std::filesystem::path> HeadlessDialogs::pick_file(const FileDialogOptions& options) {
  return answer(Asked::Kind::Open, options);
}

std::optional<std::filesystem::path> HeadlessDialogs::save_file(const FileDialogOptions& options) {
  return answer(Asked::Kind::Save, options);
}

void HeadlessDialogs::script(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<HeadlessDialogs::Asked> HeadlessDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::optional<std::filesystem::path> HeadlessDialogs::answer(Asked::Kind kind,
                                                             const FileDialogOptions& options) {
  std::lock_guard lock(mutex_);
  // Every question is recorded, even an unscripted one. Answers are taken first in, first out; an
  // empty script and a scripted nullopt both mean cancelled.
  asked_.push_back(Asked{kind, options});
  if (answers_.empty()) {
    return std::nullopt;
  }
  auto next = std::move(answers_.front());
  answers_.pop_front();
  return next;
}

// Backend ----------------------------------------------------------------------------------------
HeadlessBackend::~HeadlessBackend() {
  // The subscription is dropped first, so the bus stops calling the listener, which locks mutex_
  // and appends to events_, before these members are destroyed.
  subscription_.reset();
}

void HeadlessBackend::create_windows(const std::vector<WindowConfig>& configs) {
  std::lock_guard lock(mutex_);
  for (const auto& config : configs) {
    // Labels are not checked for repeats; lookups return the first window with a matching label.
    windows_.push_back(std::make_shared<HeadlessWindow>(*this, config));
  }
}

std::shared_ptr<Window> HeadlessBackend::window(std::string_view label) {
  return headless_window(label);
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::headless_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) {
      return window;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> HeadlessBackend::windows() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

support::Result<void, ShellError> HeadlessBackend::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

support::Result<bool, ShellError> HeadlessBackend::start_at_login_enabled() {
  std::lock_guard lock(mutex_);
  return start_at_login_;
}

void HeadlessBackend::set_start_at_login(support::Result<bool, ShellError> answer) {
  std::lock_guard lock(mutex_);
  start_at_login_ = std::move(answer);
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

void HeadlessBackend::post(std::function<void()> job) {
  jobs_.send(std::move(job));
}

void HeadlessBackend::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: request_exit(2) followed by request_exit(0) makes run() return 2.
    if (!exit_code_) {
      exit_code_ = code;
    }
  }
  // The empty job wakes a loop blocked in recv, so it can see the exit code.
  jobs_.send([] {});  // wakes the loop
}

void HeadlessBackend::listen_events(EventBus& bus) {
  std::lock_guard lock(mutex_);
  // Calling again keeps the first subscription, so events are never recorded twice.
  if (subscription_) {
    return;
  }
  subscription_ = bus.listen([this](const Event& event) -> support::Result<void, EmitError> {
    {
      std::lock_guard inner(mutex_);
      events_.push_back(event);
    }
    // The waiters are notified after the lock is released, so wait_for_events can take it at once.
    changed_.notify_all();
    return {};
  });
}

std::vector<Event> HeadlessBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> HeadlessBackend::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  std::ranges::copy_if(events_, std::back_inserter(out), [&](const Event& e) { return e.name == name; });
  return out;
}

bool HeadlessBackend::wait_for_events(std::string_view name, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Events recorded before the call count too; the result is false when the timeout passes first.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::ranges::count_if(events_, [&](const Event& e) { return e.name == name; })) >= count;
  });
}

std::vector<RunEventKind> HeadlessBackend::run_events() const {
  std::lock_guard lock(mutex_);
  return run_events_;
}

bool HeadlessBackend::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int HeadlessBackend::run(App& app, const std::function<void()>& setup,
                         const std::function<void(RunEvent&)>& on_event) {
  bool need_windows = false;
  {
    std::lock_guard lock(mutex_);
    need_windows = windows_.empty();
  }
  // Windows created earlier, as tests do, are kept as they are.
  if (need_windows) {
    create_windows(app.context().windows);
  }
  if (record_events_) {
    listen_events(app.events());
  }
  // close_requested, which runs as a posted job on this thread, reaches the handler through this
  // pointer; it is reset at the end, so close jobs that come later are ignored.
  on_event_ = &on_event;
  const auto deliver = [&](RunEvent event) {
    {
      std::lock_guard lock(mutex_);
      run_events_.push_back(event.kind);
    }
    on_event(event);
  };

  // Setup runs before running_ is set and before Ready is reported.
  setup();
  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  changed_.notify_all();
  deliver(RunEvent{RunEventKind::Ready, {}, false});
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // The exit code is checked before each job, so a job that requests exit ends the loop as
      // soon as it returns, and jobs still queued never run.
      if (exit_code_) {
        break;
      }
    }
    // The default stop token is never stopped, so recv blocks until a job arrives; an empty result
    // ends the loop.
    auto job = jobs_.recv(std::stop_token{});
    if (!job) {
      break;
    }
    (*job)();
  }
  jobs_.close();  // later posts are dropped
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // A loop that ended without a requested code returns 0.
    code = exit_code_.value_or(0);
  }
  deliver(RunEvent{RunEventKind::Exit, {}, false});
  on_event_ = nullptr;
  return code;
}

void HeadlessBackend::close_requested(const std::string& label) {
  // The request is ignored outside run() and for a window already gone, such as after a second
  // close of the same window.
  if (on_event_ == nullptr || !headless_window(label)) {
    return;
  }
  RunEvent event{RunEventKind::CloseRequested, label, false};
  {
    std::lock_guard lock(mutex_);
    run_events_.push_back(event.kind);
  }
  (*on_event_)(event);
  // The handler keeps the window by setting prevent_close.
  if (event.prevent_close) {
    return;
  }
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
    last = windows_.empty();
  }
  // Closing the last window ends the run with code 0.
  if (last) {
    request_exit(0);
  }
}

}  // namespace shell::headless
