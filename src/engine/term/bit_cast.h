// std::bit_cast, for the standard libraries that lack it (the WebAssembly build's libc++).
#pragma once

#include <cstring>
#include <type_traits>

namespace engine {

// The object representation of `from` read as a `To`, as std::bit_cast gives it. Copying the
// bytes is the portable form; compilers turn it into a plain register move.
template<class To, class From>
To bitCast(const From& from) noexcept
{
    static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
    To to;
    std::memcpy(&to, &from, sizeof(To));
    return to;
}

} // namespace engine
