// The one program and the one interpreter that all clients share, and the lock that guards both.
#pragma once

#include "prolog/interpreter.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace store {

// The current program text, byte for byte as loads and adds composed it; no encoding is converted
// on the way in or out. Guarded by mutex.
extern std::string code;

// The one live interpreter; only initProlog replaces it. Guarded by mutex.
extern std::unique_ptr<prolog::Interpreter> prologVM;

// A mutex that, when taken, first waits a little without sleeping. Requests hold the program's
// lock for a few microseconds each; a thread that went to sleep at once, and had to be woken, would
// spend longer switching than the holder spends working. On a single processor the holder cannot
// run while a waiter spins, so there it sleeps at once.
class SpinThenSleepMutex {
public:
    void lock()
    {
        for (int attempt = 0; attempt < s_spins; ++attempt) {
            if (m_mutex.try_lock())
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_mutex.lock();
    }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    // A fraction of a millisecond of spinning: longer than most requests hold the lock, and
    // nothing beside a query that runs for long.
    static inline const int s_spins = std::thread::hardware_concurrency() > 1 ? 4000 : 0;
    std::mutex m_mutex;
};

// Guards code and prologVM together. Not re-entrant: a handler takes it once, scope-bound, right
// after its method check and its body read.
extern SpinThenSleepMutex mutex;

// A fresh interpreter on the process's standard streams into prologVM, then code emptied. Called
// once at start-up before serving, and by /load with mutex held.
void initProlog();

} // namespace store
