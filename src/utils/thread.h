// The two locking primitives of the system: a plain non-recursive POSIX mutex
// and its scope lock. Used by the file logger and the registration agent.
#pragma once

#include <pthread.h>

namespace pwd {

class mutex {
  public:
    mutex();
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock();
    void unlock();

  private:
    pthread_mutex_t _mutex;
};

// Holds the mutex from construction to destruction, on every way out of a scope.
class lock_guard {
  public:
    explicit lock_guard(mutex& m);
    ~lock_guard();
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

  private:
    mutex& _mutex;
};

}  // namespace pwd
