/*
 * Keeps the task list behind one mutex that is released before a task is run.
 */
#include "desktop/ui_task_queue.h"

#include <utility>

namespace desktop {

void UiTaskQueue::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  tasks_.push_back(std::move(task));
  wake_();
}

void UiTaskQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // With mu_ free, the task can call post or close without deadlocking.
    task();
  }
}

void UiTaskQueue::close() {
  std::lock_guard lock(mu_);
  open_ = false;
  tasks_.clear();
}

}  // namespace desktop
