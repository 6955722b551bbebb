// The virtual screen and the bytes that update the terminal.
#include <gtest/gtest.h>

#include "door/chat.h"
#include "door/editor.h"
#include "door/screen.h"
#include "door/view.h"

namespace kx::door {
namespace {

// Applies the door's output to a grid, as a terminal would (only the
// sequences the door uses: CUP, SGR, ED 2). Returns false on anything else.
bool Apply(Grid& g, const std::string& out, int& row, int& col) {
    uint8_t fg = 7, bg = 0;
    for (size_t i = 0; i < out.size();) {
        if (out[i] == '\x1b') {
            if (out[i + 1] != '[') return false;
            size_t j = i + 2;
            while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
            const std::string p = out.substr(i + 2, j - i - 2);
            const char f = out[j];
            if (f == 'H') {
                row = p.empty() ? 0 : std::atoi(p.c_str()) - 1;
                col = p.empty() ? 0 : std::atoi(p.c_str() + p.find(';') + 1) - 1;
            } else if (f == 'm') {
                fg = 7;
                bg = 0;
                size_t k = 0;
                while (k < p.size()) {
                    const int v = std::atoi(p.c_str() + k);
                    if (v == 1) fg |= 8;
                    if (v >= 30 && v <= 37) fg = static_cast<uint8_t>((fg & 8) | (v - 30));
                    if (v >= 40 && v <= 47) bg = static_cast<uint8_t>(v - 40);
                    const size_t n = p.find(';', k);
                    if (n == std::string::npos) break;
                    k = n + 1;
                }
            } else if (f == 'J' && p == "2") {
                for (int r = 0; r < g.rows(); ++r) g.Fill(r, 0, g.cols(), 7, 0);
            } else {
                return false;
            }
            i = j + 1;
            continue;
        }
        // A UTF-8 character, as xterm shows the ones the tests use: CJK
        // ideographs and emoji take two cells, U+0301 goes onto the cell
        // before, the rest one cell. Writing over either half of a wide
        // character blanks the other half.
        const auto lead = static_cast<unsigned char>(out[i]);
        const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string ch = out.substr(i, n);
        i += n;
        if (ch == "\xcc\x81") {
            int at = col - 1;
            if (at > 0 && g.At(row, at).ch.empty()) --at;
            if (at < 0) return false;
            g.At(row, at).ch += ch;
            continue;
        }
        const int w = (n == 3 && lead >= 0xE4 && lead <= 0xE9) || n == 4 ? 2 : 1;
        if (col + w > g.cols()) return false;  // would wrap
        for (int c = col; c < col + w; ++c) {
            if (row == g.rows() - 1 && c == g.cols() - 1) return false;  // the bottom-right cell
            if (g.At(row, c).ch.empty() && c > 0) g.At(row, c - 1).ch = " ";
            if (c + 1 < g.cols() && g.At(row, c + 1).ch.empty()) g.At(row, c + 1).ch = " ";
        }
        g.At(row, col) = Cell{ch, fg, bg};
        if (w == 2) g.At(row, col + 1) = Cell{"", fg, bg};
        col += w;
    }
    return true;
}

// Cells of the terminal and of the door's grid alike, the bottom-right one aside.
void ExpectSame(const Grid& term, const Grid& g) {
    for (int row = 0; row < g.rows(); ++row) {
        for (int col = 0; col < g.cols(); ++col) {
            if (row == g.rows() - 1 && col == g.cols() - 1) continue;
            EXPECT_EQ(term.At(row, col), g.At(row, col)) << row << "," << col;
        }
    }
}

TEST(Screen, DiffBringsTheTerminalToTheNewScreen) {
    Grid a(20, 5), b(20, 5);
    b.Put(0, 0, "status", 15, 4);
    b.Put(2, 3, "hello", 11);
    b.Fill(4, 0, 20, 7, 1, "x");  // the last row, bottom-right cell included
    Grid term(20, 5);
    int r = 0, c = 0;
    const std::string full = Diff(a, b, TermCharset::Ascii, 4, 2, true);
    ASSERT_TRUE(Apply(term, full, r, c));
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 20; ++col) {
            if (row == 4 && col == 19) continue;
            EXPECT_EQ(term.At(row, col), b.At(row, col)) << row << "," << col;
        }
    }
    EXPECT_EQ(term.At(4, 19).ch, " ");  // never written
    EXPECT_EQ(r, 4);
    EXPECT_EQ(c, 2);

    // A small change sends a small update.
    Grid n = b;
    n.Put(2, 3, "j", 11);
    const std::string small = Diff(b, n, TermCharset::Ascii, 4, 2, false);
    EXPECT_LT(small.size(), 30u) << small;  // one move, one colour, one character, the cursor
    ASSERT_TRUE(Apply(term, small, r, c));
    EXPECT_EQ(term.RowText(2), n.RowText(2));
    // Nothing changed: only the cursor is placed.
    EXPECT_EQ(Diff(n, n, TermCharset::Ascii, 4, 2, false), "\x1b[5;3H");
}

