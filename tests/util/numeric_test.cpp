// Numbers read from text, the plain number form and command-line options.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "util/text.h"

namespace kx {
namespace {

// Spaces, tabs and line feeds are skipped even inside a number, so "1 e 2" is 100, but a carriage
// return ends it. Reading stops at the first character that does not fit and keeps what came
// before: "1.5.3" gives 1.5, and an exponent without digits is ignored.
TEST(NumericValue, Cases) {
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"", 0},         {"abc", 0},       {"  66 67x", 6667},  {"\t1\n2", 12},
        {"-5", -5},      {"+7", 7},        {"- 3", -3},         {"1.5.3", 1.5},
        {".98", 0.98},   {"1e3", 1000},    {"1E-2", 0.01},      {"2e", 2},
        {"2ex", 2},      {"12abc34", 12},  {"0x10", 0},         {"3.", 3},
        {".", 0},        {"-", 0},         {"1 e 2", 100},      {"\r5", 0},
        {"060402", 60402}, {"1,5", 1},   {"1e0000000000002", 100}, {"7e-000", 7},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(NumericValue(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(NumericValue("1e999")));
    EXPECT_EQ(NumericValue("1e-999"), 0);
    // Both sides are infinity, which compares equal to itself.
    EXPECT_EQ(NumericValue(std::string(100000, '9')), NumericValue("1e100000"));
    // Out of range, the magnitude of mantissa and exponent together decides.
    EXPECT_TRUE(std::isinf(NumericValue("1" + std::string(400, '0') + "e-5")));
    // The value is 1e-401 times 1e5, or 1e-396, far below the smallest double, so it becomes zero
    // although the exponent is positive.
    EXPECT_EQ(NumericValue("." + std::string(400, '0') + "1e5"), 0);
    EXPECT_TRUE(std::isinf(NumericValue("-1e400")));
    // isinf accepts either sign, so the sign needs its own check.
    EXPECT_LT(NumericValue("-1e400"), 0);
}

// Rounding comes before clamping: 32767.5 rounds to 32768, which the 32-bit form keeps and the
// 16-bit form cuts to 32767. A tie goes to the even neighbour, so 2.5 gives 2 while 2.51 gives 3.
TEST(ToIntegerClamped, RoundsHalvesToEvenAndClamps) {
    struct Case {
        std::string text;
        int16_t i16;
        int32_t i32;
    } cases[] = {
        {"0.5", 0, 0},      {"1.5", 2, 2},          {"2.5", 2, 2},         {"-2.5", -2, -2},
        {"2.51", 3, 3},     {"7", 7, 7},            {"32767", 32767, 32767},
        {"32768", 32767, 32768},                    {"1e12", 32767, 2147483647},
        {"2147483648", 32767, 2147483647},          {"x", 0, 0},
        {"-99999", -32768, -99999},                 {"-1e300", -32768, -2147483647 - 1},
        {"32767.5", 32767, 32768},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToIntegerClamped(c.text), c.i16) << c.text;
        EXPECT_EQ(ToLongClamped(c.text), c.i32) << c.text;
    }
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-3.5), -4);
}

// The zero before the point, trailing zeros and the sign of negative zero are dropped, and large
// values are written without an exponent. The sum 0.1 + 0.2 is slightly above 0.3 as a double, so
// printing all its digits would fail here.
TEST(PlainNumber, Forms) {
    struct Case {
        double v;
        std::string text;
    } cases[] = {
        {0.98, ".98"}, {-0.5, "-.5"}, {3, "3"},   {2.50, "2.5"},     {0, "0"},
        {-0.0, "0"},   {6667, "6667"}, {-12, "-12"}, {0.1 + 0.2, ".3"}, {1e20, "100000000000000000000"},
        {123456.75, "123456.75"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlainNumber(c.v), c.text) << c.v;
    // The second argument limits the decimals, and the last one is rounded.
    EXPECT_EQ(PlainNumber(2.3751, 2), "2.38");
    EXPECT_EQ(PlainNumber(NumericValue("  66 67")), "6667");
}

// An option without a value, or with an empty one, yields "1", so an empty result means that it is
// absent. The name must match as a whole in any letter case, the first match wins, and the value
// comes back in upper case, split at the first equals sign.
TEST(GetCommandOption, Cases) {
    struct Case {
        std::string line, name, out;
    } cases[] = {
        {"/quiet /type=3", "/TYPE", "3"},
        {"/quiet /type=3", "/QUIET", "1"},
        {"/quiet /type=3", " /quiet ", "1"},
        {"/type=", "/TYPE", "1"},
        {"/type", "/TYPE", "1"},
        {"", "/TYPE", ""},
        {"/typex=2", "/TYPE", ""},
        {"  /TYPE=2   /type=3", "/TYPE", "2"},
        {"/type=a=b", "/TYPE", "A=B"},
        {"/resetwindow", "/RESETWINDOW", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetCommandOption(c.line, c.name), c.out) << c.line;
}

}  // namespace
}  // namespace kx
