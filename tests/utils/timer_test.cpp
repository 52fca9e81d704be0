// The sleep-driven loops. Most tests hand the loop a recording sleep, so they check
// what it was asked to wait, in order, without waiting; two keep the real sleep: one
// for a lower bound on its gap (a sleep happened) and one for a generous upper bound
// where a signal must have cut a long sleep short.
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
    bool wait_finished(std::chrono::milliseconds timeout) {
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

// A sleep that returns at once and records what it was asked, on which thread, and
// how many calls of the callback had begun by then.
struct recorded_sleeps {
    struct entry {
        int seconds;
        size_t calls_before;
        std::thread::id thread;
    };
    utils::sleep_function function(scripted_callback& cb) {
        return [this, &cb](int seconds) {
            std::lock_guard<std::mutex> lock(cb._m);
            entries.push_back({seconds, cb.calls, std::this_thread::get_id()});
        };
    }
    std::vector<entry> entries;
};

TEST(TimerLoop, ZeroOrNegativeEndsTheLoopAfterOneCall) {
    for (int first : {0, -1, -5}) {
        // A loop that went on after the first result would sleep and call again.
        scripted_callback cb({first, 2});
        recorded_sleeps sleeps;
        utils::run_with_sleep(cb, sleeps.function(cb));
        EXPECT_EQ(cb.calls, 1u) << "first result " << first;
        EXPECT_TRUE(sleeps.entries.empty()) << "first result " << first;
    }
}

TEST(TimerLoop, SleepsTheReturnedSecondsAfterEachCall) {
    scripted_callback cb({3, 1, 7200, 0});
    recorded_sleeps sleeps;
    utils::run_with_sleep(cb, sleeps.function(cb));
    ASSERT_EQ(cb.calls, 4u);
    ASSERT_EQ(sleeps.entries.size(), 3u);
    const int expected[] = {3, 1, 7200};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sleeps.entries[i].seconds, expected[i]) << "sleep " << i;
        EXPECT_EQ(sleeps.entries[i].calls_before, i + 1) << "sleep " << i;
    }
}

TEST(TimerLoop, RealSleepWaitsFromTheEndOfTheCall) {
    // The first call does a quarter second of work: the wait runs from its end.
    bool first = true;
    scripted_callback cb({1, 0}, [&] {
        if (first) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        first = false;
    });
    utils::run_with_sleep(cb);
    ASSERT_EQ(cb.calls, 2u);
    EXPECT_GE(seconds_between(cb.ends[0], cb.starts[1]), 0.95);
    EXPECT_GE(seconds_between(cb.starts[0], cb.starts[1]), 1.2);
}

TEST(TimerLoop, AsyncRunsOnANewThreadAfterLoggingItsStart) {
    test_support::test_logger().clear();
    std::vector<std::string> debug_at_first_call;
    bool first = true;
    scripted_callback cb({4, 0}, [&] {
        if (first) debug_at_first_call = test_support::test_logger().messages("DEBUG");
        first = false;
    });
    recorded_sleeps sleeps;
    utils::run_with_sleep_async(cb, sleeps.function(cb));
    ASSERT_TRUE(cb.wait_finished(std::chrono::seconds(30)));

    std::lock_guard<std::mutex> lock(cb._m);
    EXPECT_EQ(cb.calls, 2u);
    EXPECT_NE(cb.threads[0], std::this_thread::get_id());
    EXPECT_EQ(cb.threads[0], cb.threads[1]);
    ASSERT_EQ(sleeps.entries.size(), 1u);
    EXPECT_EQ(sleeps.entries[0].seconds, 4);
    EXPECT_EQ(sleeps.entries[0].thread, cb.threads[0]) << "the loop slept on another thread";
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
    recorded_sleeps sleeps;
    utils::run_with_sleep_async(cb, sleeps.function(cb));
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);

    EXPECT_EQ(test_support::test_logger().messages("ERROR"),
              std::vector<std::string>{"failed to create new thread"});
    // Run on the caller's thread, it would have been called by now; on a thread made
    // after all, within far less than the quarter second waited here.
    EXPECT_EQ(cb.calls, 0u) << "the callback ran on the caller's thread";
    EXPECT_FALSE(cb.wait_finished(std::chrono::milliseconds(250))) << "the callback ran after all";
}

void ignore_signal(int) {}

TEST(TimerLoop, SignalCutsTheSleepShort) {
    // A handler with SA_RESTART, as the daemon's handlers have: sleep(3) is never
    // restarted after a handler, whatever the flag, so the sleep returns.
    struct sigaction sa = {};
    struct sigaction old = {};
    sa.sa_handler = ignore_signal;
    sa.sa_flags = SA_RESTART;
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
