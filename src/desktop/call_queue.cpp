/*
 * Callers and one lazily started worker share the deque, the closed flag and the thread handle
 * under one mutex, while the jobs themselves run outside it.
 */
#include "desktop/call_queue.h"

#include <utility>

namespace desktop {

bool CallQueue::tryPush(std::function<void()>& job) {
  std::lock_guard lock(mu_);
  if (closed_ || waiting_.size() >= maxWaiting_) return false;
  waiting_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  wake_.notify_one();
  return true;
}

void CallQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::thread running;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(waiting_);
    // Moved out under the lock, so a second close() finds no thread to join.
    running = std::move(thread_);
    wake_.notify_all();
  }
  dropped.clear();  // outside the lock: a call's captures may take their time to wipe
  if (running.joinable()) running.join();
}

void CallQueue::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
    if (closed_) return;
    std::function<void()> job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    job();
    // Destroys the captures before relocking, so their destructors run without the mutex held.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace desktop
