#pragma once
// Worker threads for commands that run as tasks (and other short work the shell hands off). Tasks
// run in submission order on the first free worker. Every task gets the pool's stop token:
// shutdown() stops accepting, requests stop (a running task that waits on it, a zone test's tone
// for one, ends at once instead of holding the program's end) and waits until every queued task has
// run; the destructor also requests stop and joins without running what is still queued.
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
  std::stop_source stopping_;  // the tasks' token; requested by shutdown() and the destructor
  std::vector<std::jthread> workers_;
};

}  // namespace shell
