// Mutexes whose use clang checks at compile time (-Wthread-safety).
//
// libstdc++'s std::mutex carries no capability attributes, so the analysis
// cannot see what it guards. Mutex and SharedMutex hold a standard mutex
// and say which of their calls take and let go of it; the scoped locks say
// the same of their lifetime. A member declared GUARDED_BY(mu_) may then be
// read or written only where the analysis sees mu_ held, and a function
// declared REQUIRES(mu_) may be called only there. Everything is inline and
// each type has the layout of what it wraps, so an optimised build runs the
// same code as with the standard types.
//
//   class Counter {
//    public:
//     void Add() {
//       syncx::MutexLock lock(mu_);
//       ++count_;
//     }
//
//    private:
//     syncx::Mutex mu_;
//     int count_ GUARDED_BY(mu_) = 0;
//   };
//
// A condition variable stays a std::condition_variable: UniqueLock hands it
// the standard lock it waits with. A wait's predicate is a function of its
// own to the analysis, so a predicate that reads guarded members says that
// it runs with the lock held:
//
//   syncx::UniqueLock lock(mu_);
//   ready_cv_.wait(lock, [this]() REQUIRES(mu_) { return ready_; });
//
// gcc has no such analysis; there the annotations expand to nothing.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define SYNCX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SYNCX_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks: the mutexes below.
#define CAPABILITY(name) SYNCX_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY SYNCX_THREAD_ANNOTATION(scoped_lockable)

// Abseil's older header, which gRPC's and protobuf's headers bring in,
// defines these five names with the same meaning; whichever comes first
// serves both.
#ifndef GUARDED_BY
// The member may be used only while the named lock is held (shared for a
// read, exclusive for a write).
#define GUARDED_BY(x) SYNCX_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
// What the pointer member points to may be used only while the named lock
// is held; the pointer itself is not guarded.
#define PT_GUARDED_BY(x) SYNCX_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_BEFORE
// The order of locks taken together: this one before (or after) the named
// ones. Only -Wthread-safety-beta checks it; elsewhere it says the order
// where the compiler reads it.
#define ACQUIRED_BEFORE(...) SYNCX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) SYNCX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
// The function is not checked. Only for what the analysis cannot follow,
// with a comment saying why.
#define NO_THREAD_SAFETY_ANALYSIS SYNCX_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

// The caller holds the named locks (exclusively, or at least shared).
#define REQUIRES(...) SYNCX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) SYNCX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller must not hold the named locks: the function takes them.
#define EXCLUDES(...) SYNCX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes, or lets go of, the named locks (the object itself
// when none is named).
#define ACQUIRE(...) SYNCX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) SYNCX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) SYNCX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) SYNCX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// The function takes the lock when it returns the given value.
#define TRY_ACQUIRE(...) SYNCX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) SYNCX_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// The function returns (a reference to) the named lock.
#define RETURN_CAPABILITY(x) SYNCX_THREAD_ANNOTATION(lock_returned(x))

namespace syncx {

// A std::mutex the analysis follows. The calls keep the standard names, so
// the standard's lock types and std::condition_variable_any take it as
// well, though the analysis does not follow those.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class UniqueLock;
  std::mutex mu_;
};

// A std::shared_mutex the analysis follows: one writer, or any number of
// readers.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its lifetime.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Holds a SharedMutex exclusively for its lifetime.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared for its lifetime.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a Mutex from construction to destruction, except between an
// unlock() and the next lock(); converts to the std::unique_lock that
// std::condition_variable waits with. A wait lets go of the mutex and takes
// it again before it returns, so to the analysis the lock stays held.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

  // Implicit, so that cv.wait(lock), wait_for and wait_until take it as
  // they take the standard lock.
  operator std::unique_lock<std::mutex>&() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

static_assert(sizeof(Mutex) == sizeof(std::mutex));
static_assert(sizeof(SharedMutex) == sizeof(std::shared_mutex));
static_assert(sizeof(UniqueLock) == sizeof(std::unique_lock<std::mutex>));

}  // namespace syncx
