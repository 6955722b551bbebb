// Character sets between servers (UTF-8) and the BBS's code page, as tables
// of bytes.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "util/charset.h"

namespace kx {
namespace {

struct FromServer {
    const char* what;
    std::string server;  // bytes from the server
    std::string cp437;   // what a CP437 door gets
    std::string cp1252;  // what a CP1252 door gets
};

const FromServer kFromServer[] = {
    {"ascii and colour codes", "\x03" "4hi\x02 there", "\x03" "4hi\x02 there", "\x03" "4hi\x02 there"},
    {"cafe", "caf\xC3\xA9", "caf\x82", "caf\xE9"},
    {"naive", "na\xC3\xAFve", "na\x8Bve", "na\xEFve"},
    {"box drawing", "\xE2\x95\x94\xE2\x95\x90\xE2\x94\x80\xE2\x94\x82", "\xC9\xCD\xC4\xB3", "?" "?-|"},
    {"4-byte emoji", "ok \xF0\x9F\x98\x80!", "ok ?!", "ok ?!"},
    {"euro and quotes", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D\xE2\x80\xA6", "EUR \"q\"...", "\x80 \x93q\x94\x85"},
    {"not UTF-8: read as CP1252", "caf\xE9 \x80", "caf\x82 EUR", "caf\xE9 \x80"},
    // A letter followed by a combining accent is the accented letter.
    {"e and a combining acute", "e\xCC\x81", "\x82", "\xE9"},
    {"combining accents in words", "cafe\xCC\x81 A\xCC\x8A u\xCC\x88" "ber", "caf\x82 \x8F \x81" "ber",
     "caf\xE9 \xC5 \xFC" "ber"},
    // Read as CP1252 for a CP1252 door: the bytes stay as they came.
    {"CP1252 without a character there", "a\x81" "b\xE9", "a?b\x82", "a\x81" "b\xE9"},
};

TEST(Charset, ServerTextToCodePage) {
    for (const FromServer& c : kFromServer) {
        EXPECT_EQ(ServerToCodePage(c.server, CodePage::CP437), c.cp437) << c.what;
        EXPECT_EQ(ServerToCodePage(c.server, CodePage::CP1252), c.cp1252) << c.what;
        EXPECT_EQ(ServerToCodePage(c.server, CodePage::None), c.server) << c.what;
    }
    EXPECT_EQ(ServerToCodePage("caf\xC3\xA9", CodePage::CP850), "caf\x82");
    EXPECT_EQ(ServerToCodePage("caf\xC3\xA9 \xE2\x82\xAC", CodePage::ISO8859_1), "caf\xE9 EUR");
    // A server that speaks Latin-1 rather than UTF-8.
    EXPECT_EQ(ServerToCodePage("caf\xE9", CodePage::CP437, "ISO-8859-1"), "caf\x82");
}

TEST(Charset, ComposedForm) {
    EXPECT_EQ(ComposeUtf8("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(ComposeUtf8("caf\xC3\xA9"), "caf\xC3\xA9");  // composed already
    EXPECT_EQ(ComposeUtf8("plain"), "plain");
    EXPECT_EQ(ComposeUtf8(""), "");
}

TEST(Charset, TransliterationDoesNotFollowTheProgramsLocale) {
    const std::string before = ServerToCodePage("\xE2\x82\xAC \xE2\x95\x94", CodePage::CP1252);
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(ServerToCodePage("\xE2\x82\xAC \xE2\x95\x94", CodePage::CP1252), before);
    EXPECT_EQ(ServerToCodePage("\xE2\x82\xAC", CodePage::CP437), "EUR");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Charset, CallerTextToServer) {
    struct Case {
        const char* what;
        CodePage cp;
        std::string caller, server;
    } cases[] = {
        {"CP437 accents", CodePage::CP437, "caf\x82 na\x8Bve", "caf\xC3\xA9 na\xC3\xAFve"},
        {"CP437 box art", CodePage::CP437, "\xC9\xCD\xBB\xB3", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x94\x82"},
        {"CP437 cent, colour code kept", CodePage::CP437, "\x03" "4\x9B", "\x03" "4\xC2\xA2"},
        {"CP850", CodePage::CP850, "\x82\xD5", "\xC3\xA9\xC4\xB1"},
        {"CP1252 euro", CodePage::CP1252, "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
        {"CP1252 hole", CodePage::CP1252, "a\x81z", "a?z"},
        {"ISO-8859-1", CodePage::ISO8859_1, "\xE9\xFF", "\xC3\xA9\xC3\xBF"},
        {"None passes bytes", CodePage::None, "caf\x82\xFF", "caf\x82\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(CodePageToServer(c.caller, c.cp), c.server) << c.what;
    // Round trip of every CP437 byte through UTF-8.
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string wire = CodePageToServer(all, CodePage::CP437);
    EXPECT_TRUE(IsValidUtf8(wire));
    EXPECT_EQ(ServerToCodePage(wire, CodePage::CP437), all);
    // A server with another set.
    EXPECT_EQ(CodePageToServer("caf\x82", CodePage::CP437, "ISO-8859-1"), "caf\xE9");
    EXPECT_EQ(CodePageToUtf8("\xC9", CodePage::CP437), "\xE2\x95\x94");
    EXPECT_EQ(CodePageToUtf8("\xC9", CodePage::None), "\xC3\x89");
}

TEST(Charset, CutNeverSplitsASequence) {
    const std::string a508(508, 'a');
    struct Case {
        const char* what;
        std::string line;
        size_t max, kept;
    } cases[] = {
        {"short line", "abc", 510, 3},
        {"two-byte ending at the limit", a508 + "\xC3\xA9" + "zz", 510, 510},
        {"two-byte crossing the limit", a508 + "a\xC3\xA9", 510, 509},
        {"three-byte crossing", a508 + "\xE2\x95\x94", 510, 508},
        {"emoji crossing", a508 + "\xF0\x9F\x98\x80", 510, 508},
        {"emoji crossing by one", a508 + "a\xF0\x9F\x98\x80", 510, 509},
        {"not UTF-8: cut at the limit", a508 + "\xE9\xE9\xE9", 510, 510},
        {"stray continuation bytes", a508 + "\x80\x80\x80", 510, 510},
        {"zero", "\xC3\xA9", 0, 0},
        {"one, before a sequence", "\xC3\xA9", 1, 0},
    };
    for (const Case& c : cases) {
        const std::string_view cut = CutUtf8(c.line, c.max);
        EXPECT_EQ(cut.size(), c.kept) << c.what;
        EXPECT_EQ(cut, std::string_view(c.line).substr(0, c.kept)) << c.what;
    }
}

TEST(Charset, NamesAndChecks) {
    EXPECT_EQ(ParseCodePage(" cp437 "), CodePage::CP437);
    EXPECT_EQ(ParseCodePage("iso-8859-1"), CodePage::ISO8859_1);
    EXPECT_EQ(ParseCodePage("none"), CodePage::None);
    EXPECT_EQ(ParseCodePage("UTF-8"), std::nullopt);
    EXPECT_EQ(ParseCodePage(""), std::nullopt);
    for (CodePage cp : {CodePage::None, CodePage::CP437, CodePage::CP850, CodePage::CP1252, CodePage::ISO8859_1})
        EXPECT_EQ(ParseCodePage(CodePageName(cp)), cp);
    EXPECT_TRUE(IsKnownCharset("UTF-8"));
    EXPECT_TRUE(IsKnownCharset("cp1251"));
    EXPECT_FALSE(IsKnownCharset("no-such-set"));
    EXPECT_FALSE(IsKnownCharset("UTF-16"));  // changes ASCII
    EXPECT_FALSE(IsKnownCharset("UTF-8//IGNORE"));
    EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("caf\xE9"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// C1 controls go only where the bytes are controls: ISO-8859-1, and the
// server's own bytes (None: U+0080..U+009F in UTF-8, or a byte 0x80..0x9F
// that is no part of a UTF-8 sequence). CP437, CP850 and CP1252 have letters
// there.
TEST(Charset, C1ControlsWhereTheyAreControls) {
    const struct {
        std::string text;
        CodePage cp;
        std::string removed, escaped;
    } cases[] = {
        {"a\x9B" "2Jb", CodePage::None, "a2Jb", "a\\x9B2Jb"},
        {"a\xC2\x9B" "2Jb", CodePage::None, "a2Jb", "a\\xC2\\x9B2Jb"},
        {"\xC2\x9D" "0;t\xC2\x9C", CodePage::None, "0;t", "\\xC2\\x9D0;t\\xC2\\x9C"},
        {"\xC3\x9B \xC2\xA0 caf\xC3\xA9", CodePage::None, "\xC3\x9B \xC2\xA0 caf\xC3\xA9",
         "\xC3\x9B \xC2\xA0 caf\xC3\xA9"},  // Û, no-break space, é in UTF-8
        {"a\x9B" "b\xE9\x80", CodePage::ISO8859_1, "ab\xE9", "a\\x9Bb\xE9\\x80"},
        {"caf\x82 \x9B\x80", CodePage::CP437, "caf\x82 \x9B\x80", "caf\x82 \x9B\x80"},
        {"\x80\x9B", CodePage::CP850, "\x80\x9B", "\x80\x9B"},
        {"\x80 \x9D", CodePage::CP1252, "\x80 \x9D", "\x80 \x9D"},
        // C0 and DEL: escaped in every code page (removal is StripFormatting's).
        {"JOIN #a \x1B]0;PWNED\x07\x1B[2J\t\x7F", CodePage::CP437, "JOIN #a \x1B]0;PWNED\x07\x1B[2J\t\x7F",
         "JOIN #a \\x1B]0;PWNED\\x07\\x1B[2J\\x09\\x7F"},
        {"", CodePage::None, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoveC1Controls(c.text, c.cp), c.removed) << c.text << " in " << CodePageName(c.cp);
        EXPECT_EQ(EscapeControls(c.text, c.cp), c.escaped) << c.text << " in " << CodePageName(c.cp);
    }
}

}  // namespace
}  // namespace kx
