// The caller's keys.
#include <gtest/gtest.h>

#include "door/keys.h"

namespace kx::door {
namespace {

// The final byte of an escape sequence picks the key and extra parameters are ignored: "1;5C" is a
// plain Right. The "x" after it, and after the unknown sequence, shows that decoding resumes right
// behind the sequence.
TEST(Keys, Sequences) {
    const struct {
        // A std::string because one input holds a NUL; that case passes its length of 2, as a
        // plain literal would end at the NUL.
        std::string in;
        std::vector<Key> keys;
    } cases[] = {
        {"a\r", {{KeyType::Char, "a"}, {KeyType::Enter}}},
        {"\r\n\r", {{KeyType::Enter}, {KeyType::Enter}}},  // CR LF is one Enter
        {std::string("\r\0", 2), {{KeyType::Enter}}},      // CR NUL too
        {"\n\n", {{KeyType::Enter}, {KeyType::Enter}}},    // LF alone is Enter
        {"\x08\x7f\t", {{KeyType::Backspace}, {KeyType::Backspace}, {KeyType::Tab}}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {{KeyType::Up}, {KeyType::Down}, {KeyType::Right}, {KeyType::Left}}},
        {"\x1bOA\x1bOH\x1bOF", {{KeyType::Up}, {KeyType::Home}, {KeyType::End}}},
        {"\x1b[H\x1b[K\x1b[F\x1b[V\x1b[U\x1b[@",
         {{KeyType::Home}, {KeyType::End}, {KeyType::End}, {KeyType::PgUp}, {KeyType::PgDn}, {KeyType::Insert}}},
        {"\x1b[1~\x1b[4~\x1b[3~\x1b[5~\x1b[6~\x1b[2~",
         {{KeyType::Home}, {KeyType::End}, {KeyType::Delete}, {KeyType::PgUp}, {KeyType::PgDn}, {KeyType::Insert}}},
        {"\x01\x05\x15", {Key::Control('A'), Key::Control('E'), Key::Control('U')}},
        {"\x1b[99~x", {{KeyType::Char, "x"}}},  // unknown sequences vanish
        {"\x1b[1;5Cx", {{KeyType::Right}, {KeyType::Char, "x"}}},
    };
    for (const auto& c : cases) {
        // Fresh for each case, since the decoder carries state between calls, such as a CR that
        // swallows the LF or NUL after it.
        KeyDecoder d;
        EXPECT_EQ(d.Feed(c.in), c.keys) << c.in;
    }
}

TEST(Keys, SequenceSplitAcrossReadsAndLoneEsc) {
    KeyDecoder d;
    EXPECT_TRUE(d.Feed("\x1b").empty());
    // A lone ESC may be the key or the start of a sequence, so it is held back. Further bytes
    // settle it, as "[" and "A" do here, or Timeout turns it into Esc.
    EXPECT_TRUE(d.Pending());
    EXPECT_TRUE(d.Feed("[").empty());
    EXPECT_EQ(d.Feed("A"), std::vector<Key>{{KeyType::Up}});
    d.Feed("\x1b");
    EXPECT_EQ(d.Timeout(), std::vector<Key>{{KeyType::Esc}});
    EXPECT_FALSE(d.Pending());
}

TEST(Keys, CursorPositionReport) {
    KeyDecoder d;
    const auto k = d.Feed("\x1b[37;132R");
    // Fatal on failure, because the lines below index the first key.
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].type, KeyType::Cpr);
    EXPECT_EQ(k[0].row, 37);
    EXPECT_EQ(k[0].col, 132);
}

// The same decoder is switched between charsets, so SetCharset has to take effect for the bytes
// that follow.
TEST(Keys, TextInEachCharset) {
    KeyDecoder d;
    d.SetCharset(TermCharset::Cp437);
    EXPECT_EQ(d.Feed("\x81"), std::vector<Key>{Key(KeyType::Char, "\xc3\xbc")});  // ü
    d.SetCharset(TermCharset::Utf8);
    // The lead byte waits for its continuation and gives no key yet.
    EXPECT_EQ(d.Feed("\xc3"), std::vector<Key>{});
    EXPECT_EQ(d.Feed("\xbc"), std::vector<Key>{Key(KeyType::Char, "\xc3\xbc")});
    // The literal is split because "a" is a hex digit and would otherwise join the escape before
    // it.
    EXPECT_EQ(d.Feed("\xbc\xff" "a"), std::vector<Key>{Key(KeyType::Char, "a")});  // invalid bytes dropped
    d.SetCharset(TermCharset::Ascii);
    EXPECT_EQ(d.Feed("\x81z"), std::vector<Key>{Key(KeyType::Char, "z")});
}

TEST(Keys, EncodeForTerminal) {
    EXPECT_EQ(EncodeForTerminal("\xc3\xbc", TermCharset::Cp437), "\x81");
    EXPECT_EQ(EncodeForTerminal("\xe2\x94\x82", TermCharset::Cp437), "\xb3");  // │
    EXPECT_EQ(EncodeForTerminal("\xc3\xbc", TermCharset::Utf8), "\xc3\xbc");
    // One '?' stands for the whole character, not for each of its bytes.
    EXPECT_EQ(EncodeForTerminal("\xc3\xbc", TermCharset::Ascii), "?");
    EXPECT_EQ(EncodeForTerminal("\xe4\xb8\xad", TermCharset::Cp437), "?");  // no CP437 form
}

}  // namespace
}  // namespace kx::door
