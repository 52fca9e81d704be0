// Sleep-driven periodic loops: each periodic activity implements timer_callback and
// says after each pass how many seconds to wait before the next.
#pragma once

#include <functional>

namespace utils {

class timer_callback {
  public:
    virtual ~timer_callback() = default;
    // One pass of work; returns the whole seconds to wait before the next call.
    // A value below 1 ends the loop.
    virtual int on_elapsed() = 0;
};

// How a loop waits between passes: given the seconds on_elapsed returned (at least 1).
// The default is sleep(3); tests hand in their own, as the password agent takes a clock.
using sleep_function = std::function<void(int seconds)>;

// Calls on_elapsed at once, then again after sleeping what it returned, until it
// returns a value below 1. A signal cuts a sleep short; the lost time is not made up.
// Exceptions from on_elapsed propagate to the caller. An empty sleep_for means sleep(3).
void run_with_sleep(timer_callback& callback, const sleep_function& sleep_for = nullptr);

// Runs the same loop on a new thread and returns at once. The callback must outlive
// the thread. When the thread cannot be created, logs "failed to create new thread".
void run_with_sleep_async(timer_callback& callback, sleep_function sleep_for = nullptr);

}  // namespace utils
