#pragma once
// Key-value store files: a JSON object per file, kept in memory and saved with autosave. A save
// writes the whole object (keys sorted at every level, two-space indent) atomically, so the file is
// always either the previous or the new content. A file that exists but does not parse as a JSON
// object is never overwritten: opening it fails with the store's error.
//
// Autosave: a change schedules a save `delay` later on the store's own thread (further changes in
// that window go into the same save); the destructor saves what is still pending. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/clock.hpp"
#include "support/result.hpp"

namespace shell {

struct StoreError {
  std::string message;  // "open store (<path>): <cause>", "save store (<path>): <cause>"
};

class KvStore {
 public:
  struct Options {
    std::chrono::milliseconds autosave_delay{100};
    bool autosave = true;
  };

  static support::Result<std::shared_ptr<KvStore>, StoreError> open(std::filesystem::path path,
                                                                    support::Clock& clock, Options options);
  static support::Result<std::shared_ptr<KvStore>, StoreError> open(std::filesystem::path path,
                                                                    support::Clock& clock) {
    return open(std::move(path), clock, Options{});
  }
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;
  ~KvStore();

  [[nodiscard]] std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);
  [[nodiscard]] bool has(const std::string& key) const;
  [[nodiscard]] std::vector<std::string> keys() const;  // sorted
  [[nodiscard]] nlohmann::json entries() const;         // the whole object
  [[nodiscard]] std::size_t length() const;
  void clear();

  // Writes now (also when nothing changed).
  support::Result<void, StoreError> save();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  KvStore(std::filesystem::path path, nlohmann::json data, support::Clock& clock, Options options);
  void changed();
  void autosave_loop(std::stop_token stop);

  const std::filesystem::path path_;
  support::Clock& clock_;
  const Options options_;
  mutable std::mutex mutex_;  // guards data_, generation_, attempted_, saved_
  std::condition_variable_any changed_cv_;
  nlohmann::json data_;
  std::uint64_t generation_ = 0;  // counts changes
  std::uint64_t attempted_ = 0;   // generation the autosave last tried (a failed save waits for a change)
  std::uint64_t saved_ = 0;       // generation last written successfully
  std::mutex save_mutex_;         // serializes writes of the file
  std::jthread saver_;
};

// The stores of one application, in its data folder, shared by name: opening the same name twice
// gives the same store.
class Stores {
 public:
  Stores(std::filesystem::path folder, support::Clock& clock) : folder_(std::move(folder)), clock_(clock) {}

  // `name` is a plain file name ("connected_boards_history.json"); names with separators or ".." are
  // refused.
  support::Result<std::shared_ptr<KvStore>, StoreError> open(const std::string& name);
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  const std::filesystem::path folder_;
  support::Clock& clock_;
  std::mutex mutex_;  // guards open_
  std::map<std::string, std::weak_ptr<KvStore>> open_;
};

}  // namespace shell
