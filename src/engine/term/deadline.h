// The time bound as the engine sees it. The service's timer thread sets the store's stop flag
// once a request's time is up; a build without threads (WebAssembly in a page's worker) has no
// one to set it, and gives the work a deadline instead: the places that look at the flag look at
// the clock as well.
#pragma once

#include <chrono>

namespace engine {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    void set(Clock::time_point at) { m_at = at; }
    void clear() { m_at = Clock::time_point::max(); }
    // With no deadline set this is one comparison; only a set one reads the clock.
    bool passed() const { return m_at != Clock::time_point::max() && Clock::now() >= m_at; }
    bool isSet() const { return m_at != Clock::time_point::max(); }

private:
    Clock::time_point m_at = Clock::time_point::max();
};

} // namespace engine
