// The one program and the one interpreter that all clients share.
#include "store/program_store.h"

namespace store {

std::string code;
std::unique_ptr<prolog::Interpreter> prologVM;
SpinThenSleepMutex mutex;

void initProlog()
{
    // The previous interpreter, with everything it held, goes with this assignment.
    prologVM = prolog::Interpreter::create();
    code.clear();
}

} // namespace store
