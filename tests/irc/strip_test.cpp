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
        StripCase{std::string("a\0b", 3), "ab"},
        // What a terminal would obey never reaches the caller.
        StripCase{"\x1b[2Jclear", "[2Jclear"},
        StripCase{"\x1b]0;title\x07text", "]0;titletext"},
        StripCase{"back\bspace\x7f del\ttab\x0bvt\x0c" "ff", "backspace deltabvtff"},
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

// An IRC user's terminal controls in any field never reach the caller.
TEST(StripTerminalControls, NoC0ControlButTheDoorsColourCodeIsRendered) {
    for (const char* line : {":ev\x1bil!u@h PRIVMSG #c :\x1b[2J\x1b]0;owned\x07hi\x08\x7f",
                             ":evil!u@h NOTICE Joe :\x1b[5mblink", ":evil!u@h TOPIC #c :\x1b[31mred",
                             ":evil!u@h PRIVMSG Joe :\x01" "ACTION \x1b[2J waves\x01"}) {
        const std::optional<std::string> out = RenderServerLine(line, "Joe");
        ASSERT_TRUE(out.has_value()) << line;
        for (size_t i = 0; i < out->size(); ++i) {
            const auto c = static_cast<unsigned char>((*out)[i]);
            if (c == 3) {
                ++i;  // the door's colour code and its code character
                continue;
            }
            EXPECT_TRUE((c >= 0x20 && c != 0x7f) || c == '\r' || c == '\n') << line << " byte " << int(c);
        }
    }
}

}  // namespace
}  // namespace kx
