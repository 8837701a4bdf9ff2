#pragma once
// The managed-state registry: one shared value per type, registered once and looked up by type by
// the command dispatcher, background tasks and the application itself.
//
// Registration at start-up of a type that is already managed is a programming error
// (manage_or_die); later registrations keep the first value and drop the new one (manage). Every
// method is thread-safe; values are handed out as shared handles that live as long as any holder.
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/type_name.hpp"

namespace shell {

// Ends the process with a report (log, standard error, the analytics "panic" event): for programming
// errors only.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location location = std::source_location::current());

class StateRegistry {
 public:
  // False (and `value` dropped) when T is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return entries_.try_emplace(type_key<T>(), Entry{std::move(value), std::string(type_name<T>())}).second;
  }

  template <class T>
  void manage_or_die(std::shared_ptr<T> value) {
    if (!manage<T>(std::move(value))) {
      fatal_error("state registry: " + std::string(type_name<T>()) + " is already managed");
    }
  }

  // Null when T is not managed.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(type_key<T>());
    return found == entries_.end() ? nullptr : std::static_pointer_cast<T>(found->second.value);
  }

  // The value; a type that is not managed is a programming error that ends the process naming it.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) {
      fatal_error("state registry: state not managed: " + std::string(type_name<T>()));
    }
    return value;
  }

  template <class T>
  [[nodiscard]] bool contains() const {
    std::lock_guard lock(mutex_);
    return entries_.contains(type_key<T>());
  }

 private:
  struct Entry {
    std::shared_ptr<void> value;
    std::string name;
  };
  mutable std::mutex mutex_;  // guards entries_
  std::unordered_map<TypeKey, Entry> entries_;
};

}  // namespace shell
