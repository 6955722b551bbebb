// Line, replacement, splitting and layout utilities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

namespace kx {
namespace {

using Strings = std::vector<std::string>;

// Only the space character is trimmed; tabs and line ends at the edges stay.
TEST(Trim, OnlySpacesGo) {
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\t a\r\n "), "\t a\r\n");
    EXPECT_EQ(Trim("    "), "");
    EXPECT_EQ(TrimRight("  a  "), "  a");
    // Only the ASCII letters a to z change: the byte e9 and the brace, which directly follows z,
    // are left alone.
    EXPECT_EQ(Upper("abz AZ \xe9{"), "ABZ AZ \xe9{");
}

TEST(LineBreaks, NormalizeAndStrip) {
    // Only CR directly followed by LF counts as one break. In "d\r\r\n" the first CR is a break of
    // its own, so two come out, and "\n\r" also gives two.
    EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc\nd\r\r\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
    EXPECT_EQ(NormalizeLineBreaks("\n\r"), "\r\n\r\n");
    EXPECT_EQ(NormalizeLineBreaks(""), "");
    std::string appended = "x";
    // The text already in the target is kept and the new text goes behind it.
    AppendNormalizedLineBreaks(appended, "a\rb");
    EXPECT_EQ(appended, "xa\r\nb");
    // The result is the index of the first CR or LF at or after pos, counted from the start of the
    // text: from 3, "ab\ncd\re" gives 5. A start past the end finds nothing.
    struct Find {
        std::string_view text;
        size_t pos, at;
    } finds[] = {
        {"", 0, std::string_view::npos},      {"abc", 0, std::string_view::npos}, {"ab\ncd\re", 0, 2},
        {"ab\ncd\re", 3, 5},                 {"a\rb\n", 0, 1},                   {"a\rb\n", 2, 3},
        {"ab\r", 3, std::string_view::npos}, {"ab\r", 9, std::string_view::npos},
    };
    for (const auto& f : finds) EXPECT_EQ(FindLineBreak(f.text, f.pos), f.at) << f.text << " from " << f.pos;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc\r\n\r\n", "abc"},
        {"\r\n\r\n", ""},          // CR and LF are not trimmed away first
        {"   ", "   "},           // trimmed empty: unchanged
        {"", ""},
        {"abc\n", "abc\n"},        // a lone LF stays
        {"abc\r\n\r", "abc\r\n\r"},
        {"a\r\nb\r\n", "a\r\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripTrailingNewlines(c.in), c.out) << c.in;
}

// The start is 1-based, and smaller values count as 1. Hits may overlap: "aaa" holds "aa" at 1 and
// at 2. From position 2, "abcabc" has only the hit at 4.
TEST(CountOccurrences, Cases) {
    struct Case {
        std::string text, find;
        int16_t start;
        int16_t count;
    } cases[] = {
        {"aaa", "aa", 1, 2}, {"aaa", "", 1, 0},  {"", "a", 1, 0},   {"abcabc", "abc", 0, 2},
        {"abcabc", "abc", 2, 1}, {"abc", "abc", 9, 0}, {"aXa", "x", 1, 0}, {"abc", "b", -4, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountOccurrences(c.text, c.find, c.start), c.count) << c.text << "/" << c.find;
    }
}

// A max of 0 means no limit. Without a rescan the search goes on behind the replacement, so four
// spaces become two; with it, they shrink to one. In the last row each round hits the same first a
// again: xaax, xabax, xabbax, xabbbax.
TEST(ReplaceText, Cases) {
    struct Case {
        std::string text, find, repl;
        int16_t max;
        bool rescan;
        std::string out;
    } cases[] = {
        {"a  b    c", "  ", " ", 0, false, "a b  c"},
        {"a  b    c     d", "  ", " ", 0, true, "a b c d"},
        {"aaaa", "a", "b", 2, false, "bbaa"},
        {"aaaa", "aa", "a", 1, true, "aaa"},
        {"abc", "", "x", 0, false, "abc"},
        {"abc", "b", "b", 0, true, "abc"},
        {"abc", "B", "x", 0, false, "abc"},  // case-sensitive
        {"xaax", "a", "", 0, false, "xx"},
        // A hit formed across the end of a replacement is found by a rescan.
        {"aab", "ab", "b", 0, true, "b"},
        {"aab", "ab", "b", 0, false, "ab"},
        // A replacement containing the searched text cannot be rescanned to
        // an end; each original hit is replaced once.
        {"a a", "a", "aa", 0, true, "aa aa"},
        // With a maximum such a rescan ends: the first hit is replaced again.
        {"abcabc", "a", "aa", 2, true, "aaabcabc"},
        {"xaax", "a", "ab", 3, true, "xabbbax"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceText(c.text, c.find, c.repl, c.max, c.rescan), c.out)
            << c.text << " / " << c.find << " / " << c.rescan;
    }
}

TEST(ReplaceText, ARescanThatNeverEndsFails) {
    // " a" -> "aa  " forms a new hit in front of each replacement: the text
    // grows for ever. A growing rescan that ends is still exact.
    EXPECT_THROW(ReplaceText("ab      abab", " a", "aa  ", 0, true), std::length_error);
    // The text grows by one character a round and still ends: aab, abba, bbaba, bbbbaa, which
    // holds no more "ab".
    EXPECT_EQ(ReplaceText("aab", "ab", "bba", 0, true), "bbbbaa");
    // The maximum ends the same endless case: three rounds use up three of the six spaces.
    EXPECT_EQ(ReplaceText("ab      abab", " a", "aa  ", 3, true), "ab   aa  a  a  bab");
}

// The limit caps the number of fields, with the last one taking the rest of the text unsplit,
// delimiters included; 0 means no cap. The minimum adds empty fields at the end, so a caller can
// index that many without checking. An empty delimiter leaves the text whole.
TEST(SplitFields, Cases) {
    struct Case {
        std::string delim, text;
        int32_t limit, min;
        Strings out;
    } cases[] = {
        {":", "", 2, 2, {"", ""}},
        {":", "", 0, 0, {""}},
        {" ", ":bob PRIVMSG #c :hi there", 4, 4, {":bob", "PRIVMSG", "#c", ":hi there"}},
        {" ", "a b", 4, 4, {"a", "b", "", ""}},
        {" ", "a  b", 0, 0, {"a", "", "b"}},
        {"=", "/TYPE=3=4", 2, 2, {"/TYPE", "3=4"}},
        {"x", "aXbxc", 0, 0, {"a", "b", "c"}},  // delimiter letter case ignored
        {"AB", "1ab2Ab3", 0, 5, {"1", "2", "3", "", ""}},
        {",", ",", 0, 0, {"", ""}},
        {",", "a,b,c", 1, 0, {"a,b,c"}},
        {"", "abc", 0, 2, {"abc", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitFields(c.delim, c.text, c.limit, c.min), c.out) << c.text;
    }
}

TEST(ColorCode, UpperCasesTrimmedCode) {
    // The literal is split because A is a hex digit and would otherwise become part of the escape.
    EXPECT_EQ(ColorCode("a"), "\x03" "A");
    EXPECT_EQ(ColorCode(" w "), "\x03" "W");
}

TEST(FormatUptime, Forms) {
    EXPECT_EQ(FormatUptime(0, true), "0d 0h 0m 0s");
    EXPECT_EQ(FormatUptime(86400 + 7200 + 180 + 4, true), "1d 2h 3m 4s");
    EXPECT_EQ(FormatUptime(86400 + 7200 + 180 + 4, false), "1 days, 2 hours, 3 minutes, 4 seconds");
    EXPECT_EQ(FormatUptime(86399, false), "0 days, 23 hours, 59 minutes, 59 seconds");
    // The largest 32-bit value: 24855 days are 2147472000 seconds, and the 11647 left are 3 hours,
    // 14 minutes and 7 seconds.
    EXPECT_EQ(FormatUptime(2147483647, true), "24855d 3h 14m 7s");
    EXPECT_EQ(FormatUptime(-61, true), "0d 0h -1m -1s");  // truncation toward zero
}

// TZ belongs to the whole process, so the fixture saves it before each test and puts it back
// afterwards; otherwise later tests would run in the last zone set here.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ differs from an empty one, so the flag records which of the two to restore.
        hadTz_ = tz != nullptr;
        // The value is copied because a later setenv may invalidate the pointer from getenv.
        if (tz) savedTz_ = tz;
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static std::string With(const char* tz) {
        setenv("TZ", tz, 1);
        // The C library keeps its own zone data, and tzset makes it read the changed variable.
        tzset();
        return TimeZoneOffset();
    }

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

// A TZ string counts hours west of UTC as positive, so the sign is turned round in the result.
TEST_F(TimeZoneTest, SignAndFourDigits) {
    EXPECT_EQ(With("UTC0"), "+0000");
    EXPECT_EQ(With("XXX-1"), "+0100");   // one hour east of UTC
    EXPECT_EQ(With("XXX5"), "-0500");    // five hours west
    EXPECT_EQ(With("XXX-5:30"), "+0530");
    EXPECT_EQ(With("XXX3:30"), "-0330");
}

TEST(SortList, StableCaseInsensitive) {
    Strings items{"beta", "Alpha", "alpha", "ALPHA", "Gamma", "b"};
    SortList(items);
    // The three spellings of alpha compare equal and keep their input order, and "b" comes before
    // the longer "beta".
    EXPECT_EQ(items, (Strings{"Alpha", "alpha", "ALPHA", "b", "beta", "Gamma"}));
    Strings empty;
    SortList(empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(SortDelimited("c,A,b", ","), "A,b,c");
    // Only the lower-case x splits here, giving "cXa" and "b"; SplitFields, by contrast, ignores
    // the delimiter's letter case.
    EXPECT_EQ(SortDelimited("cXaxb", "x"), "bxcXa");  // delimiter matched by code
    EXPECT_EQ(SortDelimited("", ","), "");
}

// Text longer than the width is cut in either mode, and a negative width gives an empty string.
// Only the first pad character is used, or a space if there is none. When centring, an odd pad
// goes to the right: three x around "ab" are split into one and two. An unknown mode pads on the
// right.
TEST(PadText, Cases) {
    struct Case {
        std::string text;
        int32_t width;
        std::string pad, mode, out;
    } cases[] = {
        {"abc", 2, "x", "PAD_LEFT", "ab"},
        {"abc", 2, "x", "PAD_CENTER", "ab"},
        {"ab", 5, "xyz", " pad_center ", "xabxx"},
        {"ab", 5, "", "PAD_LEFT", "   ab"},
        {"ab", 5, "-", "whatever", "ab---"},
        {"ab", 4, ".", "PAD_RIGHT", "ab.."},
        {"ab", 4, ".", "pad_center", ".ab."},
        {"ab", -3, ".", "PAD_RIGHT", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PadText(c.text, c.width, c.pad, c.mode), c.out) << c.text << " " << c.mode;
    }
}

// A line is broken as soon as it reaches the width, so ten letters at width 10 get a line end even
// with nothing after them, while nine do not. Breaks fall behind a space or hyphen, which stays on
// the upper line. Existing line breaks become CR LF and restart the count, but width 0 returns the
// text untouched.
TEST(WordWrap, Cases) {
    const std::string ten = "abcdefghij";
    struct Case {
        std::string text;
        int16_t width;
        bool colour;
        std::string out;
    } cases[] = {
        {ten, 10, false, ten + "\r\n"},
        {ten.substr(0, 9), 10, false, ten.substr(0, 9)},
        {"abc\r", 0, false, "abc\r"},
        {"one two three", 8, false, "one two \r\nthree"},
        {"one-two-three", 5, false, "one-\r\ntwo-\r\nthree\r\n"},
        {"ab\r\ncd\ref", 4, false, "ab\r\ncd\r\nef"},
        {"abcdefgh", 3, false, "abc\r\ndef\r\ngh"},
        {"a\n\nb ccc", 3, false, "a\r\n\r\nb \r\nccc\r\n"},
        // A long word is not cut inside a UTF-8 character ("é" is two bytes,
        // "語" three); the piece never gets empty.
        {"a\xc3\xa9\xc3\xa9", 4, false, "a\xc3\xa9\r\n\xc3\xa9"},
        {"ab\xe8\xaa\x9e\xe8\xaa\x9e", 4, false, "ab\r\n\xe8\xaa\x9e\r\n\xe8\xaa\x9e"},
        {"\xe8\xaa\x9e\xe8\xaa\x9e", 2, false, "\xe8\xaa\r\n\x9e\r\n\xe8\xaa\r\n\x9e"},  // narrower than one
        {"a\xc3(\xa9\xa9", 2, false, "a\xc3\r\n(\xa9\r\n\xa9"},  // not UTF-8: cut where it falls
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WordWrap(c.text, c.width, c.colour), c.out) << c.text;
    }
}

TEST(WordWrap, ColourCodesTakeNoRoom) {
    const std::string code = "\x03" "A";
    // Three codes of two bytes and 3 * 26 letters make 84 bytes, of which 78 take room.
    std::string line = code + std::string(26, 'x') + code + std::string(26, 'y') + code +
                       std::string(26, 'z');  // 84 characters, 78 visible
    ASSERT_EQ(line.size(), 84u);
    EXPECT_EQ(WordWrap(line, 78, true), line + "\r\n");
    // The line is already full at 78, so the break comes before the space, which then starts the
    // next line.
    EXPECT_EQ(WordWrap(line + " more", 78, true), line + "\r\n more");
    const std::string shorter = line.substr(0, 83);
    // With 77 visible characters the space is the 78th and still fits, so the break comes behind
    // it.
    EXPECT_EQ(WordWrap(shorter + " more", 78, true), shorter + " \r\nmore");
    // Without colour awareness the line is cut at 78 characters.
    EXPECT_EQ(WordWrap(line, 78, false), line.substr(0, 78) + "\r\n" + line.substr(78));
}

TEST(IsNumericKey, Keys) {
    // The range goes below zero and above 255 so that a code cut down to one byte is noticed: 264
    // would then pass as 8.
    for (int c = -1; c < 300; ++c) {
        bool want = c == 8 || c == 46 || (c >= 48 && c <= 57);
        EXPECT_EQ(IsNumericKey(static_cast<int16_t>(c)), want) << c;
    }
}

}  // namespace
}  // namespace kx
