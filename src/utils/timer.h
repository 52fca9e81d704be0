// Sleep-driven periodic loops: each periodic activity implements timer_callback and
// says after each pass how many seconds to wait before the next.
#pragma once

namespace utils {

class timer_callback {
public:
    virtual ~timer_callback() = default;
    // One pass of work; returns the whole seconds to wait before the next call.
    // A value below 1 ends the loop.
    virtual int on_elapsed() = 0;
};

// Calls on_elapsed at once, then again after sleeping what it returned, until it
// returns a value below 1. A signal cuts a sleep short; the lost time is not made up.
// Exceptions from on_elapsed propagate to the caller.
void run_with_sleep(timer_callback& callback);

// Runs the same loop on a new thread and returns at once. The callback must outlive
// the thread. When the thread cannot be created, logs "failed to create new thread".
void run_with_sleep_async(timer_callback& callback);

}  // namespace utils
