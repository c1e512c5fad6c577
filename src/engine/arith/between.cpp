// between/3: argument checks and the enumeration of Low..High by offsets from Low.
#include "arith/between.h"

#include "builtins/arguments.h"

namespace engine {

namespace {

bool isInfinity(const TermStore& s, Cell d)
{
    if (!TermStore::isAtom(d))
        return false;
    return atomOf(d) == atoms::inf || s.atomName(d) == "infinite";
}

} // namespace

bool betweenCall(TermStore& s, Cell* args, uint64_t state, uint64_t& retry)
{
    retry = 0;
    Cell low = s.deref(args[0]);
    Cell high = s.deref(args[1]);
    Cell x = s.deref(args[2]);
    int64_t lowValue, highValue = INT64_MAX;
    if (!expectInteger(s, low, lowValue) || (!isInfinity(s, high) && !expectInteger(s, high, highValue)) || !integerOrVar(s, x))
        return false;
    bool open = TermStore::isVar(x);

    if (state == 0) {
        if (!open) {
            int64_t v = s.integerValue(x);
            return lowValue <= v && v <= highValue;
        }
        if (lowValue > highValue)
            return false;
    }
    // Offsets stay below 2^64, so unsigned arithmetic reaches every value up to High.
    int64_t value = int64_t(uint64_t(lowValue) + state);
    if (value < highValue)
        retry = state + 1;
    Cell cell = s.integer(value);
    if (open) {
        s.bind(x, cell);
        return true;
    }
    return s.unify(x, cell);
}

} // namespace engine
