// Steps 2 and 3 of compiling a clause: where each variable occurs, which are permanent (living
// across a call or a label) and which temporary, the slots of the permanent ones in order of first
// occurrence, and the variables that must be made before a construct.
#include "compile/clause_compiler.h"

#include <algorithm>

namespace engine::compiling {

void ClauseCompiler::analyse()
{
    // Where each variable occurs first and last.
    for (uint32_t i = 0; i < m_items.size(); ++i) {
        checkStop();
        forEachItemVar(i, [&](Cell v) {
            VarInfo& info = this->info(v);
            if (info.firstItem == UINT32_MAX)
                info.firstItem = i;
            info.lastItem = i;
            ++info.occurrences;
        });
    }
    m_expected = std::max<uint64_t>(m_walked, 1);
    findPreInitialised();
    for (const Item& item : m_items)
        if (item.kind == ItemKind::ChoiceLevel && item.term)
            info(m_store.deref(item.term)).level = true;
    if (m_ownVar)
        info(m_store.deref(m_ownVar)).level = true;
    // Segments: straight stretches of code, broken by a call (which clobbers the registers)
    // and by a label (reached by backtracking, or by jumps from several branches). A variable
    // seen in two of them is permanent.
    uint32_t segment = 0;
    bool nonTailCall = false;
    for (uint32_t i = 0; i < m_items.size(); ++i) {
        const Item& item = m_items[i];
        if (item.kind == ItemKind::Label)
            ++segment;
        auto note = [&](Cell v) {
            VarInfo& info = this->info(v);
            if (info.segment == UINT32_MAX)
                info.segment = segment;
            else if (info.segment != segment)
                info.permanent = true;
        };
        if (auto it = m_preInit.find(i); it != m_preInit.end())
            for (Cell v : it->second)
                note(v);
        forEachItemVar(i, note);
        if (endsSegment(item)) {
            nonTailCall = true;
            ++segment;
        }
    }
    // Slots in order of first occurrence (a variable made before a construct counts from there).
    std::vector<std::pair<uint32_t, uint64_t>> order;
    for (auto& [index, v] : m_vars)
        if (v.permanent)
            order.push_back({ v.firstItem, index });
    std::sort(order.begin(), order.end());
    m_permanents = uint32_t(order.size());
    m_slotFirst.clear();
    for (uint32_t y = 0; y < order.size(); ++y) {
        m_vars[order[y].second].y = y;
        m_slotFirst.push_back(order[y].first);
    }
    m_needEnv = nonTailCall || m_permanents > 0;
    markInsideConstructs();
}

void ClauseCompiler::markInsideConstructs()
{
    std::vector<int32_t> depth(m_items.size() + 1, 0);
    for (const Construct& c : m_constructs) {
        depth[c.start + 1] += 1;
        depth[c.end] -= 1;
    }
    for (size_t i = 1; i < depth.size(); ++i)
        depth[i] += depth[i - 1];
    m_clearFrom = m_permanents;
    for (auto& [index, v] : m_vars) {
        if (!v.permanent || depth[v.firstItem] == 0)
            continue;
        m_clearFrom = std::min(m_clearFrom, v.y);
        v.trailed = !v.level;
    }
}

void ClauseCompiler::findPreInitialised()
{
    struct Open {
        uint32_t end;
        uint32_t constructStart;
    };
    // Branch starts by item, each with its end and its construct's start.
    std::unordered_map<uint32_t, std::vector<Open>> startsAt;
    for (const Construct& c : m_constructs)
        for (auto [from, to] : c.branches)
            startsAt[from].push_back({ to, c.start });
    // Variables by their first item.
    std::unordered_map<uint32_t, std::vector<uint64_t>> firstAt;
    for (auto& [index, v] : m_vars)
        firstAt[v.firstItem].push_back(index);
    std::vector<Open> open;
    for (uint32_t i = 0; i < m_items.size(); ++i) {
        while (!open.empty() && open.back().end <= i)
            open.pop_back();
        if (auto it = startsAt.find(i); it != startsAt.end()) {
            // Several branches may start here (a construct first in another's branch): the
            // longest is the outermost.
            std::sort(it->second.begin(), it->second.end(), [](const Open& a, const Open& b) { return a.end > b.end; });
            for (const Open& o : it->second)
                open.push_back(o);
        }
        auto first = firstAt.find(i);
        if (first == firstAt.end())
            continue;
        for (uint64_t index : first->second) {
            VarInfo& v = m_vars[index];
            uint32_t last = v.lastItem;
            // The shallowest open branch that ends at or before the last occurrence.
            auto it = std::partition_point(open.begin(), open.end(), [&](const Open& o) { return o.end > last; });
            if (it == open.end())
                continue;
            v.firstItem = it->constructStart;
            m_preInit[it->constructStart].push_back(makeRef(index));
        }
    }
}

} // namespace engine::compiling
