// Arithmetic evaluation: dispatch from functor to operation, an explicit-stack walk of the
// expression, and the operations themselves with their ISO errors.
#include "arith/eval.h"

#include "term/errors.h"

#include <array>
#include <bit>
#include <cfloat>
#include <cstring>
#include <memory>
#include <string_view>

namespace engine {

namespace {

// Every evaluable functor. Each operation has one arity, so -/1 and -/2 are different operations.
enum class Op : uint8_t {
    None, // not evaluable
    // arity 0
    Pi,
    E,
    Epsilon,
    // arity 1
    Neg,
    Pos,
    Abs,
    Sign,
    Sqrt,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Exp,
    Log,
    ToFloat,
    ToInteger,
    FloatIntegerPart,
    FloatFractionalPart,
    Truncate,
    Round,
    Ceiling,
    Floor,
    BitNot,
    // arity 2
    Add,
    Sub,
    Mul,
    Divide,
    IntDivide,
    Rem,
    Mod,
    FloorDivide,
    Min,
    Max,
    Atan2,
    FloatPower,
    Power,
    ShiftRight,
    ShiftLeft,
    BitAnd,
    BitOr,
    Xor,
};

// Evaluable functors named by predefined atoms: their indices are constants, so a flat table
// indexed by atom and arity resolves them with one load.
using OpRow = std::array<Op, 3>;

constexpr std::array<OpRow, atoms::PredefinedCount> makePredefinedOps()
{
    std::array<OpRow, atoms::PredefinedCount> table {};
    table[atoms::pi][0] = Op::Pi;
    table[atoms::e][0] = Op::E;
    table[atoms::epsilon][0] = Op::Epsilon;
    table[atoms::minus][1] = Op::Neg;
    table[atoms::minus][2] = Op::Sub;
    table[atoms::plus][1] = Op::Pos;
    table[atoms::plus][2] = Op::Add;
    table[atoms::star][2] = Op::Mul;
    table[atoms::slash][2] = Op::Divide;
    table[atoms::doubleSlash][2] = Op::IntDivide;
    table[atoms::caret][2] = Op::Power;
    table[atoms::float_][1] = Op::ToFloat;
    table[atoms::integer][1] = Op::ToInteger;
    return table;
}

constexpr std::array<OpRow, atoms::PredefinedCount> s_predefinedOps = makePredefinedOps();

// Evaluable functors whose names are interned per store.
struct NamedOp {
    std::string_view name;
    int arity;
    Op op;
};

constexpr NamedOp s_namedOps[] = {
    { "rem", 2, Op::Rem },
    { "mod", 2, Op::Mod },
    { "div", 2, Op::FloorDivide },
    { "min", 2, Op::Min },
    { "max", 2, Op::Max },
    { "abs", 1, Op::Abs },
    { "sign", 1, Op::Sign },
    { "sqrt", 1, Op::Sqrt },
    { "sin", 1, Op::Sin },
    { "cos", 1, Op::Cos },
    { "tan", 1, Op::Tan },
    { "asin", 1, Op::Asin },
    { "acos", 1, Op::Acos },
    { "atan", 1, Op::Atan },
    { "atan", 2, Op::Atan2 },
    { "atan2", 2, Op::Atan2 },
    { "exp", 1, Op::Exp },
    { "log", 1, Op::Log },
    { "**", 2, Op::FloatPower },
    { "float_integer_part", 1, Op::FloatIntegerPart },
    { "float_fractional_part", 1, Op::FloatFractionalPart },
    { "truncate", 1, Op::Truncate },
    { "round", 1, Op::Round },
    { "ceiling", 1, Op::Ceiling },
    { "floor", 1, Op::Floor },
    { ">>", 2, Op::ShiftRight },
    { "<<", 2, Op::ShiftLeft },
    { "/\\", 2, Op::BitAnd },
    { "\\/", 2, Op::BitOr },
    { "\\", 1, Op::BitNot },
    { "xor", 2, Op::Xor },
};

// The indices of the named evaluables in one store, in a small open-addressing table keyed by
// atom index. A store is recognised by its address together with its serial number, so a new
// store that happens to reuse a dead store's address never inherits the dead store's indices. The
// names are interned when an interpreter is made (internEvaluableNames), before its atoms become
// permanent, so the indices stay valid for as long as the store lives.
struct StoreOps {
    static constexpr size_t Slots = 64; // a power of two, well above the number of names
    static constexpr uint32_t Empty = UINT32_MAX;

