/*
 * KvStore keeps a JSON object in memory and writes it to one file. Each mutation bumps generation_
 * under mutex_. The optional autosave thread waits for an unattempted generation, sleeps the
 * delay, then saves. The destructor stops that thread and saves once more if saved_ lags
 * generation_. Stores hands out one shared store per plain file name, holding each weakly so a
 * name reopened while its store is alive gets the same object.
 */
#include "shell/kv_store.hpp"

#include "support/json_reader.hpp"

#include <algorithm>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "support/utf8.hpp"

namespace shell {
namespace {

StoreError error(std::string_view operation, const std::filesystem::path& path, std::string_view cause) {
  return StoreError{std::string(operation) + " (" + support::lossy_path_text(path) +
                    "): " + std::string(cause)};
}

}  // namespace

support::Result<std::shared_ptr<KvStore>, StoreError> KvStore::open(std::filesystem::path path,
                                                                    support::Clock& clock, Options options) {
  nlohmann::json data = nlohmann::json::object();
  // Read as outside input: a FIFO, device or endless file in the store's place is refused, and the
  // store is not opened, so it is never saved over either.
  auto read = support::read_regular_file(path);
  // A missing file opens an empty store; any other read error refuses to open.
  if (!read && read.error().kind != support::ReadErrorKind::NotFound) {
    return support::fail(error("open store", path, read.error().cause));
  }
  if (read && !read->empty()) {
    const auto& content = *read;
    // The nesting depth is checked before parsing.
    if (!support::json::nesting_within(content)) {
      return support::fail(
          error("open store", path,
                "nested deeper than " + std::to_string(support::json::kMaxNestingDepth) + " levels"));
    }
    // Parses without exceptions; bad JSON or a top-level non-object such as "[]" is refused.
    data = nlohmann::json::parse(content, nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
      return support::fail(error("open store", path, "not a JSON object"));
    }
  }
  return std::shared_ptr<KvStore>(new KvStore(std::move(path), std::move(data), clock, options));
}

KvStore::KvStore(std::filesystem::path path, nlohmann::json data, support::Clock& clock, Options options)
    : path_(std::move(path)), clock_(clock), options_(options), data_(std::move(data)) {
  if (options_.autosave) {
    // The thread uses this; the destructor joins it before members are destroyed.
    saver_ = std::jthread([this](std::stop_token stop) {
      support::set_current_thread_name("rt-kv-save");
      autosave_loop(stop);
    });
  }
}

KvStore::~KvStore() {
  if (saver_.joinable()) {
    saver_.request_stop();
    saver_.join();
  }
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    pending = saved_ != generation_;
  }
  if (pending) {
    if (auto saved = save(); !saved) {
      support::logger("shell::store")->error("{}", saved.error().message);
    }
  }
}

void KvStore::autosave_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      // Keyed on attempted_, not saved_, so a failing save is not retried in a loop; the next
      // change triggers another try. Returns when a stop is requested.
      if (!changed_cv_.wait(lock, stop, [&] { return attempted_ != generation_; })) {
        return;
      }
    }
    // The delay lets a burst of changes share one write: three quick sets produce one save.
    if (!clock_.sleep_for(options_.autosave_delay, stop)) {
      return;  // the destructor saves what is pending
    }
    if (auto saved = save(); !saved) {
      support::logger("shell::store")->error("{}", saved.error().message);
    }
  }
}

// Called only while mutex_ is held; generation_ is guarded by it.
void KvStore::changed() {
  ++generation_;
  changed_cv_.notify_all();
}

std::optional<nlohmann::json> KvStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = data_.find(key);
  if (found == data_.end()) {
    return std::nullopt;
  }
  return *found;
}

void KvStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
  changed();
}

bool KvStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  const bool removed = data_.erase(key) > 0;
  if (removed) {
    changed();
  }
  return removed;
}

bool KvStore::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

std::vector<std::string> KvStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : data_.items()) {
    out.push_back(key);
  }
  return out;
}

nlohmann::json KvStore::entries() const {
  std::lock_guard lock(mutex_);
  return data_;
}

std::size_t KvStore::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

void KvStore::clear() {
  std::lock_guard lock(mutex_);
  if (!data_.empty()) {
    data_ = nlohmann::json::object();
    changed();
  }
}

support::Result<void, StoreError> KvStore::save() {
  // save_mutex_ keeps saves one at a time. mutex_ is held only for the snapshot, so readers and
  // writers are not blocked during the disk write.
  std::lock_guard writing(save_mutex_);
  std::string text;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // nlohmann's objects are ordered maps: keys come out sorted at every level.
    text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    generation = generation_;
    attempted_ = generation;
  }
  std::error_code ec;
  // A failure here is ignored; the write below reports the problem.
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (auto written = support::write_file_atomically(path_, text); !written) {
    return support::fail(
        StoreError{"save store (" + support::lossy_path_text(path_) + "): " + written.error().message});
  }
  std::lock_guard lock(mutex_);
  // saved_ never moves backward.
  saved_ = std::max(saved_, generation);
  return {};
}

support::Result<std::shared_ptr<KvStore>, StoreError> Stores::open(const std::string& name) {
  const std::filesystem::path relative(name);
  // Only one plain path component is accepted: "", ".", "..", any separator or an absolute path is
  // refused.
  if (name.empty() || name == "." || name == ".." || relative.has_parent_path() || relative.is_absolute() ||
      name.find_first_of("/\\") != std::string::npos) {
    return support::fail(StoreError{"open store (" + name + "): not a plain file name"});
  }
  std::lock_guard lock(mutex_);
  // open_ holds weak pointers: a live store is shared, and an expired one is reopened from disk.
  if (auto existing = open_[name].lock()) {
    return existing;
  }
  auto opened = KvStore::open(folder_ / relative, clock_);
  if (opened) {
    open_[name] = *opened;
  }
  return opened;
}

}  // namespace shell
