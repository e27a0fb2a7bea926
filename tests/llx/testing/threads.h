// Threads that a test double starts and joins.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

namespace llx::testing {

class Threads {
 public:
  ~Threads() { Join(); }
  void Start(std::thread t) {
    std::lock_guard<std::mutex> l(mu_);
    threads_.push_back(std::move(t));
  }
  // Joins every thread started so far, also those started while joining.
  void Join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard<std::mutex> l(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (std::thread& t : threads) t.join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace llx::testing
