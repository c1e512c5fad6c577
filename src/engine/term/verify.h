// ENGINE_VERIFY: assertions on the machine's invariants (stack tops, tags, register counts). They
// are checked in the sanitizer build, where a violation aborts with its place, and cost nothing
// elsewhere. Never use one for a condition a client can reach: that is a Prolog error.
#pragma once

#if defined(ENGINE_SANITIZE)
#include <cstdio>
#include <cstdlib>
#define ENGINE_VERIFY(condition)                                                                            \
    do {                                                                                                    \
        if (!(condition)) {                                                                                 \
            std::fprintf(stderr, "engine invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                                   \
        }                                                                                                   \
    } while (0)
#else
#define ENGINE_VERIFY(condition) ((void)0)
#endif

namespace engine {
// Whether ENGINE_VERIFY checks: for checks whose walk itself costs (a whole heap), skipped
// elsewhere with `if constexpr`.
#if defined(ENGINE_SANITIZE)
inline constexpr bool g_verifying = true;
#else
inline constexpr bool g_verifying = false;
#endif
} // namespace engine
