// The sleep-driven loops. Waits are one second at most; the checks are on the order
// of calls and on lower bounds of the gaps (a sleep happened), plus one generous
// upper bound where a signal must have cut a long sleep short.
#include "utils/timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Returns the scripted waits in order (and -1 once they run out), recording when
// each call started and ended and on which thread it ran.
class scripted_callback : public utils::timer_callback {
  public:
    explicit scripted_callback(std::vector<int> waits, std::function<void()> on_call = nullptr)
        : _waits(std::move(waits)), _on_call(std::move(on_call)) {}

    int on_elapsed() override {
        std::lock_guard<std::mutex> lock(_m);
        starts.push_back(clock_type::now());
        threads.push_back(std::this_thread::get_id());
        if (_on_call) _on_call();
        const int wait = calls < _waits.size() ? _waits[calls] : -1;
        ++calls;
        ends.push_back(clock_type::now());
        if (wait < 1) {
            finished = true;
            _done.notify_all();
        }
        return wait;
    }

    // Waits until the loop has been told to end; false after the timeout.
    bool wait_finished(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(_m);
        return _done.wait_for(lock, timeout, [&] { return finished; });
    }

    std::mutex _m;
    std::condition_variable _done;
    size_t calls = 0;
    bool finished = false;
    std::vector<clock_type::time_point> starts, ends;
    std::vector<std::thread::id> threads;

  private:
    std::vector<int> _waits;
    std::function<void()> _on_call;
};

double seconds_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

TEST(TimerLoop, ZeroOrNegativeEndsTheLoopAfterOneCall) {
    for (int first : {0, -1, -5}) {
        // A loop that went on after the first result would get 2 and sleep.
        scripted_callback cb({first, 2});
        utils::run_with_sleep(cb);
        EXPECT_EQ(cb.calls, 1u) << "first result " << first;
    }
}

TEST(TimerLoop, SleepsTheReturnedSecondsAfterEachCallEnds) {
    // The first call does a quarter second of work: the wait runs from its end.
    bool first = true;
    scripted_callback cb({1, 1, 0}, [&] {
        if (first) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        first = false;
    });
    utils::run_with_sleep(cb);
    ASSERT_EQ(cb.calls, 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(seconds_between(cb.ends[i - 1], cb.starts[i]), 0.95) << "before call " << i;
    }
    EXPECT_GE(seconds_between(cb.starts[0], cb.starts[1]), 1.2);
}

TEST(TimerLoop, AsyncRunsOnANewThreadAfterLoggingItsStart) {
    test_support::test_logger().clear();
    std::vector<std::string> debug_at_first_call;
    bool first = true;
    scripted_callback cb({1, 0}, [&] {
        if (first) debug_at_first_call = test_support::test_logger().messages("DEBUG");
        first = false;
    });
    utils::run_with_sleep_async(cb);
    ASSERT_TRUE(cb.wait_finished(std::chrono::seconds(30)));

    std::lock_guard<std::mutex> lock(cb._m);
    EXPECT_EQ(cb.calls, 2u);
    EXPECT_NE(cb.threads[0], std::this_thread::get_id());
    EXPECT_EQ(cb.threads[0], cb.threads[1]);
    EXPECT_EQ(debug_at_first_call, std::vector<std::string>{"new thread started"});
    EXPECT_TRUE(test_support::test_logger().messages("ERROR").empty());
}

TEST(TimerLoop, FailedThreadCreationIsLoggedAndTheCallerGoesOn) {
    // A default stack far larger than any address space makes pthread_create fail.
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 50);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);

    test_support::test_logger().clear();
    scripted_callback cb({0});
    utils::run_with_sleep_async(cb);
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);

    EXPECT_EQ(test_support::test_logger().messages("ERROR"),
              std::vector<std::string>{"failed to create new thread"});
    EXPECT_FALSE(cb.wait_finished(std::chrono::seconds(1))) << "the callback ran after all";
}

void ignore_signal(int) {}

TEST(TimerLoop, SignalCutsTheSleepShort) {
    // A handler without SA_RESTART, as the daemon's handlers are: the sleep returns.
    struct sigaction sa = {};
    struct sigaction old = {};
    sa.sa_handler = ignore_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    std::atomic<int> calls_begun{0};
    scripted_callback cb({30, 0}, [&] { ++calls_begun; });
    const pthread_t loop_thread = pthread_self();
    // A signal that lands while the callback runs is simply lost, so keep sending
    // until the second call has begun.
    std::thread sender([&] {
        while (calls_begun < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (calls_begun < 2) pthread_kill(loop_thread, SIGUSR1);
        }
    });
    utils::run_with_sleep(cb);
    sender.join();
    sigaction(SIGUSR1, &old, nullptr);

    ASSERT_EQ(cb.calls, 2u);
    // Far below the 30 seconds asked for: the signal ended the wait.
    EXPECT_LT(seconds_between(cb.ends[0], cb.starts[1]), 10.0);
}

}  // namespace
