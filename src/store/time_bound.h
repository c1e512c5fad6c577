// The time bound on one request's work on the interpreter: when the work outlives its limit, or
// its client leaves, the interpreter is interrupted, and the work ends with the engine's
// time-limit error.
#pragma once

#include "prolog/interpreter.h"

#include <chrono>
#include <functional>

namespace store {

// Interrupts `interpreter` once `limit` has passed, unless the bound has ended before. One timer
// thread serves the whole service; it watches one bound at a time, which suffices because every
// bound is made and ended under mutex, around work on prologVM.
//
// Ending the bound (its destructor) first makes sure the timer can no longer fire for it, then
// withdraws any stop that the work did not meet, so that neither a request that ended in time
// nor the request after it is ever stopped by a timer that is no longer its own.
//
// With `clientLeft` (the request's probe, which must outlive the bound), work that has run for a
// while is also stopped once its client has closed the connection: nobody would read its reply,
// and everyone else waits for the lock it holds.
class TimeBound {
public:
    TimeBound(prolog::Interpreter& interpreter, std::chrono::milliseconds limit, const std::function<bool()>& clientLeft = {});
    ~TimeBound();
    TimeBound(const TimeBound&) = delete;
    TimeBound& operator=(const TimeBound&) = delete;

    // True once the limit has passed and the interpreter has been interrupted.
    bool expired() const;
    // True once the client was found gone and the interpreter has been interrupted.
    bool clientLeft() const;

private:
    prolog::Interpreter& m_interpreter;
};

} // namespace store
