// How much memory the engine reserves and may use, by the size of the address space it runs in.
//
// A 64-bit process reserves each stack far beyond what the memory budget lets it use: the
// reservation costs only addresses, and the budget is always met first. A 32-bit process (the
// WebAssembly build, in a browser tab or Node.js) has 4 GiB of addresses in all, shared with
// everything else it allocates: there each stack reserves what a tab's budget can fill, and the
// budget itself is kept to what a tab can spare.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::address_space {

#if UINTPTR_MAX > UINT32_MAX
inline constexpr size_t heapCells = size_t(1) << 29;   // 4 GiB of cells
inline constexpr size_t trailCells = size_t(1) << 26;  // 512 MiB
inline constexpr size_t localCells = size_t(1) << 27;  // 1 GiB of environments
inline constexpr size_t choiceBytes = size_t(1) << 30; // 1 GiB of choicepoints
// The budget's default never passes this: the sum of the fixed bounds the stacks had before
// there was one budget.
inline constexpr size_t budgetCeiling = (size_t(27) << 30) / 2; // 13.5 GiB
#else
inline constexpr size_t heapCells = size_t(1) << 26;   // 512 MiB
inline constexpr size_t trailCells = size_t(1) << 23;  // 64 MiB
inline constexpr size_t localCells = size_t(1) << 24;  // 128 MiB
inline constexpr size_t choiceBytes = size_t(1) << 27; // 128 MiB
// With the registers' 128 MiB, an interpreter reserves under 1 GiB, and its budget leaves room
// in a module of 2 GiB for all that the budget counts outside the stacks.
inline constexpr size_t budgetCeiling = size_t(1) << 29; // 512 MiB
#endif

} // namespace engine::address_space
