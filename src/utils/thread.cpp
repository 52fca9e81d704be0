// Thin wrappers over pthread mutexes; results are ignored because a default
// mutex used correctly cannot fail.
#include "utils/thread.h"

namespace pwd {

mutex::mutex() { pthread_mutex_init(&_mutex, nullptr); }
mutex::~mutex() { pthread_mutex_destroy(&_mutex); }
void mutex::lock() { pthread_mutex_lock(&_mutex); }
void mutex::unlock() { pthread_mutex_unlock(&_mutex); }

lock_guard::lock_guard(mutex& m) : _mutex(m) { _mutex.lock(); }
lock_guard::~lock_guard() { _mutex.unlock(); }

}  // namespace pwd
