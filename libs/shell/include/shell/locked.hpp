#pragma once
// Shared, lockable values: the building blocks of managed state.
//
// Locked<T>: a T behind its own mutex. Slot<T>: a lock around an optional service that is empty
// until the application fills it; the service may be replaced while the process runs, the slot
// itself never goes away. Both are held through std::shared_ptr handles (the state registry hands
// out clones), so a guard keeps the value alive for one operation only. T may be an incomplete
// type where a Slot<T> is only declared or registered, so owners of services plug their types in
// without the shell knowing them.
#include <memory>
#include <mutex>
#include <utility>

namespace shell {

template <class T>
class Locked {
 public:
  // Holds the lock for its lifetime; dereferences to the value.
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;  // guards value_
  T value_;
};

template <class T>
class Slot {
 public:
  // Holds the slot's lock for its lifetime. Test it before dereferencing: an empty slot means the
  // service has not been created yet.
  class Guard {
   public:
    explicit operator bool() const { return static_cast<bool>(*value_); }
    [[nodiscard]] bool filled() const { return static_cast<bool>(*value_); }
    T& operator*() const { return **value_; }
    T* operator->() const { return value_->get(); }
    // The service itself; do not keep the copy beyond the operation (a replaced service must die).
    [[nodiscard]] const std::shared_ptr<T>& get() const { return *value_; }
    // Replaces the content; the previous service is dropped (when no one else holds it).
    void store(std::shared_ptr<T> service) { *value_ = std::move(service); }
    void reset() { value_->reset(); }

   private:
    friend class Slot;
    Guard(std::mutex& mutex, std::shared_ptr<T>& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    std::shared_ptr<T>* value_;
  };

  Slot() = default;
  explicit Slot(std::shared_ptr<T> service) : value_(std::move(service)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }
  // Takes the lock for the test only.
  [[nodiscard]] bool filled() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(value_);
  }

 private:
  std::mutex mutex_;  // guards value_
  std::shared_ptr<T> value_;
};

}  // namespace shell
