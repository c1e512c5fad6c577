// The one timer thread that stops work on the interpreter past its deadline.
#include "store/time_bound.h"

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace store {

namespace {

using Clock = std::chrono::steady_clock;

class Watchdog {
public:
    Watchdog()
        : m_thread([this] { run(); })
    {
    }

    void arm(prolog::Interpreter& interpreter, Clock::time_point deadline)
    {
        std::lock_guard lock(m_mutex);
        m_target = &interpreter;
        m_deadline = deadline;
        m_fired.store(false, std::memory_order_relaxed);
        // Bounds come one after another, each with the same limit: the thread, asleep until an
        // earlier deadline, finds this one when it wakes and sleeps on. Only a thread asleep past
        // this deadline (with no bound to watch, until woken) needs waking, which spares every
        // request a wake-up of the timer thread and the switches to and from it.
        if (deadline < m_wakeAt)
            m_changed.notify_one();
    }

    // Once this returns, the timer cannot touch the interpreter any more: it interrupts only
    // under m_mutex, and only while m_target is set.
    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
        // No wake-up: the thread finds nothing to do when it wakes at the old deadline.
    }

    bool fired() const { return m_fired.load(std::memory_order_relaxed); }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_target) {
                m_wakeAt = Clock::time_point::max();
                m_changed.wait(lock);
            } else if (Clock::now() >= m_deadline) {
                m_target->interrupt();
                m_fired.store(true, std::memory_order_relaxed);
                m_target = nullptr;
            } else {
                m_wakeAt = m_deadline;
                m_changed.wait_until(lock, m_deadline);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    prolog::Interpreter* m_target = nullptr;
    Clock::time_point m_deadline;
    // When the thread wakes by itself next: the deadline it sleeps until, or never.
    Clock::time_point m_wakeAt = Clock::time_point::max();
    std::atomic<bool> m_fired { false };
    std::thread m_thread;
};

Watchdog& watchdog()
{
    // Never destroyed: its thread waits for ever, and a process that ends (halt/1 from any thread
    // included) must not wait for it or destroy it under a request that is still running.
    static Watchdog* s_watchdog = [] {
        auto* made = new Watchdog();
        // A process that ends with a bound open (halt/1 inside a query) destroys prologVM on its
        // way out; registered after prologVM was made, this runs before, so the timer cannot
        // reach the interpreter then.
        std::atexit([] { watchdog().disarm(); });
        return made;
    }();
    return *s_watchdog;
}

} // namespace

TimeBound::TimeBound(prolog::Interpreter& interpreter, std::chrono::milliseconds limit)
    : m_interpreter(interpreter)
{
    // A stop left over from work before this one is not this work's.
    m_interpreter.clearInterrupt();
    watchdog().arm(interpreter, Clock::now() + limit);
}

TimeBound::~TimeBound()
{
    watchdog().disarm();
    m_interpreter.clearInterrupt();
}

bool TimeBound::expired() const { return watchdog().fired(); }

} // namespace store
