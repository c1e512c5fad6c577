// The one timer thread that stops work on the interpreter past its deadline.
#include "store/time_bound.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace store {

namespace {

using Clock = std::chrono::steady_clock;

// Work shorter than this is never asked whether its client has left, and longer work is asked
// this often after that: a stop comes within about 75 ms of the client's leaving, and the many
// short requests of a busy service cost the timer thread nothing more than before.
constexpr auto s_firstProbe = std::chrono::milliseconds(50);
constexpr auto s_probeInterval = std::chrono::milliseconds(25);

class Watchdog {
public:
    Watchdog()
        : m_thread([this] { run(); })
    {
    }

    void arm(prolog::Interpreter& interpreter, Clock::time_point deadline, const std::function<bool()>* clientLeft)
    {
        std::lock_guard lock(m_mutex);
        m_target = &interpreter;
        m_deadline = deadline;
        m_clientLeft = clientLeft && *clientLeft ? clientLeft : nullptr;
        m_probeAt = Clock::now() + s_firstProbe;
        m_fired.store(false, std::memory_order_relaxed);
        m_left.store(false, std::memory_order_relaxed);
        // Bounds come one after another, each with the same limit: the thread, asleep until an
        // earlier time, finds this one when it wakes and sleeps on. Only a thread asleep past
        // this bound's first time (with no bound to watch, until woken) needs waking, which spares
        // every request a wake-up of the timer thread and the switches to and from it.
        if (nextTime() < m_wakeAt)
            m_changed.notify_one();
    }

    // Once this returns, the timer cannot touch the interpreter or the probe any more: it uses
    // them only under m_mutex, and only while m_target is set.
    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
        m_clientLeft = nullptr;
        // No wake-up: the thread finds nothing to do when it wakes at the old time.
    }

    bool fired() const { return m_fired.load(std::memory_order_relaxed); }
    bool left() const { return m_left.load(std::memory_order_relaxed); }

private:
    // When the thread must next look at the bound being watched.
    Clock::time_point nextTime() const { return m_clientLeft ? std::min(m_deadline, m_probeAt) : m_deadline; }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_target) {
                m_wakeAt = Clock::time_point::max();
                m_changed.wait(lock);
                continue;
            }
            Clock::time_point now = Clock::now();
            if (now >= m_deadline) {
                stop(m_fired);
                continue;
            }
            if (m_clientLeft && now >= m_probeAt) {
                if ((*m_clientLeft)()) {
                    stop(m_left);
                    continue;
                }
                m_probeAt = now + s_probeInterval;
            }
            m_wakeAt = nextTime();
            m_changed.wait_until(lock, m_wakeAt);
        }
    }

    void stop(std::atomic<bool>& why)
    {
        m_target->interrupt();
        why.store(true, std::memory_order_relaxed);
        m_target = nullptr;
        m_clientLeft = nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    prolog::Interpreter* m_target = nullptr;
    Clock::time_point m_deadline;
    const std::function<bool()>* m_clientLeft = nullptr;
    Clock::time_point m_probeAt;
    // When the thread wakes by itself next: the time it sleeps until, or never.
    Clock::time_point m_wakeAt = Clock::time_point::max();
    std::atomic<bool> m_fired { false };
    std::atomic<bool> m_left { false };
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

TimeBound::TimeBound(prolog::Interpreter& interpreter, std::chrono::milliseconds limit, const std::function<bool()>& clientLeft)
    : m_interpreter(interpreter)
{
    // A stop left over from work before this one is not this work's.
    m_interpreter.clearInterrupt();
    watchdog().arm(interpreter, Clock::now() + limit, &clientLeft);
}

TimeBound::~TimeBound()
{
    watchdog().disarm();
    m_interpreter.clearInterrupt();
}

bool TimeBound::expired() const { return watchdog().fired(); }

bool TimeBound::clientLeft() const { return watchdog().left(); }

} // namespace store