TEST(Screen, ControlCharactersNeverReachTheTerminal) {
    Grid g(10, 2);
    g.Put(0, 0, "a\x1b[2Jb\x07", 7);
    EXPECT_EQ(g.RowText(0), "a?[2Jb?   ");
    const std::string out = Diff(Grid(10, 2), g, TermCharset::Ascii, 1, 0, true);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
}

TEST(Screen, CharactersEncodedForTheTerminal) {
    Grid g(4, 2);
    g.Put(0, 0, "\xc3\xbc", 7);  // ü
    EXPECT_NE(Diff(Grid(4, 2), g, TermCharset::Cp437, 1, 0, true).find('\x81'), std::string::npos);
    EXPECT_NE(Diff(Grid(4, 2), g, TermCharset::Utf8, 1, 0, true).find("\xc3\xbc"), std::string::npos);
}

TEST(Screen, WideCharactersTakeTwoCells) {
    Grid g(8, 1);
    EXPECT_EQ(g.Put(0, 0, "a\xe6\x97\xa5\xe6\x9c\xac" "b", 7), 6);  // a日本b
    EXPECT_EQ(g.RowText(0), "a\xe6\x97\xa5\xe6\x9c\xac" "b  ");
    g.Put(0, 2, "x", 7);  // over the second half of 日
    EXPECT_EQ(g.RowText(0), "a x\xe6\x9c\xac" "b  ");
    EXPECT_EQ(g.Put(0, 6, "\xe6\x97\xa5", 7, 0, 7), 7);  // one cell left: a blank
    EXPECT_EQ(g.RowText(0), "a x\xe6\x9c\xac" "b  ");
    g.Put(0, 0, "e\xcc\x81\xe2\x80\xae", 7);  // é (combining), then a direction override, not shown
    EXPECT_EQ(g.At(0, 0).ch, "e\xcc\x81");
    EXPECT_EQ(g.At(0, 1).ch, " ");
    g.Put(0, 0, "\xc2\x9b", 7);  // a C1 control character
    EXPECT_EQ(g.At(0, 0).ch, "?");

    // Lines of wide characters move up the screen: every update leaves
    // the terminal showing what the door meant.
    const std::vector<std::string> lines = {"ab\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9ex",  // ab日本語x
                                            "e\xcc\x81 \xf0\x9f\x98\x80 z",                   // é 😀 z
                                            "mirc bold red", "x\xe8\xaa\x9ey\xe8\xaa\x9e"};
    Grid term(12, 4), before(12, 4);
    int r = 0, c = 0;
    ASSERT_TRUE(Apply(term, Diff(before, before, TermCharset::Utf8, 0, 0, true), r, c));
    for (size_t top = 0; top < lines.size(); ++top) {
        Grid after(12, 4);
        for (size_t i = top; i < lines.size(); ++i) after.Put(static_cast<int>(i - top), 0, lines[i], 7);
        ASSERT_TRUE(Apply(term, Diff(before, after, TermCharset::Utf8, 3, 0, false), r, c)) << top;
        ExpectSame(term, after);
        before = after;
    }
    // A terminal without UTF-8 gets a '?' for each half.
    Grid cp(6, 2);
    cp.Put(0, 0, "\xe6\x97\xa5" "e\xcc\x81", 7);
    const std::string out = Diff(Grid(6, 2), cp, TermCharset::Cp437, 1, 0, true);
    EXPECT_NE(out.find("??e"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xcc"), std::string::npos);
}

TEST(Screen, WideCharactersWrapAndEditByColumns) {
    Chat chat("Joe");
    chat.AddServerText("\x03" "A*** Joe has entered #bbs.\r\n");
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "\xe6\x97\xa5";  // 日: 40 columns in all
    chat.Note(wide);
    LineEditor ed;
    for (int i = 0; i < 3; ++i) ed.Apply(Key{KeyType::Char, "\xe6\x9c\xac"});  // 本
    Grid g(30, 8);
    StatusInfo st;
    int row = 0, col = 0;
    DrawScreen(g, chat, ed, st, row, col);
    // Fifteen in the first row, the other five after the continuation's indent.
    EXPECT_EQ(g.RowText(2), wide.substr(0, 45));
    EXPECT_EQ(g.RowText(3), "  " + wide.substr(0, 15) + std::string(18, ' '));
    EXPECT_EQ(row, 7) << g.RowText(7);
    EXPECT_EQ(col, 7 + 6) << g.RowText(7);  // after "[#bbs] " and three wide characters
}

TEST(Screen, Sgr) {
    EXPECT_EQ(Sgr(7, 0), "\x1b[0;37m");
    EXPECT_EQ(Sgr(11, 4), "\x1b[0;1;33;44m");
}

}  // namespace
}  // namespace kx::door