    const TermStore* store = nullptr;
    uint64_t serial = 0;
    std::array<uint32_t, Slots> keys {};
    std::array<OpRow, Slots> ops {};

    bool valid(const TermStore& s) const { return store == &s && serial == s.serial; }

    Op find(uint32_t atom, uint64_t arity) const
    {
        for (size_t slot = atom & (Slots - 1);; slot = (slot + 1) & (Slots - 1)) {
            if (keys[slot] == atom)
                return ops[slot][arity];
            if (keys[slot] == Empty)
                return Op::None;
        }
    }

    void resolve(TermStore& s)
    {
        keys.fill(Empty);
        for (const NamedOp& named : s_namedOps) {
            uint32_t atom = s.atoms.intern(named.name);
            size_t slot = atom & (Slots - 1);
            while (keys[slot] != Empty && keys[slot] != atom)
                slot = (slot + 1) & (Slots - 1);
            if (keys[slot] == Empty) {
                keys[slot] = atom;
                ops[slot] = OpRow {};
            }
            ops[slot][named.arity] = named.op;
        }
        store = &s;
        serial = s.serial;
    }
};

// A few stores per thread: an interpreter rarely alternates between more.
struct StoreOpsCache {
    std::array<StoreOps, 4> entries {};
    size_t nextVictim = 0;

