/*
 * Runs submitted tasks on a fixed set of worker threads that all pull from one queue. Each task
 * gets the token of stopping_, which shutdown and the destructor both trigger, so long tasks can
 * see that the pool is closing. spawn hands a task to the queue; shutdown also closes the queue
 * and joins the workers.
 */
#include "shell/task_pool.hpp"

#include <algorithm>
#include <exception>

#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace shell {

TaskPool::TaskPool(std::size_t workers) {
  if (workers == 0) {
    // hardware_concurrency may report 0, so the pool never has fewer than 2 workers.
    workers = std::max(2u, std::thread::hardware_concurrency());
  }
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this](std::stop_token stop) {
      support::set_current_thread_name("rt-task");
      // A worker loops until recv yields no task. A task's exception is logged, and the worker
      // goes on to the next task.
      while (auto task = queue_.recv(stop)) {
        try {
          (*task)(stopping_.get_token());
        } catch (const std::exception& error) {
          support::logger("shell::tasks")->error("task failed: {}", error.what());
        } catch (...) {
          support::logger("shell::tasks")->error("task failed with an unknown exception");
        }
      }
    });
  }
}

// After this body, each std::jthread's destructor joins its worker, which has already been asked
// to stop.
TaskPool::~TaskPool() {
  queue_.close();
  stopping_.request_stop();
  for (auto& worker : workers_) {
    worker.request_stop();
  }
}

bool TaskPool::spawn(Task task) {
  return queue_.send(std::move(task));
}

void TaskPool::shutdown() {
  queue_.close();
  stopping_.request_stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) {
      worker.join();
    }
  }
}

}  // namespace shell
