// The memory budget: charges, grants to stacks, and the default limit read from the machine.
#include "memory_budget.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace engine {

namespace {

// A grant carries at most this much headroom beyond what was asked for: a stack asks again once
// per megabyte it grows, and a grant keeps little from the heap, which cannot ask for it back.
constexpr size_t s_maximumHeadroom = size_t(1) << 20;
constexpr size_t s_minimumHeadroom = size_t(64) << 10;

// The number in a cgroup limit file; SIZE_MAX for "max", a missing file or anything unreadable.
size_t readLimit(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text))
        return SIZE_MAX;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return SIZE_MAX;
    return size_t(value);
}

// Version 1's memory.stat names the limit that the cgroup's ancestors impose too.
size_t readHierarchicalLimit(const std::string& path)
{
    std::ifstream in(path);
    std::string key;
    uint64_t value;
    while (in >> key >> value)
        if (key == "hierarchical_memory_limit")
            return size_t(value);
    return SIZE_MAX;
}

// The memory limit of this process's cgroup (version 2, or version 1's memory controller), or
// SIZE_MAX when there is none. Inside a container the cgroup's own directory is usually mounted
// at the root, so the root's files are read too.
size_t cgroupLimit()
{
    size_t limit = SIZE_MAX;
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // hierarchy-id:controllers:path
        size_t first = line.find(':');
        size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            limit = std::min(limit, readLimit("/sys/fs/cgroup" + path + "/memory.max"));
        } else {
            std::stringstream list(controllers);
            std::string controller;
            while (std::getline(list, controller, ','))
                if (controller == "memory") {
                    limit = std::min(limit, readLimit("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"));
                    limit = std::min(limit, readHierarchicalLimit("/sys/fs/cgroup/memory" + path + "/memory.stat"));
                }
        }
    }
    limit = std::min(limit, readLimit("/sys/fs/cgroup/memory.max"));
    limit = std::min(limit, readLimit("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
    limit = std::min(limit, readHierarchicalLimit("/sys/fs/cgroup/memory/memory.stat"));
    return limit;
}

size_t physicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return SIZE_MAX;
    return size_t(pages) * size_t(pageSize);
}

} // namespace

size_t MemoryBudget::machineDefault()
{
    static const size_t s_default = [] {
        size_t available = std::min(cgroupLimit(), physicalMemory());
        return std::min(available / 2, DefaultCeiling);
    }();
    return s_default;
}

MemoryBudget::MemoryBudget()
    : m_limit(machineDefault())
{
}

void MemoryBudget::setLimit(size_t bytes)
{
    m_limit = bytes;
    withdrawGrants();
    rebalance();
}

void MemoryBudget::attachHeap(size_t* limit, const size_t* top, size_t capacity)
{
    m_heapLimit = limit;
    m_heapTop = top;
    m_heapCapacity = capacity;
    updateHeapLimit();
}

bool MemoryBudget::chargeSlow(size_t bytes)
{
    withdrawGrants();
    if (m_committed + heapBytes() + bytes > m_limit)
        return false;
    m_committed += bytes;
    m_charged += bytes;
    updateHeapLimit();
    return true;
}

void MemoryBudget::attach(BudgetedArea& area, bool asks)
{
    area.m_granted = 0;
    area.m_asks = asks;
    m_areas.push_back(&area);
    if (!asks)
        rebalance();
}

void MemoryBudget::rebalance()
{
    for (BudgetedArea* area : m_areas) {
        if (area->m_asks)
            continue;
        size_t others = m_committed - area->m_granted + heapBytes();
        size_t use = area->bytesInUse();
        size_t free = others + use < m_limit ? m_limit - others - use : 0;
        size_t granted = area->setGrant(use + free / 4);
        m_committed = m_committed - area->m_granted + granted;
        area->m_granted = granted;
    }
    updateHeapLimit();
}

void MemoryBudget::detach(BudgetedArea& area)
{
    m_committed -= area.m_granted;
    area.m_granted = 0;
    m_areas.erase(std::remove(m_areas.begin(), m_areas.end(), &area), m_areas.end());
    updateHeapLimit();
}

bool MemoryBudget::grow(BudgetedArea& area, size_t more)
{
    size_t wanted = area.bytesInUse() + more;
    size_t others = m_committed - area.m_granted + heapBytes();
    if (others + wanted > m_limit) {
        withdrawGrants();
        others = m_committed - area.m_granted + heapBytes();
        if (others + wanted > m_limit)
            return false;
    }
    size_t free = m_limit - others - wanted;
    size_t headroom = std::min(free, std::clamp(free / 2, s_minimumHeadroom, s_maximumHeadroom));
    size_t granted = area.setGrant(wanted + headroom);
    m_committed = m_committed - area.m_granted + granted;
    area.m_granted = granted;
    updateHeapLimit();
    return granted >= wanted;
}

void MemoryBudget::withdrawGrants()
{
    for (BudgetedArea* area : m_areas) {
        // A stack that cannot ask again keeps a little room until the next rebalance.
        size_t use = area->bytesInUse();
        size_t granted = area->setGrant(area->m_asks ? use : std::min(area->m_granted, use + s_minimumHeadroom));
        m_committed = m_committed - area->m_granted + granted;
        area->m_granted = granted;
    }
    updateHeapLimit();
}

size_t MemoryBudget::bytesInUse() const
{
    size_t total = m_charged + heapBytes();
    for (const BudgetedArea* area : m_areas)
        total += area->bytesInUse();
    return total;
}

size_t MemoryBudget::bytesFree() const
{
    size_t used = bytesInUse();
    return used < m_limit ? m_limit - used : 0;
}

} // namespace engine