    const StoreOps& lookup(TermStore& s)
    {
        for (const StoreOps& entry : entries)
            if (entry.valid(s))
                return entry;
        StoreOps& entry = entries[nextVictim];
        nextVictim = (nextVictim + 1) % entries.size();
        entry.resolve(s);
        return entry;
    }
};

constinit thread_local StoreOpsCache s_storeOps;

// ---------------------------------------------------------------------------------------------
// Errors and conversions. Every operation gives its result in `out` and returns true, or records
// its error in the store and returns false.

Number makeInt(int64_t v) { return { false, v, 0.0 }; }
Number makeFloat(double v) { return { true, 0, v }; }

double toDouble(Number n) { return n.isFloat ? n.f : double(n.i); }

bool notInteger(TermStore& s, Number n) { return raiseType(s, atoms::integer, numberToCell(s, n)); }

bool intResult(Number& out, int64_t v)
{
    out = makeInt(v);
    return true;
}

// A float result must be finite: infinity is an overflow and NaN an undefined value.
bool floatResult(TermStore& s, Number& out, double r)
{
    if (std::isfinite(r)) [[likely]] {
        out = makeFloat(r);
        return true;
    }
    return raiseEvaluation(s, std::isnan(r) ? atoms::undefined : atoms::float_overflow);
}

bool requireIntegers(TermStore& s, Number a, Number b)
{
    if (a.isFloat)
        return notInteger(s, a);
    if (b.isFloat)
        return notInteger(s, b);
    return true;
}

// A float already rounded to an integral value, as an integer. Doubles in [-2^63, 2^63) convert
// exactly; everything outside, infinities included, overflows.
bool integralToInt(TermStore& s, Number& out, double r)
{
    if (std::isnan(r))
        return raiseEvaluation(s, atoms::undefined);
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
        return raiseEvaluation(s, atoms::int_overflow);
    return intResult(out, int64_t(r));
}

// ---------------------------------------------------------------------------------------------
// The operations.

// Arithmetic shift right by any count: what is shifted out is lost.
int64_t shiftRight(int64_t a, uint64_t bits)
{
    if (bits >= 64)
        return a < 0 ? -1 : 0;
    return a >> bits;
}

// Shift left; a result that loses bits (its sign included) overflows, since there are no wider
// integers to hold it.
bool shiftLeft(TermStore& s, Number& out, int64_t a, uint64_t bits)
{
    if (a == 0)
        return intResult(out, 0);
    if (bits >= 64)
        return raiseEvaluation(s, atoms::int_overflow);
    int64_t r = int64_t(uint64_t(a) << bits);
    if ((r >> bits) != a)
        return raiseEvaluation(s, atoms::int_overflow);
    return intResult(out, r);
}

// The magnitude of a negative shift count, which shifts the other way.
uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// ^ on two integers: an integer. A negative exponent has an integer result only for the bases 1
// and -1; 0 has none (a division by zero), and any other base would need a float.
bool integerPower(TermStore& s, Number& out, int64_t base, int64_t exponent)
{
    if (exponent < 0) {
        if (base == 1)
            return intResult(out, 1);
        if (base == -1)
            return intResult(out, (exponent & 1) ? -1 : 1);
        if (base == 0)
            return raiseEvaluation(s, atoms::zero_divisor);
        return raiseType(s, atoms::float_, s.integer(base));
    }
    int64_t result = 1;
    int64_t square = base;
    for (uint64_t e = uint64_t(exponent); e != 0;) {
        if ((e & 1) && __builtin_mul_overflow(result, square, &result))
            return raiseEvaluation(s, atoms::int_overflow);
        e >>= 1;
        if (e != 0 && __builtin_mul_overflow(square, square, &square))
            return raiseEvaluation(s, atoms::int_overflow);
    }
    return intResult(out, result);
}

bool floatPower(TermStore& s, Number& out, double base, double exponent)
{
    if (base == 0.0 && exponent < 0.0)
        return raiseEvaluation(s, atoms::zero_divisor);
    return floatResult(s, out, std::pow(base, exponent));
}

bool applyUnary(TermStore& s, Op op, Number a, Number& out)
{
    switch (op) {
    case Op::Neg:
        if (a.isFloat) {
            out = makeFloat(-a.f);
            return true;
        }
        if (a.i == INT64_MIN)
            return raiseEvaluation(s, atoms::int_overflow);
        return intResult(out, -a.i);
    case Op::Pos:
        out = a;
        return true;
    case Op::Abs:
        if (a.isFloat) {
            out = makeFloat(std::fabs(a.f));
            return true;
        }
        if (a.i == INT64_MIN)
            return raiseEvaluation(s, atoms::int_overflow);
        return intResult(out, a.i < 0 ? -a.i : a.i);
    case Op::Sign:
        if (a.isFloat) {
            // clang-format off
            out = makeFloat(a.f > 0.0 ? 1.0 : a.f < 0.0 ? -1.0 : std::isnan(a.f) ? a.f : 0.0);
            // clang-format on
            return true;
        }
        return intResult(out, (a.i > 0) - (a.i < 0));
    case Op::Sqrt: {
        double x = toDouble(a);
        if (x < 0.0)
            return raiseEvaluation(s, atoms::undefined);
        return floatResult(s, out, std::sqrt(x));
    }
    case Op::Sin:
        return floatResult(s, out, std::sin(toDouble(a)));
    case Op::Cos:
        return floatResult(s, out, std::cos(toDouble(a)));
    case Op::Tan:
        return floatResult(s, out, std::tan(toDouble(a)));
    case Op::Asin:
        return floatResult(s, out, std::asin(toDouble(a)));
    case Op::Acos:
        return floatResult(s, out, std::acos(toDouble(a)));
    case Op::Atan:
        return floatResult(s, out, std::atan(toDouble(a)));
    case Op::Exp:
        return floatResult(s, out, std::exp(toDouble(a)));
    case Op::Log: {
        // log(0) is a pole, not an overflow: ISO calls it undefined like any x =< 0.
        double x = toDouble(a);
        if (x <= 0.0)
            return raiseEvaluation(s, atoms::undefined);
        return floatResult(s, out, std::log(x));
    }
    case Op::ToFloat:
        out = a.isFloat ? a : makeFloat(double(a.i));
        return true;
    case Op::FloatIntegerPart:
        if (!a.isFloat)
            return raiseType(s, atoms::float_, s.integer(a.i));
        return floatResult(s, out, std::trunc(a.f));
    case Op::FloatFractionalPart:
        if (!a.isFloat)
            return raiseType(s, atoms::float_, s.integer(a.i));
        return floatResult(s, out, a.f - std::trunc(a.f));
    // The conversions to integer leave an integer unchanged.
    case Op::Truncate:
        if (a.isFloat)
            return integralToInt(s, out, std::trunc(a.f));
        out = a;
        return true;
    case Op::ToInteger:
    case Op::Round:
        // Halfway cases go away from zero: round(-2.5) is -3.
        if (a.isFloat)
            return integralToInt(s, out, std::round(a.f));
        out = a;
        return true;
    case Op::Ceiling:
        if (a.isFloat)
            return integralToInt(s, out, std::ceil(a.f));
        out = a;
        return true;
    case Op::Floor:
        if (a.isFloat)
            return integralToInt(s, out, std::floor(a.f));
        out = a;
        return true;
    case Op::BitNot:
        if (a.isFloat)
            return notInteger(s, a);
        return intResult(out, ~a.i);
    default:
        break;
    }
    out = a; // unreachable: the walk only applies unary operations here
    return true;
}

bool applyBinary(TermStore& s, Op op, Number a, Number b, Number& out)
{
    bool integers = !a.isFloat && !b.isFloat;
    int64_t r;
    switch (op) {
    case Op::Add:
        if (integers) {
            if (__builtin_add_overflow(a.i, b.i, &r))
                return raiseEvaluation(s, atoms::int_overflow);
            return intResult(out, r);
        }
        return floatResult(s, out, toDouble(a) + toDouble(b));
    case Op::Sub:
        if (integers) {
            if (__builtin_sub_overflow(a.i, b.i, &r))
                return raiseEvaluation(s, atoms::int_overflow);
            return intResult(out, r);
        }
        return floatResult(s, out, toDouble(a) - toDouble(b));
    case Op::Mul:
        if (integers) {
            if (__builtin_mul_overflow(a.i, b.i, &r))
                return raiseEvaluation(s, atoms::int_overflow);
            return intResult(out, r);
        }
        return floatResult(s, out, toDouble(a) * toDouble(b));
    case Op::Divide: {
        // / always gives a float. 0/0 has no value at all, x/0 is a division by zero.
        double x = toDouble(a), y = toDouble(b);
        if (y == 0.0)
            return raiseEvaluation(s, x == 0.0 || std::isnan(x) ? atoms::undefined : atoms::zero_divisor);
        if (integers && b.i != -1 && a.i % b.i == 0) {
            out = makeFloat(double(a.i / b.i)); // exact quotient: one rounding, not three
            return true;
        }
        return floatResult(s, out, x / y);
    }
    case Op::IntDivide:
        if (!requireIntegers(s, a, b))
            return false;
        if (b.i == 0)
            return raiseEvaluation(s, atoms::zero_divisor);
        if (a.i == INT64_MIN && b.i == -1)
            return raiseEvaluation(s, atoms::int_overflow);
        return intResult(out, a.i / b.i); // toward zero, as integer_rounding_function says
    case Op::Rem:
        if (!requireIntegers(s, a, b))
            return false;
        if (b.i == 0)
            return raiseEvaluation(s, atoms::zero_divisor);
        return intResult(out, b.i == -1 ? 0 : a.i % b.i);
    case Op::Mod: {
        if (!requireIntegers(s, a, b))
            return false;
        if (b.i == 0)
            return raiseEvaluation(s, atoms::zero_divisor);
        if (b.i == -1)
            return intResult(out, 0);
        int64_t m = a.i % b.i;
        if (m != 0 && ((m < 0) != (b.i < 0)))
            m += b.i;
        return intResult(out, m);
    }
    case Op::FloorDivide: {
        if (!requireIntegers(s, a, b))
            return false;
        if (b.i == 0)
            return raiseEvaluation(s, atoms::zero_divisor);
        if (a.i == INT64_MIN && b.i == -1)
            return raiseEvaluation(s, atoms::int_overflow);
        int64_t q = a.i / b.i;
        if (a.i % b.i != 0 && ((a.i < 0) != (b.i < 0)))
            --q;
        return intResult(out, q);
    }
    case Op::Min:
    case Op::Max: {
        int c = compareNumbers(a, b);
        if (c == 0) // equal values of mixed types: the float
            out = a.isFloat ? a : b;
        else
            out = (c < 0) == (op == Op::Min) ? a : b;
        return true;
    }
    case Op::Atan2: {
        double y = toDouble(a), x = toDouble(b);
        if (y == 0.0 && x == 0.0)
            return raiseEvaluation(s, atoms::undefined);
        return floatResult(s, out, std::atan2(y, x));
    }
    case Op::FloatPower:
        return floatPower(s, out, toDouble(a), toDouble(b));
    case Op::Power:
        if (integers)
            return integerPower(s, out, a.i, b.i);
        return floatPower(s, out, toDouble(a), toDouble(b));
    case Op::ShiftRight:
        if (!requireIntegers(s, a, b))
            return false;
        if (b.i >= 0)
            return intResult(out, shiftRight(a.i, uint64_t(b.i)));
        return shiftLeft(s, out, a.i, magnitude(b.i));
    case Op::ShiftLeft:
        if (!requireIntegers(s, a, b))
            return false;
        if (b.i >= 0)
            return shiftLeft(s, out, a.i, uint64_t(b.i));
        return intResult(out, shiftRight(a.i, magnitude(b.i)));
    case Op::BitAnd:
        if (!requireIntegers(s, a, b))
            return false;
        return intResult(out, a.i & b.i);
    case Op::BitOr:
        if (!requireIntegers(s, a, b))
            return false;
        return intResult(out, a.i | b.i);
    case Op::Xor:
        if (!requireIntegers(s, a, b))
            return false;
        return intResult(out, a.i ^ b.i);
    default:
        break;
    }
    out = a; // unreachable: the walk only applies binary operations here
    return true;
}

Number constant(Op op)
{
    switch (op) {
    case Op::Pi:
        return makeFloat(3.14159265358979323846);
    case Op::E:
        return makeFloat(2.71828182845904523536);
    default:
        return makeFloat(DBL_EPSILON);
    }
}

// ---------------------------------------------------------------------------------------------
// The walk.

// A stack that lives in place while small and moves to the heap only for deep expressions.
template<typename T, size_t InlineCapacity>
class SmallStack {
public:
    SmallStack() = default;
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

