// The input line.
#include <gtest/gtest.h>

#include "door/editor.h"

namespace kx::door {
namespace {

// Hands the editor one Char key per UTF-8 character, so a multi-byte character arrives whole: the
// seven-byte "h\xc3\xa9llo" split would be wrong, as its six bytes must make five keys.
void Type(LineEditor& e, const std::string& s) {
    for (const auto& ch : SplitUtf8(s)) e.Apply(Key(KeyType::Char, ch));
}

// Each row starts from an empty editor with the cursor after the typed text. In the accented row
// three Lefts go from 5 to 2, just behind the two-byte character, and one Backspace must remove
// both its bytes, leaving the cursor at 1.
TEST(Editor, EditingKeys) {
    const struct {
        const char* typed;
        std::vector<Key> keys;
        const char* text;
        size_t cursor;
    } cases[] = {
        {"hello", {{KeyType::Backspace}}, "hell", 4},
        {"hello", {{KeyType::Home}, {KeyType::Delete}}, "ello", 0},
        {"hello", {{KeyType::Left}, {KeyType::Left}, Key(KeyType::Char, "X")}, "helXlo", 4},
        {"hello world", {Key::Control('W')}, "hello ", 6},
        {"hello world", {Key::Control('A'), {KeyType::Right}, Key::Control('K')}, "h", 1},
        {"hello world", {{KeyType::Left}, Key::Control('U')}, "d", 0},
        {"hello", {Key::Control('A'), Key::Control('E')}, "hello", 5},
        {"h\xc3\xa9llo", {{KeyType::Left}, {KeyType::Left}, {KeyType::Left}, {KeyType::Backspace}}, "hllo", 1},
        {"", {{KeyType::Backspace}, {KeyType::Delete}, {KeyType::Left}}, "", 0},
    };
    for (const auto& c : cases) {
        LineEditor e;
        Type(e, c.typed);
        for (const Key& k : c.keys) e.Apply(k);
        EXPECT_EQ(e.Text(), c.text) << c.typed;
        EXPECT_EQ(e.cursor(), c.cursor) << c.typed;
    }
}

TEST(Editor, LengthIsBounded) {
    LineEditor e(10);
    // Forty of the fifty keys are dropped. The text is ASCII, so this does not tell a limit in
    // bytes from one in characters.
    Type(e, std::string(50, 'x'));
    EXPECT_EQ(e.Text().size(), 10u);
}

TEST(Editor, HistoryUpAndDownKeepsTheDraft) {
    LineEditor e;
    Type(e, "one");
    EXPECT_EQ(e.Apply({KeyType::Enter}), LineEditor::Result::Submit);
    EXPECT_EQ(e.Take(), "one");
    Type(e, "two");
    // No Enter came before this Take, yet "two" is found in the history below: taking the line
    // files it, not the Enter key.
    e.Take();
    Type(e, "dra");
    e.Apply({KeyType::Up});
    EXPECT_EQ(e.Text(), "two");
    e.Apply({KeyType::Up});
    EXPECT_EQ(e.Text(), "one");
    // At the oldest entry Up must leave the position alone, or the two Downs would not lead from
    // "one" over "two" to the draft.
    EXPECT_EQ(e.Apply({KeyType::Up}), LineEditor::Result::None);
    e.Apply({KeyType::Down});
    e.Apply({KeyType::Down});
    EXPECT_EQ(e.Text(), "dra");
}

TEST(Editor, TabCompletesNicksAndCycles) {
    LineEditor e;
    const std::vector<std::string> nicks = {"Bobby", "bob", "Alice"};
    Type(e, "bo");
    e.Apply({KeyType::Tab}, nicks);
    EXPECT_EQ(e.Text(), "Bobby: ");
    // The line now reads "Bobby: ", so cycling depends on the editor remembering the typed "bo".
    e.Apply({KeyType::Tab}, nicks);
    EXPECT_EQ(e.Text(), "bob: ");
    LineEditor mid;
    // Past the first word a nick is followed by a space alone, without the colon.
    Type(mid, "hi al");
    mid.Apply({KeyType::Tab}, nicks);
    EXPECT_EQ(mid.Text(), "hi Alice ");
    LineEditor none;
    Type(none, "zz");
    none.Apply({KeyType::Tab}, nicks);
    EXPECT_EQ(none.Text(), "zz");
}

}  // namespace
}  // namespace kx::door
