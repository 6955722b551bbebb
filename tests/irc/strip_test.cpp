// Formatting-code removal.
#include <gtest/gtest.h>

#include <string>

#include "irc/render.h"

namespace kx {
namespace {

struct StripCase {
    std::string in;
    std::string out;
};

class StripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTest, RemovesCodes) {
    EXPECT_EQ(StripFormatting(GetParam().in), GetParam().out);
}

const std::string C3 = "\x03";
const std::string C4 = "\x04";

INSTANTIATE_TEST_SUITE_P(
    Cases, StripTest,
    ::testing::Values(
        StripCase{C3 + "4hello", "hello"},
        StripCase{C3 + "12,05text", "text"},
        StripCase{C3 + "123text", "3text"},       // only two digits form the colour
        StripCase{C3 + "12,text", "text"},        // the comma goes with the code
        StripCase{C3 + "text", "text"},
        StripCase{C3 + "123,45x", "45x"},          // removal counts kept digits only
        StripCase{C3 + "1,234x", "4x"},
        StripCase{C3 + ",,x", ",x"},
        StripCase{C3 + "1,2,3x", "3x"},
        StripCase{C4 + "1234567", "7"},
        StripCase{C4 + "12ab", "ab"},
        StripCase{C4 + "FFFFFFx", "FFFFFFx"},     // only digits are taken
        StripCase{"\x02" "bold\x02 \x1funder\x1f \x16rev\x16", "bold under rev"},
        StripCase{"a\rb\nc\x0f" "d\x11" "e\x12" "f\x1d" "g", "abcdefg"},
        StripCase{"plain text, no codes: 1,2 #chan", "plain text, no codes: 1,2 #chan"},
        StripCase{"end" + C3, "end"},              // at the very end of a line
        StripCase{"end" + C3 + "1", "end"},
        StripCase{"end" + C3 + "12,", "end"},
        StripCase{"end" + C4, "end"},
        StripCase{C3 + C3 + "4x", "x"},
        StripCase{C3 + "\x02" "04x", "x"},        // stage 1 runs first
        StripCase{C3 + "1" + C4 + "2x", "x"},
        StripCase{"\x01" "ACTION waves\x01", "\x01" "ACTION waves\x01"},
        StripCase{std::string("a\0b", 3), std::string("a\0b", 3)},
        StripCase{"\xe9t\xe9 \xff", "\xe9t\xe9 \xff"},
        StripCase{"", ""}));

TEST(StripFormattingLong, ManyCodesStayLinear) {
    std::string in;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        in += C3 + "04,12w" + "\x02";
        expected += "w";
    }
    EXPECT_EQ(StripFormatting(in), expected);
}

}  // namespace
}  // namespace kx
