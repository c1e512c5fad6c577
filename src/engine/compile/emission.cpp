// Step 4 of compiling a clause: the code for the head's matching, the body's goals and arguments
// (structures built innermost first), the arithmetic that compiles inline, and the control
// constructs' jumps.
#include "compile/clause_compiler.h"

namespace engine::compiling {

// Turns the lowered item list of one clause into machine instructions, allotting registers as it
// goes. emitAll walks the items in order: the head is matched first, then goals are either emitted
// inline or loaded into argument registers and called. Variables carry their state between these
// steps: whether they have been met, and whether they live in an environment slot or a home
// register. Register state holds for one segment, which ends at a non-tail call or a label, so a
// value needed beyond that point must be in a slot. Jump distances are filled in last, once the
// labels have positions.
uint32_t ClauseCompiler::scratch()
{
    // Released registers are reused before a new one is taken, which keeps the clause's register
    // count low. A caller that still reads a register must not have released it yet.
    if (!m_freeScratch.empty()) {
        uint32_t r = m_freeScratch.back();
        m_freeScratch.pop_back();
        return r;
    }
    if (m_nextRegister >= MaxRegisters)
        throw ResourceExhausted {};
    return m_nextRegister++;
}

// Splits a boxed number into the two operands its instructions carry: the kind from the header
// word and the raw payload from the word after it. Both are copied out, so the instruction holds
// no pointer into the heap.
void ClauseCompiler::boxedOperands(Cell box, uint32_t& kind, uint64_t& payload)
{
    Cell* p = m_store.heap + cellValue(box);
    kind = uint32_t(boxKind(p[0]));
    payload = p[1];
}

// The register is chosen at the first request and kept, with UINT32_MAX meaning none yet. Asking
// for a home emits no code, so the caller must emit the instruction that fills it.
uint32_t ClauseCompiler::homeOf(Cell var)
{
    VarInfo& v = info(var);
    if (v.home == UINT32_MAX)
        v.home = scratch();
    return v.home;
}

// Emits the code for one argument inside a structure. The `ops` table decides whether it matches
// (unify) or builds (set), so both directions share this logic. A compound argument emits nothing
// and returns false, leaving the caller to handle it through a register.
bool ClauseCompiler::emitArgument(Cell a, const ArgumentOps& ops)
{
    switch (tagOf(a)) {
    case TagRef: {
        VarInfo& v = info(a);
        if (!v.seen) {
            // Marked before emitting, so that a second occurrence inside the same structure
            // already takes the value instruction.
            v.seen = true;
            if (v.permanent) {
                emitFirstY(v);
                // A variable that occurs once needs no register, and neighbouring ones share an
                // instruction with a count: the arguments of f(_, _, _) become one `voids` with a
                // = 3.
                emit(ops.variableY, v.y);
            } else if (v.occurrences > 1)
                emit(ops.variableX, m_inHead ? headHomeOf(a) : homeOf(a));
            else if (!m_code.empty() && m_code.back().op == ops.voids)
                m_code.back().a = m_code.back().a + 1;
            else
                emit(ops.voids, 1);
        } else if (v.permanent) {
            emit(ops.valueY, v.y);
        } else {
            emit(ops.valueX, v.home);
        }
        return true;
    }
    case TagAtom:
    case TagInt:
        emit(a == makeAtom(atoms::nil) ? ops.nil : ops.constant, 0, 0, a);
        return true;
    case TagBox: {
        uint32_t kind;
        uint64_t payload;
        boxedOperands(a, kind, payload);
        emit(ops.boxed, kind, 0, payload);
        return true;
    }
    default:
        return false;
    }
}

// Covers terms that fit in a single instruction, for matching and for putting alike, depending on
// the ops passed in. False means a compound term, and no code has been emitted for it.
bool ClauseCompiler::emitRegisterConstant(Cell t, uint32_t reg, Op nil, Op constant, Op boxed)
{
    switch (tagOf(t)) {
    case TagAtom:
    case TagInt:
        emit(t == makeAtom(atoms::nil) ? nil : constant, 0, reg, t);
        return true;
    case TagBox: {
        uint32_t kind;
        uint64_t payload;
        boxedOperands(t, kind, payload);
        emit(boxed, kind, reg, payload);
        return true;
    }
    default:
        return false;
    }
}

// Matches `t` against the content of `reg`. With `topLevel`, a variable that occurs again simply
// adopts its argument register as home and costs no instruction: for p(X, X) the first X settles
// in register 0 and the second becomes GetValueX 0, 1.
void ClauseCompiler::emitGet(Cell t, uint32_t reg, bool topLevel)
{
    t = m_store.deref(t);
    switch (tagOf(t)) {
    case TagRef: {
        VarInfo& v = info(t);
        if (!v.seen) {
            v.seen = true;
            if (v.permanent)
                emit(Op::GetVariableY, v.y, reg);
            else if (v.occurrences > 1) {
                if (topLevel && v.home == UINT32_MAX) {
                    v.home = reg;
                    m_argHomes[reg] = t;
                } else if (v.home != reg)
                    emit(Op::GetVariableX, homeOf(t), reg);
            }
        } else if (v.permanent) {
            emit(Op::GetValueY, v.y, reg);
        } else {
            emit(Op::GetValueX, v.home, reg);
        }
        return;
    }
    default:
        if (emitRegisterConstant(t, reg, Op::GetNil, Op::GetConstant, Op::GetBoxed))
            return;
        break;
    }
    // Structures are matched breadth first: a queue kept by the compiler, so that matching an
    // argument allocates nothing once the first clause has grown it.
    std::vector<PendingGet>& pending = m_pendingGets;
    // Nested structures wait in registers. For f(g(a), h(b)) the code matches f and saves its two
    // arguments with UnifyVariableX, then matches g and h from those registers.
    pending.clear();
    pending.push_back({ t, reg });
    for (size_t next = 0; next < pending.size(); ++next) {
        PendingGet p = pending[next];
        Cell s = p.term;
        if (tagOf(s) == TagList)
            emit(Op::GetList, 0, p.reg);
        else
            emit(Op::GetStructure, 0, p.reg, m_store.heap[cellValue(s)]);
        // The get instruction just emitted was the last reader of this register, so the
        // structure's own arguments may reuse it. `reg` belongs to the caller and does not go on
        // the free list.
        if (p.reg != reg)
            release(p.reg);
        Cell* args = m_store.args(s);
        uint64_t n = m_store.arityOf(s);
        for (uint64_t i = 0; i < n; ++i) {
            Cell a = m_store.deref(args[i]);
            if (!emitArgument(a, s_unifyOps)) {
                uint32_t r = scratch();
                emit(Op::UnifyVariableX, r);
                pending.push_back({ a, r });
            }
        }
        // [H|T] with both new in registers, the commonest head of list code, is one step; so is
        // [H|T] with H met before and T new (the output list of append/3).
        size_t at = m_code.size();
        // A list in register 0 with H in 3 and T in 4 shrinks from three instructions to
        // GetListVars 0, 3, 4. A compound element fits too, since it was also saved by
        // UnifyVariableX. Voids, constants and slot variables give other ops or lengths and stay
        // as they are.
        if (tagOf(s) == TagList && at >= 3 && m_code[at - 3].op == Op::GetList && m_code[at - 1].op == Op::UnifyVariableX
            && (m_code[at - 2].op == Op::UnifyVariableX || m_code[at - 2].op == Op::UnifyValueX)) {
            Instr fused;
            fused.op = m_code[at - 2].op == Op::UnifyVariableX ? Op::GetListVars : Op::GetListValueVar;
            fused.a = m_code[at - 3].b;
            fused.b = m_code[at - 2].a;
            fused.c = m_code[at - 1].a;
            m_code.resize(at - 3);
            m_code.push_back(fused);
        }
    }
}

// Builds a compound term bottom up with its own stack, so deep terms do not recurse. A frame is
// seen twice: first to push its compound arguments, then, once these are in registers, to emit its
// own structure. The outermost term is written last, straight into `target`.
void ClauseCompiler::emitBuild(Cell t, uint32_t target)
{
    struct Frame {
        Cell term;
        bool expanded;
    };
    std::vector<Frame> stack { { t, false } };
    std::vector<uint32_t> results;
    while (!stack.empty()) {
        if (!stack.back().expanded) {
            // Set before the pushes below, which may move the stack's storage and leave references
            // into it dangling.
            stack.back().expanded = true;
            Cell term = stack.back().term;
            Cell* args = m_store.args(term);
            // Pushed last to first so the first argument is built first, which leaves the finished
            // registers in `results` in argument order.
            for (uint64_t i = m_store.arityOf(term); i-- > 0;) {
                Cell a = m_store.deref(args[i]);
                if (TermStore::isCompound(a))
                    stack.push_back({ a, false });
            }
            continue;
        }
        Cell term = stack.back().term;
        stack.pop_back();
        Cell* args = m_store.args(term);
        uint64_t n = m_store.arityOf(term);
        size_t compoundChildren = 0;
        for (uint64_t i = 0; i < n; ++i)
            if (TermStore::isCompound(m_store.deref(args[i])))
                ++compoundChildren;
        // The term's compound arguments are the newest entries. For f(g(a), X, h(b)) the results
        // end in the registers of g and h, so the count is 2 and `firstChild` points at g's.
        size_t firstChild = results.size() - compoundChildren;
        // Taken before the arguments' registers are released below, so the structure cannot land
        // in a register it still has to read.
        uint32_t reg = stack.empty() ? target : scratch();
        if (tagOf(term) == TagList)
            emit(Op::PutList, 0, reg);
        else
            emit(Op::PutStructure, 0, reg, m_store.heap[cellValue(term)]);
        size_t child = firstChild;
        for (uint64_t i = 0; i < n; ++i) {
            Cell a = m_store.deref(args[i]);
            if (!emitArgument(a, s_setOps)) {
                emit(Op::SetValueX, results[child]);
                release(results[child]);
                ++child;
            }
        }
        results.resize(firstChild);
        if (!stack.empty())
            results.push_back(reg);
    }
}

// Loads `t` into `reg`. A variable whose home already is `reg` emits nothing, which is what makes
// the choice of homes in headHomeOf pay off. One that occurs just here gets a new variable in
// `reg` itself and needs no home.
void ClauseCompiler::emitPut(Cell t, uint32_t reg)
{
    t = m_store.deref(t);
    switch (tagOf(t)) {
    case TagRef: {
        VarInfo& v = info(t);
        if (!v.seen) {
            v.seen = true;
            if (v.permanent) {
                emitFirstY(v);
                emit(Op::PutVariableY, v.y, reg);
            } else if (v.occurrences > 1)
                emit(Op::PutVariableX, homeOf(t), reg);
            else
                emit(Op::PutVariableX, reg, reg);
        } else if (v.permanent) {
            emit(Op::PutValueY, v.y, reg);
        } else if (v.home != reg) {
            emit(Op::PutValueX, v.home, reg);
        }
        return;
    }
    default:
        if (!emitRegisterConstant(t, reg, Op::PutNil, Op::PutConstant, Op::PutBoxed))
            emitBuild(t, reg);
    }
}

// Notes at which argument position the first real call wants each temporary variable, so that the
// head can put it there directly. Cuts, contexts and native goals are passed over; a control
// construct or a slot initialisation ends the search with nothing recorded.
void ClauseCompiler::findCallPlaces()
{
    m_callPlaces.clear();
    for (uint32_t index = 1; index < m_items.size(); ++index) {
        const Item& item = m_items[index];
        if (item.kind == ItemKind::Cut || item.kind == ItemKind::Context)
            continue;
        if (item.kind != ItemKind::Goal || m_preInit.count(index))
            return;
        if (item.goal == GoalKind::Native)
            continue;
        Cell* args = item.arity ? m_store.args(item.term) : nullptr;
        for (uint32_t j = 0; j < item.arity; ++j) {
            Cell a = m_store.deref(args[j]);
            if (tagOf(a) != TagRef)
                continue;
            VarInfo& v = info(a);
            // A variable passed twice keeps its first position; the other one is loaded by a
            // normal put.
            if (!v.permanent && !v.level)
                m_callPlaces.try_emplace(cellValue(a), j);
        }
        return;
    }
}

// Picks the home of a variable first met inside a head structure. In p([H|T], A) :- q(T, A),
// register 0 is free once the list has been read, so T goes straight there and the call needs no
// move for it.
uint32_t ClauseCompiler::headHomeOf(Cell var)
{
    auto place = m_callPlaces.find(cellValue(var));
    if (place != m_callPlaces.end()) {
        uint32_t j = place->second;
        // The register must hold neither an unmatched head argument nor another variable's home,
        // as writing to it would destroy a value still to be read.
        bool free = (j >= m_headPending.size() || !m_headPending[j]) && !m_argHomes.count(j);
        if (free) {
            info(var).home = j;
            m_argHomes[j] = var;
            return j;
        }
    }
    return homeOf(var);
}

// Loads the arguments left to right without losing head variables that still live in the registers
// being overwritten. For p(A, B) :- q(B, A), A is first moved from register 0 to a scratch
// register, B is copied to 0, and then A is put in 1.
void ClauseCompiler::emitCallArguments(const Item& g)
{
    if (g.arity == 0)
        return;
    Cell* args = m_store.args(g.term);
    // The last argument each head variable still living in an argument register occurs in.
    std::unordered_map<uint64_t, uint32_t> lastArgument;
    if (!m_argHomes.empty()) {
        for (uint32_t j = 0; j < g.arity; ++j)
            forEachVar(args[j], [&](Cell v) {
                auto home = m_argHomes.find(info(v).home);
                if (home != m_argHomes.end() && home->second == v)
                    lastArgument[cellValue(v)] = j;
            });
    }
    for (uint32_t i = 0; i < g.arity; ++i) {
        // Writing argument i overwrites X[i]: a head variable living there that this call
        // still needs (in a later argument, or inside this one) moves out of the way first.
        auto home = m_argHomes.find(i);
        if (home != m_argHomes.end()) {
            Cell var = home->second;
            auto last = lastArgument.find(cellValue(var));
            // Being the argument itself needs no move, as the value is already in place. Inside a
            // structure, as in q(f(A)) with A in register 0, it does: the structure instruction
            // writes register 0 before A is read.
            bool needed = last != lastArgument.end()
                && (last->second > i || (last->second == i && m_store.deref(args[i]) != var));
            if (needed) {
                uint32_t fresh = scratch();
                emit(Op::GetVariableX, fresh, i);
                info(var).home = fresh;
            }
            m_argHomes.erase(home);
        }
        emitPut(args[i], i);
    }
}

// Gives a term as an encoded operand: the low bit tells a slot (1) from a register (0), and the
// rest is the index, so slot 3 is 7 and register 3 is 6. Variables already met are used where they
// live; anything else is first put in a new register.
uint32_t ClauseCompiler::operandOf(Cell t)
{
    t = m_store.deref(t);
    if (tagOf(t) == TagRef) {
        VarInfo& v = info(t);
        if (v.seen && v.permanent)
            return arithOperand(v.y, true);
        if (v.seen && !v.level)
            return arithOperand(v.home, false);
    }
    uint32_t reg = nextRegister();
    emitPut(t, reg);
    return arithOperand(reg, false);
}

// Leaves the free list alone, so an operand's register lies above those handed out so far in the
// segment and cannot coincide with one taken earlier.
uint32_t ClauseCompiler::nextRegister()
{
    if (uint64_t(m_nextRegister) + 1 >= MaxRegisters)
        throw ResourceExhausted {};
    return m_nextRegister++;
}

// The operation of an arithmetic term the machine evaluates inline, if it is one.
static std::optional<ArithOp> inlineOperation(const TermStore& store, Cell t)
{
    if (tagOf(t) != TagStr || store.arityOf(t) != 2)
        return std::nullopt;
    switch (store.nameOf(t)) {
    case atoms::plus:
        return ArithOp::Add;
    case atoms::minus:
        return ArithOp::Subtract;
    case atoms::star:
        return ArithOp::Multiply;
    default:
        return std::nullopt;
    }
}

// For X * Y + 1 the product goes into a new register through ArithTerm, and that register becomes
// the left operand of the sum. Operands that are not inline operations are passed to operandOf.
uint32_t ClauseCompiler::evaluatedOperandOf(Cell t, uint32_t depth)
{
    t = m_store.deref(t);
    // Nested sums are evaluated inline to a few levels; deeper ones are built and left to the
    // built-in, so compiling never recurses with the term's depth.
    auto op = inlineOperation(m_store, t);
    if (!op || depth >= s_inlineDepth)
        return operandOf(t);
    uint32_t left = evaluatedOperandOf(m_store.arg(t, 0), depth + 1);
    uint64_t right = rightOperandOf(m_store.arg(t, 1), depth + 1);
    uint32_t reg = nextRegister();
    emit(Op::ArithTerm, reg, arithLeft(*op, left), right);
    return arithOperand(reg, false);
}

// A small integer travels in the instruction as its own cell and needs no register. The left side
// has no such form, so an integer there is loaded first.
uint64_t ClauseCompiler::rightOperandOf(Cell t, uint32_t depth)
{
    t = m_store.deref(t);
    if (tagOf(t) == TagInt)
        return t;
    return arithRight(evaluatedOperandOf(t, depth));
}

// Tells whether `var` can just adopt a value instead of being unified with it. Occurring in
// `other` rules that out: in X is X + 1 the variable is also an input.
bool ClauseCompiler::firstMetHere(Cell var, Cell other)
{
    if (tagOf(var) != TagRef)
        return false;
    const VarInfo& v = info(var);
    bool fresh = !v.seen && !v.level;
    if (fresh)
        forEachVar(other, [&](Cell w) { fresh = fresh && w != var; });
    return fresh;
}

// Returns false before emitting anything, so emitNative can still try the other ways. `is` with a
// right side that is not an inline operation, such as X is Y, is left to the built-in.
bool ClauseCompiler::emitArithmetic(const Item& g)
{
    if (g.arity != 2)
        return false;
    Cell* args = m_store.args(g.term);
    uint32_t name = g.pred->name;
    ArithOp op;
    switch (name) {
    case atoms::less:
        op = ArithOp::Less;
        break;
    case atoms::greater:
        op = ArithOp::Greater;
        break;
    case atoms::lessEq:
        op = ArithOp::LessEqual;
        break;
    case atoms::greaterEq:
        op = ArithOp::GreaterEqual;
        break;
    case atoms::arithEq:
        op = ArithOp::Equal;
        break;
    case atoms::arithNe:
        op = ArithOp::NotEqual;
        break;
    case atoms::is: {
        Cell rhs = m_store.deref(args[1]);
        auto operation = inlineOperation(m_store, rhs);
        if (!operation)
            return false;
        // Depth starts at 1 because the outer operation already counts as one level; comparisons
        // below start at 0.
        uint32_t left = evaluatedOperandOf(m_store.arg(rhs, 0), 1);
        uint64_t right = rightOperandOf(m_store.arg(rhs, 1), 1);
        uint32_t b = arithLeft(*operation, left);
        // A variable first met as the result (and not in the expression) just takes the value:
        // `I1 is I + 1` makes no heap variable to bind. A permanent one takes it from a register.
        Cell result = m_store.deref(args[0]);
        if (firstMetHere(result, rhs)) {
            uint32_t reg = scratch();
            emit(Op::ArithIsNew, reg, b, right);
            VarInfo& v = info(result);
            v.seen = true;
            if (!v.permanent) {
                v.home = reg;
            } else {
                emitFirstY(v);
                emit(Op::GetVariableY, v.y, reg);
            }
            return true;
        }
        uint32_t target = operandOf(result);
        // ArithIs names its target by plain register number, with no bit to mark a slot.
        if (target & 1) {
            // A permanent variable: its slot's content goes to a register first.
            uint32_t reg = scratch();
            emit(Op::PutValueY, target >> 1, reg);
            target = arithOperand(reg, false);
        }
        emit(Op::ArithIs, target >> 1, b, right);
        return true;
    }
    default:
        return false;
    }
    uint32_t left = evaluatedOperandOf(args[0], 0);
    // The right side's code is emitted while the arguments of `emit` are being evaluated, so it
    // comes before the comparison that reads it.
    emit(Op::ArithCompare, 0, arithLeft(op, left), rightOperandOf(args[1], 0));
    return true;
}

// `A = B` as a unification in place: a variable first met there just takes the other side's
// term, and two terms already in registers or slots unify there, with no call of =/2.
bool ClauseCompiler::emitUnify(const Item& g)
{
    if (g.arity != 2 || g.pred->name != atoms::equals)
        return false;
    Cell* args = m_store.args(g.term);
    Cell a = m_store.deref(args[0]);
    Cell b = m_store.deref(args[1]);
    // Tried both ways round, so f(Y) = X works like X = f(Y): the structure is built in a register
    // that becomes X's home. A permanent variable takes the general path below, since its value
    // belongs in a slot.
    for (auto [var, other] : { std::pair { a, b }, std::pair { b, a } }) {
        if (!firstMetHere(var, other) || info(var).permanent)
            continue;
        uint32_t reg = scratch();
        emitPut(other, reg);
        VarInfo& v = info(var);
        v.seen = true;
        v.home = reg;
        return true;
    }
    uint32_t left = operandOf(a);
    uint32_t right = operandOf(b);
    // One instruction can name one slot at most. With slots 2 and 5, slot 5 is copied to a
    // register r and GetValueY 2, r does the unification.
    if ((left & 1) && (right & 1)) {
        uint32_t reg = scratch();
        emit(Op::PutValueY, right >> 1, reg);
        right = arithOperand(reg, false);
    }
    if (left & 1)
        emit(Op::GetValueY, left >> 1, right >> 1);
    else if (right & 1)
        emit(Op::GetValueY, right >> 1, left >> 1);
    else
        emit(Op::GetValueX, left >> 1, right >> 1);
    return true;
}

// The position is recorded before the instruction is appended, so it is the index of the jump
// itself. Its `b` stays 0 until emitAll fills it in.
void ClauseCompiler::emitJump(Op op, uint32_t live, uint32_t label, uint64_t c)
{
    m_jumps.push_back({ m_code.size(), label });
    emit(op, live, 0, c);
}

// Must come before the instruction that first fills the slot; it emits nothing when the variable
// is not marked as trailed.
void ClauseCompiler::emitFirstY(const VarInfo& v)
{
    if (v.trailed)
        emit(Op::TrailY, v.y);
}

// Forgets the register contents and starts handing out again just above the argument zone. Homes
// stored in variables are not reset, so a temporary variable must not be used past this point.
void ClauseCompiler::endSegment()
{
    m_nextRegister = m_argZone;
    m_freeScratch.clear();
    m_argHomes.clear();
}

// Stores a cut barrier where the later Cut item looks for it: in a slot if the variable is
// permanent, otherwise in a scratch register.
void ClauseCompiler::emitLevel(Cell var, Op inY, Op inX)
{
    VarInfo& v = info(var);
    v.seen = true;
    if (v.permanent) {
        emit(inY, v.y);
    } else {
        v.home = scratch();
        emit(inX, v.home);
    }
}

// The argument zone spans the head's arity and that of the widest real call. With a head of 2 and
// a call of 4, scratch registers start at 4, so loading arguments 0 to 3 does not overwrite them.
void ClauseCompiler::emitAll()
{
    uint32_t headArity = uint32_t(m_headArgs->size());
    m_argZone = headArity;
    for (const Item& item : m_items)
        if (item.kind == ItemKind::Goal && item.goal == GoalKind::Call)
            m_argZone = std::max(m_argZone, item.arity);
    m_nextRegister = m_argZone;
    m_labelAt.assign(m_labels, UINT32_MAX);
    findCallPlaces();

    for (uint32_t index = 0; index < m_items.size(); ++index) {
        const Item& item = m_items[index];
        // These slots get a value before the item runs, and marking the variables as seen makes
        // later code read the slot rather than treat it as new.
        if (auto it = m_preInit.find(index); it != m_preInit.end()) {
            for (Cell var : it->second) {
                VarInfo& v = info(var);
                v.seen = true;
                emitFirstY(v);
                emit(Op::InitY, v.y);
            }
        }
        switch (item.kind) {
        case ItemKind::Head:
            emitHead();
            break;
        case ItemKind::Goal:
            if (item.goal == GoalKind::Native) {
                emitNative(item);
                break;
            }
            emitCallArguments(item);
            // The environment goes after the arguments are loaded, since loading them may read its
            // slots.
            if (item.tail) {
                if (m_needEnv)
                    emit(Op::Deallocate);
                emit(Op::Execute, 0, item.arity, reinterpret_cast<uint64_t>(item.pred));
            } else {
                emit(Op::Call, liveAt(index), item.arity, reinterpret_cast<uint64_t>(item.pred));
                endSegment();
            }
            break;
        case ItemKind::Exit:
            if (m_needEnv)
                emit(Op::Deallocate);
            emit(Op::Proceed);
            break;
        case ItemKind::Cut: {
            VarInfo& v = info(m_store.deref(item.term));
            if (v.permanent)
                emit(Op::CutY, v.y);
            else
                emit(Op::CutX, v.home);
            break;
        }
        case ItemKind::Fail:
            emit(Op::Fail);
            break;
        case ItemKind::ChoiceLevel:
            // Lowering leaves the term empty until a cut refers to this level, so a level that no
            // cut uses costs nothing.
            if (item.term)
                emitLevel(m_store.deref(item.term), Op::ChoiceLevelY, Op::ChoiceLevelX);
            break;
        case ItemKind::Context:
            emit(Op::SetContext, 0, 0, reinterpret_cast<uint64_t>(item.pred));
            break;
        case ItemKind::TryElse:
            // The collector reads the environment's live slots from the choicepoint; `c` says
            // whether that environment is this clause's own.
            emitJump(Op::TryElse, liveAt(index), item.label, m_needEnv);
            break;
        case ItemKind::RetryElse:
            emitJump(Op::RetryElse, 0, item.label);
            break;
        case ItemKind::TrustElse:
            emit(Op::TrustElse);
            break;
        case ItemKind::Label:
            m_labelAt[item.label] = uint32_t(m_code.size());
            endSegment();
            break;
        case ItemKind::Jump:
            emitJump(Op::Jump, 0, item.label);
            break;
        }
    }
    // Distances count from the jump itself: a jump at 10 to a label at 14 gets 4. This waits for
    // the end because a label's position is unknown while the jump to it is emitted.
    for (auto [at, label] : m_jumps)
        m_code[at].b = uint32_t(int32_t(m_labelAt[label]) - int32_t(at));
}

void ClauseCompiler::emitHead()
{
    const std::vector<Cell>& args = *m_headArgs;
    // While set, variables first met inside structures get their homes from headHomeOf.
    m_inHead = true;
    m_headPending.assign(args.size(), false);
    // A first argument that is an atom or a small integer is matched before anything else: it
    // takes no register, and a call that selected the clause by that key skips the match.
    bool constantFirst = !args.empty() && (tagOf(m_store.deref(args[0])) == TagAtom || tagOf(m_store.deref(args[0])) == TagInt);
    if (constantFirst)
        emitGet(args[0], 0, true);
    if (m_needEnv)
        emit(Op::Allocate, m_permanents, m_clearFrom);
    // The clause's own barrier variable exists just when a cut needed it. It is saved after
    // Allocate because it may go into a slot.
    if (m_ownVar)
        emitLevel(m_store.deref(m_ownVar), Op::GetLevelY, Op::GetLevelX);
    // Marks the registers whose structures or constants are still unmatched, so headHomeOf keeps
    // away from them. A constant matched above is already done with.
    for (uint32_t i = constantFirst ? 1 : 0; i < args.size(); ++i)
        m_headPending[i] = tagOf(m_store.deref(args[i])) != TagRef;
    // Head arguments that are variables first, so they take their argument register as home
    // before a structure elsewhere in the head could move them.
    for (uint32_t i = 0; i < args.size(); ++i)
        if (tagOf(m_store.deref(args[i])) == TagRef)
            emitGet(args[i], i, true);
    for (uint32_t i = constantFirst ? 1 : 0; i < args.size(); ++i) {
        if (tagOf(m_store.deref(args[i])) != TagRef) {
            // Its first instruction reads the register; after that the register is free.
            m_headPending[i] = false;
            emitGet(args[i], i, true);
        }
    }
    m_inHead = false;
}

// Arithmetic and =/2 are tried inline first; other native goals get a block of consecutive
// registers. It ends no segment, so homes given before the goal stay valid after it.
void ClauseCompiler::emitNative(const Item& g)
{
    if (emitArithmetic(g) || emitUnify(g))
        return;
    // Arguments go above every live register, so temporaries survive the call.
    uint32_t base = m_nextRegister;
    if (uint64_t(base) + g.arity >= MaxRegisters)
        throw ResourceExhausted {};
    // The whole block is reserved before the puts, so that scratch registers they need are not
    // taken from within it.
    m_nextRegister += g.arity;
    Cell* args = g.arity ? m_store.args(g.term) : nullptr;
    for (uint32_t i = 0; i < g.arity; ++i)
        emitPut(args[i], base + i);
    // Registers above stay taken: a home handed out while the arguments were put may lie there.
    emit(Op::CallNative, base, g.arity, reinterpret_cast<uint64_t>(g.pred));
}

} // namespace engine::compiling
