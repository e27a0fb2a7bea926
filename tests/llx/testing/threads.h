// Threads that a test double starts and joins.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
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

// Runs `f` on a thread of its own whose stack holds `bytes`, and waits for
// it: a walk that recurses too deep for a small thread crashes there. False
// when the thread could not be started.
inline bool OnStackOf(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, bytes) == 0;
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ok = ok && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)) == 0;
  pthread_attr_destroy(&attr);
  return ok && pthread_join(thread, nullptr) == 0;
}

}  // namespace llx::testing
