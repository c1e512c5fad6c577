// The one program and the one interpreter that all clients share, and the lock that guards both.
#pragma once

#include "prolog/interpreter.h"

#include <memory>
#include <mutex>
#include <string>

namespace store {

// The current program text, byte for byte as loads and adds composed it; no encoding is converted
// on the way in or out. Guarded by mutex.
extern std::string code;

// The one live interpreter; only initProlog replaces it. Guarded by mutex.
extern std::unique_ptr<prolog::Interpreter> prologVM;

// Guards code and prologVM together. Not re-entrant: a handler takes it once, scope-bound, right
// after its method check and its body read.
extern std::mutex mutex;

// A fresh interpreter on the process's standard streams into prologVM, then code emptied. Called
// once at start-up before serving, and by /load with mutex held.
void initProlog();

} // namespace store