    bool empty() const { return m_size == 0; }
    void push(const T& value)
    {
        if (m_size == m_capacity) [[unlikely]]
            grow();
        m_data[m_size++] = value;
    }
    T pop() { return m_data[--m_size]; }
    T& top() { return m_data[m_size - 1]; }

private:
    void grow()
    {
        std::unique_ptr<T[]> bigger(new T[m_capacity * 2]);
        std::memcpy(bigger.get(), m_data, m_size * sizeof(T));
        m_spill = std::move(bigger);
        m_data = m_spill.get();
        m_capacity *= 2;
    }

    T m_inline[InlineCapacity];
    T* m_data = m_inline;
    size_t m_size = 0;
    size_t m_capacity = InlineCapacity;
    std::unique_ptr<T[]> m_spill;
};

// What is left to do above the subexpression being evaluated.
enum class Pending : uint8_t {
    Unary,      // apply `op` to the value of the subexpression
    RightArg,   // the subexpression was the left argument: evaluate `right`, then apply `op`
    BothValues, // the subexpression was the right argument; the left one waits on the value stack
};

struct Task {
    Cell right;
    Op op;
    Pending pending;
};

// The operation of an atom or compound that is not a predefined evaluable; Op::None after
// recording type_error(evaluable, Name/Arity).
[[gnu::noinline]] Op namedOperationOf(TermStore& s, const StoreOps*& named, uint32_t name, uint64_t arity)
{
    Op op = Op::None;
    if (arity <= 2 && name >= atoms::PredefinedCount) {
        if (named == nullptr)
            named = &s_storeOps.lookup(s);
        op = named->find(name, arity);
    }
    if (op == Op::None)
        raiseType(s, atoms::evaluable, indicator(s, name, arity));
    return op;
}

inline Op operationOf(TermStore& s, const StoreOps*& named, uint32_t name, uint64_t arity)
{
    if (name < atoms::PredefinedCount && arity <= 2) [[likely]] {
        Op op = s_predefinedOps[name][arity];
        if (op != Op::None) [[likely]]
            return op;
    }
    return namedOperationOf(s, named, name, arity);
}

// The value of a dereferenced leaf other than an inline integer: boxed numbers, atoms naming
// constants, and the errors for variables and everything else.
[[gnu::noinline]] bool otherLeafValue(TermStore& s, const StoreOps*& named, Cell d, Number& out)
{
    switch (tagOf(d)) {
    case TagBox: {
        BoxKind kind = boxKind(s.heap[cellValue(d)]);
        if (kind == BoxFloat) {
            out = makeFloat(s.floatValue(d));
            return true;
        }
        if (kind == BoxInt64)
            return intResult(out, s.integerValue(d));
        return raiseType(s, atoms::evaluable, d);
    }
    case TagAtom: {
        Op op = operationOf(s, named, atomOf(d), 0);
        if (op == Op::None)
            return false;
        out = constant(op);
        return true;
    }
    default:
        return raiseInstantiation(s);
    }
}

inline bool isLeaf(Cell d) { return tagOf(d) != TagStr && tagOf(d) != TagList; }

inline bool leafValue(TermStore& s, const StoreOps*& named, Cell d, Number& out)
{
    if (tagOf(d) == TagInt) [[likely]]
        return intResult(out, smallIntValue(d));
    return otherLeafValue(s, named, d, out);
}

// Post-order walk with an explicit stack. The walk descends left arguments without pushing
// them, keeps the value just computed in a local, and evaluates a right argument that is a leaf
// on the spot, so a left-leaning chain such as 1+1+...+1 costs one task per operator. Arguments
// are evaluated, and raise their errors, left to right, each functor being checked before its
// arguments.
bool evaluateTree(TermStore& s, const StoreOps*& named, Cell root, Number& out)
{
    SmallStack<Task, 32> tasks;
    SmallStack<Number, 16> waiting;
    Cell current = root;
    for (;;) {
        Number value;
        // Descend along first arguments to a leaf.
        for (;;) {
            Cell d = s.deref(current);
            if (isLeaf(d)) {
                if (!leafValue(s, named, d, value))
                    return false;
                break;
            }
            uint64_t arity = s.arityOf(d);
            Op op = operationOf(s, named, s.nameOf(d), arity);
            if (op == Op::None)
                return false;
            Cell* args = s.args(d);
            tasks.push({ arity == 2 ? args[1] : Cell(0), op, arity == 2 ? Pending::RightArg : Pending::Unary });
            current = args[0];
        }
        // Climb while the pending operations can be completed.
        for (;;) {
            if (tasks.empty()) {
                out = value;
                return true;
            }
            Task& task = tasks.top();
            if (task.pending == Pending::Unary) {
                if (!applyUnary(s, task.op, value, value))
                    return false;
                tasks.pop();
            } else if (task.pending == Pending::BothValues) {
                if (!applyBinary(s, task.op, waiting.pop(), value, value))
                    return false;
                tasks.pop();
            } else {
                Cell right = s.deref(task.right);
                if (!isLeaf(right)) {
                    task.pending = Pending::BothValues;
                    waiting.push(value);
                    current = right;
                    break;
                }
                Number rightValue;
                if (!leafValue(s, named, right, rightValue) || !applyBinary(s, task.op, value, rightValue, value))
                    return false;
                tasks.pop();
            }
        }
    }
}

} // namespace

namespace {

// Everything but the hottest shape: a compound or leaf of any kind, starting with an operation
// on inline integers, which needs no walk.
[[gnu::noinline]] bool evaluateGeneral(TermStore& s, Cell d, Number& out)
{
    const StoreOps* named = nullptr;
    if (tagOf(d) == TagStr) {
        Cell functor = s.heap[cellValue(d)];
        uint32_t name = functorAtom(functor);
        uint64_t arity = functorArity(functor);
        Cell a = s.deref(s.heap[cellValue(d) + 1]);
        if (arity == 2) {
            Cell b = s.deref(s.heap[cellValue(d) + 2]);
            if (tagOf(a) == TagInt && tagOf(b) == TagInt) {
                Op op = operationOf(s, named, name, 2);
                return op != Op::None && applyBinary(s, op, makeInt(smallIntValue(a)), makeInt(smallIntValue(b)), out);
            }
        } else if (arity == 1 && tagOf(a) == TagInt) {
            Op op = operationOf(s, named, name, 1);
            return op != Op::None && applyUnary(s, op, makeInt(smallIntValue(a)), out);
        }
    }
    return evaluateTree(s, named, d, out);
}

} // namespace

bool evaluate(TermStore& s, Cell expression, Number& out)
{
    Cell d = s.deref(expression);
    if (tagOf(d) == TagInt)
        return intResult(out, smallIntValue(d));
    // The hottest shape, as in N1 is N-1: + or - on two inline integers. Their sum and
    // difference fit 62 bits, so they need no overflow check.
    if (tagOf(d) == TagStr) {
        Cell functor = s.heap[cellValue(d)];
        if (functor == makeFunctor(atoms::minus, 2) || functor == makeFunctor(atoms::plus, 2)) {
            Cell a = s.deref(s.heap[cellValue(d) + 1]);
            Cell b = s.deref(s.heap[cellValue(d) + 2]);
            if (tagOf(a) == TagInt && tagOf(b) == TagInt) {
                int64_t x = smallIntValue(a), y = smallIntValue(b);
                return intResult(out, functor == makeFunctor(atoms::plus, 2) ? x + y : x - y);
            }
        }
    }
    return evaluateGeneral(s, d, out);
}

Cell numberToCell(TermStore& s, Number n) { return n.isFloat ? s.floating(n.f) : s.integer(n.i); }

namespace {

int compareFloats(double a, double b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    if (a == b)
        return 0;
    return std::isnan(a) ? (std::isnan(b) ? 0 : 1) : -1;
}

} // namespace

int compareNumbers(Number a, Number b)
{
    if (!a.isFloat) {
        if (!b.isFloat)
            return (a.i > b.i) - (a.i < b.i);
        return compareFloats(double(a.i), b.f);
    }
    return compareFloats(a.f, b.isFloat ? b.f : double(b.i));
}

void internEvaluableNames(TermStore& store)
{
    for (const NamedOp& named : s_namedOps)
        store.atoms.intern(named.name);
}

} // namespace engine
