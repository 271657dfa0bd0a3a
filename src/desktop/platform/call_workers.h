// The threads that carry page calls for a web-view shell: each call runs on
// a thread of its own; finished threads are joined as new ones start, and
// the shell joins the rest when it shuts down.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <utility>

namespace desktop {

class CallWorkers {
 public:
  void start(std::function<void()> job) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([job = std::move(job), done] {
                          job();
                          done->store(true);
                        }),
                        done});
  }
  void joinAll() {
    for (auto& w : threads_) w.thread.join();
    threads_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    threads_.remove_if([](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
  }
  std::list<Worker> threads_;
};

}  // namespace desktop
