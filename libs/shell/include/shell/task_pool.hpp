#pragma once
// Worker threads for commands that run as tasks (and other short work the shell hands off). Tasks
// run in submission order on the first free worker. shutdown() stops accepting and waits until every
// queued task has run; the destructor also requests stop (tasks see it through their token) and
// joins without running what is still queued.
#include <cstddef>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/channel.hpp"

namespace shell {

class TaskPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  explicit TaskPool(std::size_t workers = 0);  // 0: one per processor core
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  // False when the pool is shut down (the task is dropped).
  bool spawn(Task task);
  void shutdown();

 private:
  support::Channel<Task> queue_;
  std::vector<std::jthread> workers_;
};

}  // namespace shell
