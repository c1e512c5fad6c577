// The text of a float: the shortest digits that read back as the same double, laid out like C's
// %g, and always recognisable as a float when read back (".0" where the layout has no point).
#pragma once

#include <cstddef>
#include <string>

namespace engine {

// Room that formatFloatTo needs; the longest text ("-2.2250738585072014e-308") is 24 bytes.
constexpr size_t FloatTextCapacity = 32;

// Writes the text of `value` into `buffer` (at least FloatTextCapacity bytes), returns its length.
size_t formatFloatTo(char* buffer, double value);

// Plain decimal when the decimal exponent lies in [-4, 5], else d.ddde+XX; infinities are
// 1.0Inf and -1.0Inf, NaN is 1.5NaN.
std::string formatFloat(double value);

} // namespace engine
