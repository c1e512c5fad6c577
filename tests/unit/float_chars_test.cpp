// The digits of doubles read and written by the engine's own conversions: the portable forms (the
// WebAssembly build's) must give exactly what the standard library's std::from_chars and
// std::to_chars give, which the native build uses.
#include "term/float_chars.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace engine;

namespace {

std::string standardText(double value)
{
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return std::string(buffer, written.ptr);
}

std::string portableText(double value)
{
    char buffer[64];
    auto written = portable::writeShortestScientific(buffer, buffer + sizeof buffer, value);
    EXPECT_EQ(written.ec, std::errc());
    return std::string(buffer, written.ptr);
}

// The outcome of reading `text`: the bits of the double, or "out of range".
std::string readOutcome(std::from_chars_result (*read)(const char*, const char*, double&), const std::string& text)
{
    double value = -1.0;
    auto result = read(text.data(), text.data() + text.size(), value);
    if (result.ptr != text.data() + text.size())
        return "stopped early";
    if (result.ec == std::errc::result_out_of_range)
        return value == -1.0 ? "out of range" : "out of range, value changed";
    if (result.ec != std::errc())
        return "failed";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
    return buffer;
}

std::from_chars_result standardRead(const char* first, const char* last, double& value) { return std::from_chars(first, last, value); }

} // namespace

// Where writing is hard: the bounds of the range, subnormals, values whose shortest text has
// neighbours of the same length, and powers of two, around which the texts that read back lie
// lopsided (the doubles below are twice as close as those above).
// clang-format off
TEST(FloatChars, WritingHardCases)
{
    std::vector<double> values = {
        0.0, 1.0, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 100.0, 1e21, 1e22, 1e23, 9.999999999999999e22, 5e-324, 1e-323,
        2.2250738585072014e-308, 2.2250738585072009e-308, std::numeric_limits<double>::max(), 123456789012345678.0,
        4.35, 0.000001, 1e-7, 5e-7, 9007199254740993.0, 1.7976931348623157e308, 2.5e-324,
    };
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
        double power = std::ldexp(1.0, exponent);
        values.push_back(power);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(std::nextafter(power, INFINITY));
    }
    for (int exponent = -323; exponent <= 308; ++exponent) {
        double power = std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr);
        values.push_back(power);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(std::nextafter(power, INFINITY));
    }
    for (double value : values) {
        if (value == 0 || std::isinf(value))
            continue;
        EXPECT_EQ(portableText(value), standardText(value)) << "bits " << std::bit_cast<uint64_t>(value);
        EXPECT_EQ(portableText(-value), standardText(-value));
    }
}
// clang-format on

TEST(FloatChars, WritingAnyDouble)
{
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        double value = std::bit_cast<double>(random());
        if (std::isnan(value) || std::isinf(value))
            continue;
        ASSERT_EQ(portableText(value), standardText(value)) << "bits " << std::bit_cast<uint64_t>(value);
    }
}

// Reading: correctly rounded, subnormals as they are, and out of range past either end, where
// the value is left alone.
// clang-format off
TEST(FloatChars, Reading)
{
    const char* const texts[] = {
        "0.0", "1.0", "0.1", "1.5e10", "1.0E-5", "1.0e+5", "2.2250738585072011e-308", "2.2250738585072012e-308",
        "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1.0e-310", "1.0e-400", "0.0e-999",
        "0.0e999", "1.7976931348623157e308", "1.7976931348623158e308", "1.797693134862315807e308",
        "1.7976931348623159e308", "1.8e308", "1.0e999", "9007199254740993.0", "9007199254740992.5000000000000000001",
        "0.30000000000000000555111512312578270211815834045410156249", "0.30000000000000000555111512312578270211815834045410156251",
        "123456789012345678901234567890.0", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124", "1.00000000000000011102230246251565404236316680908203126",
    };
    for (const char* text : texts)
        EXPECT_EQ(readOutcome(portable::readFloatChars, text), readOutcome(standardRead, text)) << text;

    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        double value = std::bit_cast<double>(random());
        if (std::isnan(value) || std::isinf(value))
            continue;
        char buffer[64];
        // Too few digits for the value and too many: both must round the same way.
        for (int digits : { 6, 16, 25 }) {
            std::snprintf(buffer, sizeof buffer, "%.*e", digits, std::fabs(value));
            ASSERT_EQ(readOutcome(portable::readFloatChars, buffer), readOutcome(standardRead, buffer)) << buffer;
        }
    }
}
// clang-format on
