// The two timer loops. Nobody ever joins the loop thread, so it is detached: should
// its loop end, the thread's resources are released instead of lingering.
#include "utils/timer.h"

#include <pthread.h>
#include <unistd.h>

#include "utils/logger.h"

namespace utils {

namespace {

void* run_with_sleep_async_start(void* arg) {
    log_debug("new thread started");
    run_with_sleep(*static_cast<timer_callback*>(arg));
    return nullptr;
}

}  // namespace

void run_with_sleep(timer_callback& callback) {
    for (;;) {
        const int wait = callback.on_elapsed();
        if (wait <= 0) return;
        sleep(static_cast<unsigned>(wait));
    }
}

void run_with_sleep_async(timer_callback& callback) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_with_sleep_async_start, &callback) != 0) {
        log_error("failed to create new thread");
        return;
    }
    pthread_detach(thread);
}

}  // namespace utils
