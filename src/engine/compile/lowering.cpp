// Step 1 of compiling a clause: its body lowered into a flat list of items (goals, cuts, and the
// jumps and labels of the control constructs, which are compiled inline), with an explicit stack
// of pending work in place of recursion.
#include "compile/clause_compiler.h"

#include "compile/compiler.h"
#include "term/errors.h"

namespace engine::compiling {

Predicate* ClauseCompiler::lookup(uint32_t name, uint32_t arity)
{
    Database& db = m_engine.database();
    if (m_system && m_store.atoms.name(name).starts_with('$'))
        return db.findOrCreateHidden(name, arity);
    return db.findOrCreate(name, arity);
}

Item ClauseCompiler::goalItem(uint32_t name, Cell term, uint32_t arity, bool tail)
{
    Predicate* p = lookup(name, arity);
    Item item { ItemKind::Goal };
    item.term = term;
    item.pred = p;
    item.arity = arity;
    bool inlineNative = p->nativeImpl && !(p->nativeFlags & (BuiltinNondet | BuiltinNested))
        && p->control == ControlKind::None && p->native == p->nativeImpl;
    item.goal = inlineNative ? GoalKind::Native : GoalKind::Call;
    item.tail = tail && item.goal == GoalKind::Call;
    return item;
}

Cell ClauseCompiler::ownVar()
{
    if (!m_ownVar)
        m_ownVar = m_store.newVar();
    return m_ownVar;
}

Cell ClauseCompiler::barrierVar(uint32_t barrier)
{
    if (barrier == s_ownBarrier)
        return ownVar();
    Item& level = m_items[barrier];
    if (!level.term)
        level.term = m_store.newVar();
    return level.term;
}

void ClauseCompiler::lower(Cell whole)
{
    m_items.push_back(simple(ItemKind::Head));
    // A `!` at the top level cuts to the clause's own barrier, made on first use.
    std::vector<Task> tasks { body(whole, s_ownBarrier, true) };
    uint32_t lastLevel = 0;
    std::vector<Task> pieces; // the pieces of one construct, in program order
    auto pushPieces = [&] {
        for (size_t k = pieces.size(); k-- > 0;)
            tasks.push_back(std::move(pieces[k]));
        pieces.clear();
    };
    while (!tasks.empty()) {
        checkStop();
        Task task = std::move(tasks.back());
        tasks.pop_back();
        switch (task.kind) {
        case Task::Emit:
            if (task.item.kind == ItemKind::ChoiceLevel)
                lastLevel = uint32_t(m_items.size());
            m_items.push_back(task.item);
            continue;
        case Task::OpenConstruct:
            m_constructs[task.construct].start = uint32_t(m_items.size());
            continue;
        case Task::CloseConstruct:
            m_constructs[task.construct].end = uint32_t(m_items.size());
            continue;
        case Task::OpenBranch:
            m_constructs[task.construct].branches.push_back({ uint32_t(m_items.size()), 0 });
            continue;
        case Task::CloseBranch:
            m_constructs[task.construct].branches.back().second = uint32_t(m_items.size());
            continue;
        case Task::Body:
            break;
        }
        Cell g = m_store.deref(task.term);
        uint32_t bang = task.barrier == s_lastLevel ? lastLevel : task.barrier;
        bool tail = task.tail;
        auto exitIfTail = [&] {
            if (tail)
                m_items.push_back(simple(ItemKind::Exit));
        };
        switch (tagOf(g)) {
        case TagRef:
            m_items.push_back(goalItem(atoms::call, m_store.compound(atoms::call, { g }), 1, tail));
            if (m_items.back().goal == GoalKind::Native)
                exitIfTail();
            continue;
        case TagAtom:
            switch (atomOf(g)) {
            case atoms::true_:
                exitIfTail();
                continue;
            case atoms::fail:
            case atoms::false_:
                m_items.push_back(simple(ItemKind::Fail));
                continue;
            case atoms::cut:
                m_items.push_back(simple(ItemKind::Cut, barrierVar(bang)));
                exitIfTail();
                continue;
            default:
                m_items.push_back(goalItem(atomOf(g), g, 0, tail));
                if (m_items.back().goal == GoalKind::Native)
                    exitIfTail();
                continue;
            }
        case TagStr:
        case TagList:
            break;
        default:
            throwType(m_store, atoms::callable, g);
        }
        uint32_t name = m_store.nameOf(g);
        uint64_t arity = m_store.arityOf(g);
        Cell* args = m_store.args(g);
        if (arity == 2 && name == atoms::comma) {
            tasks.push_back(body(args[1], bang, tail));
            tasks.push_back(body(args[0], bang, false));
            continue;
        }
        if (!isControlConstruct(m_store, g)) {
            if (arity > MaxRegisters / 2)
                throw ResourceExhausted {};
            m_items.push_back(goalItem(name, g, uint32_t(arity), tail));
            if (m_items.back().goal == GoalKind::Native)
                exitIfTail();
            continue;
        }
        if (arity == 2 && name == atoms::arrow) {
            // (C -> T): C once, then T. A cut in C is local to C: it cuts to the same level.
            Cell level = m_store.newVar();
            pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel, level)));
            pieces.push_back(body(args[0], s_lastLevel, false));
            pieces.push_back(emitTask(simple(ItemKind::Cut, level)));
            pieces.push_back(body(args[1], bang, tail));
            pushPieces();
            continue;
        }
        auto c = uint32_t(m_constructs.size());
        m_constructs.emplace_back();
        uint32_t end = tail ? 0 : m_labels++;
        if (arity == 1) {
            // Like the predicate \+/1, an inline \+ becomes the error context.
            Item context { ItemKind::Context };
            context.pred = lookup(atoms::naf, 1);
            pieces.push_back(emitTask(context));
        }
        pieces.push_back(mark(Task::OpenConstruct, c));
        if (arity == 1) {
            // \+ G: if G succeeds, cut its alternatives and the construct's and fail; else go
            // on. A cut in G cuts to the level after the construct's choicepoint.
            Cell level = m_store.newVar();
            uint32_t otherwise = m_labels++;
            pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel, level)));
            pieces.push_back(emitTask(labelled(ItemKind::TryElse, otherwise, c)));
            pieces.push_back(mark(Task::OpenBranch, c));
            pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel)));
            pieces.push_back(body(args[0], s_lastLevel, false));
            pieces.push_back(emitTask(simple(ItemKind::Cut, level)));
            pieces.push_back(emitTask(simple(ItemKind::Fail)));
            pieces.push_back(mark(Task::CloseBranch, c));
            pieces.push_back(emitTask(labelled(ItemKind::Label, otherwise)));
            pieces.push_back(mark(Task::OpenBranch, c));
            pieces.push_back(emitTask(labelled(ItemKind::TrustElse, 0, c)));
            pieces.push_back(mark(Task::CloseBranch, c));
            pieces.push_back(mark(Task::CloseConstruct, c));
            if (tail)
                pieces.push_back(emitTask(simple(ItemKind::Exit)));
            pushPieces();
            continue;
        }
        // A disjunction: its alternatives, a chain A ; B ; C becoming one choicepoint. An
        // alternative (C -> T) is an if-then-else: a barrier saved before the choicepoint,
        // cut back to once C holds.
        std::vector<Cell> alternatives;
        Cell rest = g;
        for (;;) {
            if (isDisjunction(rest) && !isBinary(m_store.deref(m_store.arg(rest, 0)), atoms::arrow)) {
                alternatives.push_back(m_store.arg(rest, 0));
                rest = m_store.deref(m_store.arg(rest, 1));
                continue;
            }
            break;
        }
        Cell level = 0;
        Cell condition = 0, then = 0;
        if (alternatives.empty()) {
            // The chain starts with an if-then-else: (C -> T ; E).
            Cell ite = m_store.deref(m_store.arg(rest, 0));
            level = m_store.newVar();
            condition = m_store.arg(ite, 0);
            then = m_store.arg(ite, 1);
            alternatives.push_back(0);
            alternatives.push_back(m_store.arg(rest, 1));
        } else {
            alternatives.push_back(rest);
        }
        if (level)
            pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel, level)));
        uint32_t next = m_labels++;
        pieces.push_back(emitTask(labelled(ItemKind::TryElse, next, c)));
        for (size_t k = 0; k < alternatives.size(); ++k) {
            if (k > 0) {
                pieces.push_back(emitTask(labelled(ItemKind::Label, next)));
                bool last = k + 1 == alternatives.size();
                if (!last)
                    next = m_labels++;
                pieces.push_back(mark(Task::OpenBranch, c));
                pieces.push_back(emitTask(last ? labelled(ItemKind::TrustElse, 0, c) : labelled(ItemKind::RetryElse, next, c)));
            } else {
                pieces.push_back(mark(Task::OpenBranch, c));
            }
            if (k == 0 && level) {
                // A cut in the condition is local to it: it cuts to the level after the
                // construct's choicepoint.
                pieces.push_back(emitTask(simple(ItemKind::ChoiceLevel)));
                pieces.push_back(body(condition, s_lastLevel, false));
                pieces.push_back(emitTask(simple(ItemKind::Cut, level)));
                pieces.push_back(body(then, bang, tail));
            } else {
                pieces.push_back(body(alternatives[k], bang, tail));
            }
            if (!tail && k + 1 < alternatives.size())
                pieces.push_back(emitTask(labelled(ItemKind::Jump, end)));
            pieces.push_back(mark(Task::CloseBranch, c));
        }
        pieces.push_back(mark(Task::CloseConstruct, c));
        if (!tail)
            pieces.push_back(emitTask(labelled(ItemKind::Label, end)));
        pushPieces();
    }
}

} // namespace engine::compiling
