// The digits of a double, read and written exactly as std::from_chars and std::to_chars give
// them: reading rounds correctly, writing gives the shortest digits that read back as the same
// double. A standard library without their floating-point overloads (the WebAssembly build's)
// gets the portable forms below, built on the C library's correctly rounded conversions.
#pragma once

#include <charconv>

namespace engine {

// A decimal float, [-]digits[.digits][(e|E)[+|-]digits], from [first, last). As std::from_chars:
// result_out_of_range when the value is beyond the range of a double or underflows to zero from
// non-zero digits (and `value` is then left alone); subnormal values are read as they are.
std::from_chars_result readFloatChars(const char* first, const char* last, double& value);

// `value` (finite) in scientific notation with the fewest digits that read back as it,
// d[.ddd]e±XX, as std::to_chars(first, last, value, std::chars_format::scientific) writes it.
std::to_chars_result writeShortestScientific(char* first, char* last, double value);

namespace portable {
// The portable forms, whichever the build uses, so that they are tested beside the standard ones.
std::from_chars_result readFloatChars(const char* first, const char* last, double& value);
std::to_chars_result writeShortestScientific(char* first, char* last, double value);
} // namespace portable

} // namespace engine
