// UiTaskQueue: work for the UI thread from any thread. A post queues the task
// and wakes the UI thread in the toolkit's own way (the wake given at
// construction); the UI thread then drains the queue, running the tasks in
// the order they came. Once closed, what waits is dropped unrun (destroying
// it, which wipes what it holds) and later posts are dropped.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace desktop {

class UiTaskQueue {
 public:
  // wake is called, from the posting thread and with the queue locked, once
  // for every task queued: it must only signal, never run the queue.
  explicit UiTaskQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  UiTaskQueue(const UiTaskQueue&) = delete;
  UiTaskQueue& operator=(const UiTaskQueue&) = delete;

  // Any thread.
  void post(std::function<void()> task);
  // UI thread: runs what has been posted, and what those tasks post, until
  // none waits.
  void drain();
  // Any thread: drops what waits and every later post.
  void close();

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  bool open_ = true;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace desktop
