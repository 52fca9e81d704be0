// The two timer loops. Nobody ever joins the loop thread, so it is detached: should
// its loop end, the thread's resources are released instead of lingering.
#include "utils/timer.h"

#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "utils/logger.h"

namespace utils {

namespace {

// What the new thread needs; it owns this once it runs.
struct loop_start {
    timer_callback& callback;
    sleep_function sleep_for;
};

void* run_with_sleep_async_start(void* arg) {
    const std::unique_ptr<loop_start> start(static_cast<loop_start*>(arg));
    log_debug("new thread started");
    run_with_sleep(start->callback, start->sleep_for);
    return nullptr;
}

}  // namespace

void run_with_sleep(timer_callback& callback, const sleep_function& sleep_for) {
    for (;;) {
        const int wait = callback.on_elapsed();
        if (wait <= 0) return;
        if (sleep_for) {
            sleep_for(wait);
        } else {
            sleep(static_cast<unsigned>(wait));
        }
    }
}

void run_with_sleep_async(timer_callback& callback, sleep_function sleep_for) {
    auto start = std::make_unique<loop_start>(loop_start{callback, std::move(sleep_for)});
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_with_sleep_async_start, start.get()) != 0) {
        log_error("failed to create new thread");
        return;
    }
    start.release();  // the thread's now
    pthread_detach(thread);
}

}  // namespace utils
