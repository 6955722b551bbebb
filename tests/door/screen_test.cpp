// The virtual screen and the bytes that update the terminal.
#include <gtest/gtest.h>

#include "door/screen.h"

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
        if (row == g.rows() - 1 && col == g.cols() - 1) return false;  // the bottom-right cell
        g.At(row, col) = Cell{std::string(1, out[i]), fg, bg};
        ++col;
        ++i;
    }
    return true;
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

TEST(Screen, Sgr) {
    EXPECT_EQ(Sgr(7, 0), "\x1b[0;37m");
    EXPECT_EQ(Sgr(11, 4), "\x1b[0;1;33;44m");
}

}  // namespace
}  // namespace kx::door
