/*
 * Runs callbacks at their deadlines on one thread, which sleeps until the earliest entry is due.
 * Both maps change together under mu_: queue_ gives the order, deadlines_ finds the queue key for
 * an id when cancelling.
 */
#include "decapp/timer.h"

namespace decapp {

TimerService::TimerService() : thread_([this] { run(); }) {}

TimerService::~TimerService() { stop(); }

TimerService::Id TimerService::schedule(Clock::time_point deadline, Callback callback) {
  std::lock_guard lock(mu_);
  const Id id = nextId_++;
  if (stopping_) return id;
  // Only a new earliest deadline needs a wake-up; otherwise the thread's present sleep already
  // ends soon enough.
  const bool first = queue_.empty() || deadline < queue_.begin()->first.first;
  queue_.emplace(std::make_pair(deadline, id), std::move(callback));
  deadlines_.emplace(id, deadline);
  if (first) wake_.notify_one();
  return id;
}

bool TimerService::cancel(Id id) {
  Callback dropped;  // destroyed after the lock is released
  {
    std::lock_guard lock(mu_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return false;
    auto q = queue_.find({it->second, id});
    dropped = std::move(q->second);
    queue_.erase(q);
    deadlines_.erase(it);
  }
  return true;
}

void TimerService::stop() {
  std::map<std::pair<Clock::time_point, Id>, Callback> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
    deadlines_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void TimerService::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    // A copy, since a cancel during the wait may erase the entry it came from.
    const Clock::time_point due = first->first.first;
    if (Clock::now() < due) {
      // Woken early by a new earlier deadline, a cancel or stop: look again.
      wake_.wait_until(lock, due);
      continue;
    }
    // Taken out of both maps before it runs, so cancel returns false from here on; run unlocked,
    // it may itself call schedule or cancel.
    Callback callback = std::move(first->second);
    deadlines_.erase(first->first.second);
    queue_.erase(first);
    lock.unlock();
    callback();
    callback = nullptr;  // release its captures before taking the lock again
    lock.lock();
  }
}

}  // namespace decapp
