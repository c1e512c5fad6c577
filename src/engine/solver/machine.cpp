// The abstract machine's dispatch loop: one function that runs instructions until a run succeeds,
// fails, raises an error nothing catches, or halts.
//
// Nothing here recurses on the C++ stack per Prolog call: a call moves the instruction pointer,
// a return follows the continuation, backtracking pops the choicepoint stack, and a meta-call
// (call/N, catch/3, findall/3, however deeply nested) sets up its frame and jumps back into the
// loop. Exceptions travel as Prolog balls: a native records its error and returns, throw/1
// unwinds the machine's own stacks. The only C++ re-entry is a nested run (a directive run by
// consult/1 from inside a query). The other parts of the machine: stacks.cpp,
// clause_selection.cpp, calls.cpp, findall.cpp, reclamation.cpp, unwinding.cpp, runs.cpp, and
// the heap collector in collector.cpp.
#include "solver/machine_inline.h"

#include "term/copy.h"
#include "term/errors.h"

#include <bit>
#include <cstring>
#include <exception>
#include <new>

namespace engine {

// --- the dispatch loop ---

// A constant of the head against the cell `t`: a variable is bound to it, anything else must be it.
inline bool Machine::matchConstant(Cell t, Cell constant)
{
    Cell d = m_store.deref(t);
    if (d == constant)
        return true;
    if (tagOf(d) != TagRef)
        return false;
    m_store.bind(d, constant);
    return true;
}

// The boxed constant of instruction `i` (kind in `a`, payload in `c`), made on the heap.
inline Cell Machine::boxedConstant(const Instr* i) { return m_store.boxed(BoxKind(i->a), i->c); }

// matchConstant for a boxed constant: equal boxes have equal headers and payloads.
inline bool Machine::matchBoxed(Cell t, const Instr* i)
{
    Cell d = m_store.deref(t);
    if (tagOf(d) == TagRef) {
        m_store.bind(d, boxedConstant(i));
        return true;
    }
    if (tagOf(d) != TagBox)
        return false;
    const Cell* box = m_store.heap + cellValue(d);
    return box[0] == makeBoxHeader(BoxKind(i->a), 1) && box[1] == i->c;
}

// The exact value of small integers `left` op `right` (+, - or *), if both are small integers and
// a product fits 64 bits; two 61-bit integers' sum or difference always does.
static inline bool smallArithmetic(ArithOp op, Cell left, Cell right, int64_t& v)
{
    if (tagOf(left) != TagInt || tagOf(right) != TagInt)
        return false;
    int64_t l = smallIntValue(left), r = smallIntValue(right);
    switch (op) {
    case ArithOp::Add:
        v = l + r;
        return true;
    case ArithOp::Subtract:
        v = l - r;
        return true;
    default:
        return !__builtin_mul_overflow(l, r, &v);
    }
}

static inline uint32_t arithFunctorOf(ArithOp op)
{
    // clang-format off
    return op == ArithOp::Add ? atoms::plus : op == ArithOp::Subtract ? atoms::minus : atoms::star;
    // clang-format on
}

#define Y(n) m_local[slotIndex(m_e, n)]
// An operand of the inline arithmetic (see instructions.h), dereferenced.
#define ARITH_OPERAND(o) deref((o)&1 ? Y((o) >> 1) : x[(o) >> 1])
#define ARITH_RIGHT(c) (isImmediateOperand(c) ? Cell(c) : ARITH_OPERAND(rightOperandOf(c)))

// Raises `ball` (already wrapped, if it is an error) in the current run: unwinds to a catch/3 or
// ends the run. Used for every error, from a native's recorded one to a C++ exception.
void Machine::raise(Cell ball) { throwBall(ball); }

RunResult Machine::execute()
{
    // A C++ exception (memory exhausted, the time bound, a fault in a native) is turned into a
    // Prolog ball here and thrown at the top of the next round, inside the try, so that an error
    // raised while unwinding (a recovery goal that is not callable) is handled the same way.
    bool pending = false;
    bool pendingWrap = false;
    bool pendingCatchable = true;
    Cell pendingTerm = 0;
    for (;;) {
        try {
            if (pending) {
                pending = false;
                Cell ball = pendingWrap ? errorTerm(pendingTerm) : pendingTerm;
                if (!throwBall(ball, pendingCatchable))
                    return RunResult::Error;
            }
            // The heap and the registers never move: keeping them in locals spares reloading
            // them after every store into the heap.
            Cell* const heap = m_store.heap;
            Cell* const x = m_x;
            auto deref = [heap](Cell c) { return TermStore::derefOn(heap, c); };
            // TermStore::bind on the heap held here.
            auto bind = [heap, this](Cell var, Cell value) {
                size_t at = cellValue(var);
                heap[at] = value;
                if (at < m_store.heapBoundary)
                    m_store.pushTrail(TermStore::trailEntry(at, TermStore::TrailKind::Reset));
            };
            // The program counter and the structure pointer live in locals; m_p is written back
            // only where a call or backtracking takes over.
            const Instr* p = m_p;
            Cell* s = nullptr;
            // The list cell that the list instructions share their reading of.
            const Cell* pair = nullptr;
            bool writeMode = false;
            // Threaded dispatch: each instruction jumps straight to the next one's code. The
            // table is derived from the instruction list, so a missing body fails to compile.
            // clang-format off
            static const void* const s_dispatch[] = {
#define INSTRUCTION(name, a, b, c, doc) &&L_##name,
#include "solver/instructions.def"
#undef INSTRUCTION
            };
            // The table's address held in a register: GCC would compute it again before most
            // jumps.
            const void* const* dispatch = s_dispatch;
            asm("" : "+r"(dispatch));
#define CASE(name) \
    case Op::name:  \
    L_##name:
#define NEXT()                                  \
    do {                                        \
        i = p;                                  \
        goto* dispatch[size_t(i->op)];          \
    } while (0)
            if (!p)
                goto fail;
            for (;;) {
                {
                const Instr* i = p;
                switch (i->op) {
                CASE(GetVariableX)
                    x[i->a] = x[i->b];
                    p = i + 1;
                    NEXT();
                CASE(GetVariableY)
                    Y(i->a) = x[i->b];
                    p = i + 1;
                    NEXT();
                CASE(GetValueX)
                    if (!(m_store.unify(x[i->a], x[i->b])))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetValueY)
                    if (!(m_store.unify(Y(i->a), x[i->b])))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetConstant)
                CASE(GetNil)
                    if (!matchConstant(x[i->b], i->op == Op::GetNil ? makeAtom(atoms::nil) : Cell(i->c)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetBoxed)
                    if (!matchBoxed(x[i->b], i))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(GetStructure) {
                    Cell d = deref(x[i->b]);
                    if (tagOf(d) == TagStr) {
                        Cell* f = heap + cellValue(d);
                        if (*f == i->c) {
                            s = f + 1;
                            writeMode = false;
                            p = i + 1;
                        } else
                            goto fail;
                    } else if (tagOf(d) == TagRef) {
                        size_t n = functorArity(i->c);
                        size_t at = m_store.allocateFew(n + 1);
                        heap[at] = i->c;
                        bind(d, makeStr(at));
                        s = heap + at + 1;
                        writeMode = true;
                        p = i + 1;
                    } else
                        goto fail;
                    NEXT();
                }
                CASE(GetList) {
                    Cell d = deref(x[i->b]);
                    if (tagOf(d) == TagList) {
                        s = heap + cellValue(d);
                        writeMode = false;
                        p = i + 1;
                    } else if (tagOf(d) == TagRef) {
                        size_t at = m_store.allocateFew(2);
                        bind(d, makeList(at));
                        s = heap + at;
                        writeMode = true;
                        p = i + 1;
                    } else
                        goto fail;
                    NEXT();
                }
                CASE(GetListVars) {
                    Cell d = deref(x[i->a]);
                    if (tagOf(d) == TagList) {
                        pair = heap + cellValue(d);
                    } else if (tagOf(d) == TagRef) {
                        // A new cell of two new variables, read as any other.
                        size_t at = m_store.allocateFew(2);
                        heap[at] = makeRef(at);
                        heap[at + 1] = makeRef(at + 1);
                        bind(d, makeList(at));
                        pair = heap + at;
                    } else {
                        goto fail;
                    }
                    goto listVars;
                }
                CASE(ReadListVars)
                    ENGINE_VERIFY(tagOf(x[i->a]) == TagList);
                    pair = heap + cellValue(x[i->a]);
                listVars: {
                    // Both read before either is written: X[b] may be X[a].
                    Cell head = pair[0];
                    Cell tail = pair[1];
                    x[i->b] = head;
                    x[i->c] = tail;
                    p = i + 1;
                    NEXT();
                }
                CASE(GetListValueVar) {
                    // An output argument, the common case, is a variable met at the first step.
                    Cell d = x[i->a];
                    if (tagOf(d) != TagRef || heap[cellValue(d)] != d) [[unlikely]] {
                        d = deref(d);
                        if (tagOf(d) == TagList) {
                            pair = heap + cellValue(d);
                            goto listValueVar;
                        }
                        if (tagOf(d) != TagRef)
                            goto fail;
                    }
                    size_t at = m_store.allocateFew(2);
                    Cell tail = makeRef(at + 1);
                    heap[at] = x[i->b];
                    heap[at + 1] = tail;
                    bind(d, makeList(at));
                    x[i->c] = tail;
                    p = i + 1;
                    NEXT();
                }
                CASE(ReadListValueVar)
                    ENGINE_VERIFY(tagOf(x[i->a]) == TagList);
                    pair = heap + cellValue(x[i->a]);
                listValueVar: {
                    Cell tail = pair[1];
                    if (!m_store.unify(x[i->b], pair[0]))
                        goto fail;
                    x[i->c] = tail;
                    p = i + 1;
                    NEXT();
                }
                CASE(MatchKeyX0) {
                    Cell d = deref(x[0]);
                    if (tagOf(d) == TagRef) {
                        bool list = Cell(i->c) == makeFunctor(atoms::dot, 2);
                        size_t n = list ? 2 : functorArity(i->c) + 1;
                        size_t at = m_store.allocateFew(n);
                        size_t k = at;
                        if (!list)
                            heap[k++] = i->c;
                        for (; k < at + n; ++k)
                            heap[k] = makeRef(k);
                        Cell made = list ? makeList(at) : makeStr(at);
                        bind(d, made);
                        d = made;
                    } else if (tagOf(d) == TagList) {
                        if (Cell(i->c) != makeFunctor(atoms::dot, 2))
                            goto fail;
                    } else if (tagOf(d) != TagStr || heap[cellValue(d)] != i->c) {
                        goto fail;
                    }
                    x[0] = d;
                    p = i + 1;
                    NEXT();
                }
                CASE(ReadList)
                    ENGINE_VERIFY(tagOf(x[i->b]) == TagList);
                    s = heap + cellValue(x[i->b]);
                    writeMode = false;
                    p = i + 1;
                    NEXT();
                CASE(ReadStructure)
                    ENGINE_VERIFY(tagOf(x[i->b]) == TagStr && heap[cellValue(x[i->b])] == i->c);
                    s = heap + cellValue(x[i->b]) + 1;
                    writeMode = false;
                    p = i + 1;
                    NEXT();
                CASE(UnifyVariableX)
                    if (writeMode) {
                        *s = makeRef(size_t(s - heap));
                    }
                    x[i->a] = *s++;
                    p = i + 1;
                    NEXT();
                CASE(UnifyVariableY)
                    if (writeMode)
                        *s = makeRef(size_t(s - heap));
                    Y(i->a) = *s++;
                    p = i + 1;
                    NEXT();
                CASE(UnifyValueX)
                    if (writeMode) {
                        *s++ = x[i->a];
                        p = i + 1;
                    } else
                        if (!(m_store.unify(x[i->a], *s++)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(UnifyValueY)
                    if (writeMode) {
                        *s++ = Y(i->a);
                        p = i + 1;
                    } else
                        if (!(m_store.unify(Y(i->a), *s++)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(UnifyConstant)
                CASE(UnifyNil) {
                    Cell c = i->op == Op::UnifyNil ? makeAtom(atoms::nil) : Cell(i->c);
                    if (writeMode)
                        *s++ = c;
                    else if (!matchConstant(*s++, c))
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                CASE(UnifyBoxed)
                    if (writeMode) {
                        Cell* slot = s++;
                        *slot = boxedConstant(i);
                    } else if (!matchBoxed(*s++, i))
                        goto fail;
                    p = i + 1;
                    NEXT();
                CASE(FactConstants) {
                    // The saved head follows this instruction: its functor, then the arguments.
                    // Only the constants need a look: a variable matches anything.
                    const Cell* args = reinterpret_cast<const Cell*>(i + 1) + 1;
                    for (uint32_t constants = i->b; constants; constants &= constants - 1) {
                        int k = std::countr_zero(constants);
                        if (!matchConstant(x[k], args[k]))
                            goto fail;
                    }
                    p = m_cp;
                    NEXT();
                }
                CASE(UnifyVoid)
                    if (writeMode) {
                        for (uint32_t k = 0; k < i->a; ++k, ++s)
                            *s = makeRef(size_t(s - heap));
                    } else
                        s += i->a;
                    p = i + 1;
                    NEXT();
                CASE(PutVariableX) {
                    size_t at = m_store.allocateFew(1);
                    Cell v = makeRef(at);
                    heap[at] = v;
                    x[i->a] = v;
                    x[i->b] = v;
                    p = i + 1;
                    NEXT();
                }
                CASE(PutVariableY) {
                    size_t at = m_store.allocateFew(1);
                    Cell v = makeRef(at);
                    heap[at] = v;
                    Y(i->a) = v;
                    x[i->b] = v;
                    p = i + 1;
                    NEXT();
                }
                CASE(PutValueX)
                    x[i->b] = x[i->a];
                    p = i + 1;
                    NEXT();
                CASE(PutValueY)
                    x[i->b] = Y(i->a);
                    p = i + 1;
                    NEXT();
                CASE(PutConstant)
                    x[i->b] = i->c;
                    p = i + 1;
                    NEXT();
                CASE(PutNil)
                    x[i->b] = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                CASE(PutBoxed)
                    x[i->b] = boxedConstant(i);
                    p = i + 1;
                    NEXT();
                CASE(PutStructure) {
                    size_t n = functorArity(i->c);
                    size_t at = m_store.allocateFew(n + 1);
                    heap[at] = i->c;
                    x[i->b] = makeStr(at);
                    s = heap + at + 1;
                    p = i + 1;
                    NEXT();
                }
                CASE(PutList) {
                    size_t at = m_store.allocateFew(2);
                    x[i->b] = makeList(at);
                    s = heap + at;
                    p = i + 1;
                    NEXT();
                }
                CASE(SetVariableX)
                    *s = makeRef(size_t(s - heap));
                    x[i->a] = *s++;
                    p = i + 1;
                    NEXT();
                CASE(SetVariableY)
                    *s = makeRef(size_t(s - heap));
                    Y(i->a) = *s++;
                    p = i + 1;
                    NEXT();
                CASE(SetValueX)
                    *s++ = x[i->a];
                    p = i + 1;
                    NEXT();
                CASE(SetValueY)
                    *s++ = Y(i->a);
                    p = i + 1;
                    NEXT();
                CASE(SetConstant)
                    *s++ = i->c;
                    p = i + 1;
                    NEXT();
                CASE(SetNil)
                    *s++ = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                CASE(SetBoxed) {
                    Cell* slot = s++;
                    *slot = boxedConstant(i);
                    p = i + 1;
                    NEXT();
                }
                CASE(SetVoid)
                    for (uint32_t k = 0; k < i->a; ++k, ++s)
                        *s = makeRef(size_t(s - heap));
                    p = i + 1;
                    NEXT();
                CASE(Allocate)
                    m_e = allocateFrame(i->a);
                    for (uint32_t k = i->b; k < i->a; ++k)
                        Y(k) = makeAtom(atoms::nil);
                    p = i + 1;
                    NEXT();
                CASE(Deallocate)
                    m_cp = frame(m_e).continuation();
                    m_e = frame(m_e).previous();
                    p = i + 1;
                    NEXT();
                CASE(Call)
                    m_cp = i + 1;
                    goto L_Execute;
                CASE(Execute) {
                    // enter(), with the selection of clauses inline. The procedure is read
                    // after the check, so that nothing is kept across its call.
                    if (m_schedule.due(m_store.heapTop)) [[unlikely]]
                        atLimit(i->b, true);
                    // The procedure is read from the instruction again where it is needed
                    // (after the empty asm statements, which GCC takes to change `i`): kept
                    // from the first read, it would live in a spill slot.
                    auto fast = reinterpret_cast<Predicate*>(i->c)->selection.fast;
                    asm("" : "+r"(i));
                    // A fast procedure whose first argument's tag alone selects one clause is
                    // entered with one load: the common call.
                    if (fast == Predicate::Selection::FastKeyed) [[likely]] {
                        Cell first = x[0];
                        if (tagOf(first) == TagRef) {
                            first = deref(first);
                            x[0] = first;
                        }
                        asm("" : "+r"(i));
                        auto* pred = reinterpret_cast<Predicate*>(i->c);
                        uintptr_t start = pred->selection.startByTag[tagOf(first)];
                        if (start > Predicate::Selection::KeyByTag) [[likely]] {
                            m_b0 = m_b;
                            m_context = pred;
                            p = reinterpret_cast<const Instr*>(start);
                            NEXT();
                        }
                        p = enterBySlots<Predicate::Selection::FastKeyed>(pred, i->b, x, heap, start);
                        NEXT();
                    }
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (!pred)
                        __builtin_unreachable();
                    if (fast == Predicate::Selection::FastPlain) {
                        p = enterBySlots<Predicate::Selection::FastPlain>(pred, i->b, x, heap, 0);
                        NEXT();
                    } else if (pred->selection.bySlots) {
                        p = enterBySlots<Predicate::Selection::NotFast>(pred, i->b, x, heap, 0);
                    } else if (pred->isUserDefined()) {
                        p = enterClauses(pred, i->b);
                    } else if (pred->control == ControlKind::Call) {
                        p = enterCall(pred, i->b);
                    } else {
                        enterBuiltin(pred, i->b);
                        p = m_p;
                    }
                    if (!p)
                        goto fail;
                    NEXT();
                }
                CASE(Proceed)
                    // Returns are checked as calls are: backtracking into a deep recursion (a
                    // left-recursive generator) makes one call per solution and returns through
                    // every level.
                    if (m_schedule.due(m_store.heapTop)) [[unlikely]]
                        atLimit(0, false);
                    p = m_cp;
                    NEXT();
                CASE(CallNative) {
                    auto* pred = reinterpret_cast<Predicate*>(i->c);
                    if (pred->contextAs)
                        m_context = pred->contextAs;
                    // The native may retract this very clause: the collection of retired
                    // clauses must see that its code is running.
                    m_p = i;
                    if (!(pred->nativeImpl(m_engine, x + i->a)))
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                CASE(ArithIsNew)
                CASE(ArithIs)
                CASE(ArithTerm) {
                    Cell left = ARITH_OPERAND(leftOperandOf(i->b));
                    Cell right = ARITH_RIGHT(i->c);
                    ArithOp op = arithOpOf(i->b);
                    int64_t v;
                    if (smallArithmetic(op, left, right, v)) [[likely]] {
                        if (i->op != Op::ArithIs)
                            x[i->a] = m_store.integer(v);
                        else if (!m_store.unify(x[i->a], m_store.integer(v)))
                            goto fail;
                    } else {
                        Cell term = m_store.compound(arithFunctorOf(op), { left, right });
                        if (i->op == Op::ArithTerm) {
                            x[i->a] = term;
                        } else {
                            // is/2 itself, which also names itself in the errors it raises.
                            Predicate* pred = arithPredicate(op);
                            m_context = pred->contextAs;
                            if (i->op == Op::ArithIsNew)
                                x[i->a] = m_store.newVar();
                            Cell args[2] = { x[i->a], term };
                            if (!pred->nativeImpl(m_engine, args))
                                goto fail;
                        }
                    }
                    p = i + 1;
                    NEXT();
                }
                CASE(ArithCompare) {
                    Cell left = ARITH_OPERAND(leftOperandOf(i->b));
                    Cell right = ARITH_RIGHT(i->c);
                    ArithOp op = arithOpOf(i->b);
                    bool holds;
                    if (tagOf(left) == TagInt && tagOf(right) == TagInt) [[likely]] {
                        int64_t l = smallIntValue(left), r = smallIntValue(right);
                        switch (op) {
                        case ArithOp::Less:
                            holds = l < r;
                            break;
                        case ArithOp::Greater:
                            holds = l > r;
                            break;
                        case ArithOp::LessEqual:
                            holds = l <= r;
                            break;
                        case ArithOp::GreaterEqual:
                            holds = l >= r;
                            break;
                        case ArithOp::Equal:
                            holds = l == r;
                            break;
                        default:
                            holds = l != r;
                            break;
                        }
                    } else {
                        Predicate* pred = arithPredicate(op);
                        m_context = pred->contextAs;
                        Cell args[2] = { left, right };
                        holds = pred->nativeImpl(m_engine, args);
                    }
                    if (!holds)
                        goto fail;
                    p = i + 1;
                    NEXT();
                }
                CASE(GetLevelX)
                CASE(GuardLevelX)
                    x[i->a] = makeSmallInt(int64_t(m_b0));
                    p = i + 1;
                    NEXT();
                CASE(GetLevelY)
                    Y(i->a) = makeSmallInt(int64_t(m_b0));
                    p = i + 1;
                    NEXT();
                CASE(ChoiceLevelX)
                    x[i->a] = makeSmallInt(int64_t(m_b));
                    p = i + 1;
                    NEXT();
                CASE(ChoiceLevelY)
                    Y(i->a) = makeSmallInt(int64_t(m_b));
                    p = i + 1;
                    NEXT();
                CASE(CutY)
                    cutTo(size_t(smallIntValue(Y(i->a))));
                    p = i + 1;
                    NEXT();
                CASE(CutX)
                    if (m_deferred.pred)
                        dropDeferredChoice();
                    cutTo(size_t(smallIntValue(x[i->a])));
                    p = i + 1;
                    NEXT();
                CASE(TryElse) {
                    Choicepoint& cp = pushChoicepoint(ChoiceKind::Alternative, 0);
                    cp.alternative = labelTarget(i);
                    cp.state = (uint64_t(i->a) << 1) | (i->c & 1);
                    p = i + 1;
                    NEXT();
                }
                CASE(RetryElse)
                    ENGINE_VERIFY(choicepoint(m_b)->kind == ChoiceKind::Alternative);
                    choicepoint(m_b)->alternative = labelTarget(i);
                    p = i + 1;
                    NEXT();
                CASE(TrustElse)
                    ENGINE_VERIFY(choicepoint(m_b)->kind == ChoiceKind::Alternative);
                    popChoicepoint();
                    p = i + 1;
                    NEXT();
                CASE(SetContext)
                    m_context = reinterpret_cast<Predicate*>(i->c);
                    p = i + 1;
                    NEXT();
                CASE(Jump)
                    p = labelTarget(i);
                    NEXT();
                CASE(InitY) {
                    size_t at = m_store.allocateFew(1);
                    heap[at] = makeRef(at);
                    Y(i->a) = heap[at];
                    p = i + 1;
                    NEXT();
                }
                CASE(TrailY)
                    m_store.trailSlot(slotIndex(m_e, i->a));
                    p = i + 1;
                    NEXT();
                CASE(Fail)
                    goto fail;
                    NEXT();
                CASE(FrameInfo)
                    ENGINE_VERIFY(!"FrameInfo is never run");
                    goto fail;
                CASE(StopSuccess)
                    return RunResult::Success;
                CASE(CatchExit) {
                    size_t at = size_t(smallIntValue(Y(0)));
                    if (m_b == at)
                        popChoicepoint();
                    else
                        m_store.assignTrailed(choicepoint(at)->state, makeSmallInt(0));
                    p = i + 1;
                    NEXT();
                }
                CASE(FindallCollect) {
                    Bag& bag = m_bags[size_t(smallIntValue(Y(1)))];
                    saveTerm(m_store, Y(0), m_solution);
                    size_t bytes = m_solution.cells.size() * sizeof(Cell) + sizeof(Bag::Item);
                    if (!m_store.budget.charge(bytes))
                        throw ResourceExhausted {};
                    m_bagBytes += bytes;
                    bag.items.push_back({ bag.cells.size(), m_solution.cells.size(), m_solution.root });
                    bag.cells.insert(bag.cells.end(), m_solution.cells.begin(), m_solution.cells.end());
                    goto fail;
                    NEXT();
                }
                }
                }
            // clang-format on
            fail:
                if (m_store.hasPending) [[unlikely]] {
                    // An error a native recorded (or throw/1): raise it where it happened.
                    m_store.hasPending = false;
                    Cell ball = m_store.pendingWrap ? errorTerm(m_store.pendingError) : m_store.pendingError;
                    if (!throwBall(ball))
                        return RunResult::Error;
                    p = m_p;
                    continue;
                }
                if (m_deferred.pred) [[unlikely]] {
                    p = resumeDeferredChoice();
                    continue;
                }
                if (!backtrack()) {
                    if (m_store.hasPending)
                        goto fail;
                    return RunResult::Failure;
                }
                p = m_p;
            }
        } catch (PrologError& error) {
            pending = true;
            pendingWrap = error.wrapContext;
            pendingCatchable = true;
            pendingTerm = error.term;
        } catch (ResourceExhausted&) {
            pending = true;
            pendingWrap = true;
            pendingCatchable = true;
            pendingTerm = resourceFormal(atoms::memory);
        } catch (std::bad_alloc&) {
            pending = true;
            pendingWrap = true;
            pendingCatchable = true;
            pendingTerm = resourceFormal(atoms::memory);
        } catch (TimeLimitReached&) {
            // The time bound is not the program's to handle: no catch/3 sees it.
            pending = true;
            pendingWrap = true;
            pendingCatchable = false;
            pendingTerm = resourceFormal(atoms::time_limit);
        } catch (HaltRequest& halt) {
            if (m_runs.size() > 1)
                throw;
            m_haltStatus = halt.status;
            return RunResult::Halt;
        } catch (std::exception& fault) {
            std::string text = "panic: ";
            text += fault.what();
            pending = true;
            pendingWrap = false;
            pendingCatchable = false;
            pendingTerm = m_store.atom(text);
        }
        m_store.hasPending = false;
    }
}

#undef NEXT
#undef CASE
#undef Y
#undef ARITH_OPERAND
#undef ARITH_RIGHT

} // namespace engine
