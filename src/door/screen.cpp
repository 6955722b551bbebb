#include "door/screen.h"

#include <algorithm>

#include "util/charset.h"

namespace kx::door {

void Grid::Break(int row, int col) {
    if (col < 0 || col >= cols_) return;
    // A wide character takes two cells: its own and an empty one after it.
    // Writing either half leaves the other a blank.
    if (At(row, col).ch.empty() && col > 0) At(row, col - 1).ch = " ";
    if (col + 1 < cols_ && At(row, col + 1).ch.empty()) At(row, col + 1).ch = " ";
}

int Grid::Put(int row, int col, std::string_view utf8, uint8_t fg, uint8_t bg, int maxCol) {
    if (row < 0 || row >= rows_) return col;
    const int end = maxCol < 0 || maxCol > cols_ ? cols_ : maxCol;
    Cell* last = nullptr;  // where a combining mark goes
    for (const std::string& ch : SplitUtf8(utf8)) {
        if (col >= end) break;
        const bool control = IsControl(ch);
        const int width = control ? 1 : CharWidth(ch);
        if (width < 0) continue;
        if (width == 0) {
            if (last != nullptr && last->ch.size() < 32) last->ch += ch;
            continue;
        }
        if (col < 0) {
            col += width;
            continue;
        }
        Break(row, col);
        Cell& c = At(row, col);
        c.ch = control ? "?" : ch;
        c.fg = fg;
        c.bg = bg;
        last = &c;
        if (width == 2) {
            if (col + 1 >= end) {
                c.ch = " ";  // no room for its second half
            } else {
                Break(row, col + 1);
                At(row, col + 1) = Cell{"", fg, bg};
                ++col;
            }
        }
        ++col;
    }
    return col;
}

void Grid::Fill(int row, int col, int endCol, uint8_t fg, uint8_t bg, std::string_view ch) {
    if (row < 0 || row >= rows_) return;
    for (int c = std::max(col, 0); c < std::min(endCol, cols_); ++c) {
        Break(row, c);
        At(row, c) = Cell{std::string(ch), fg, bg};
    }
}

std::string Grid::RowText(int row) const {
    std::string s;
    for (int c = 0; c < cols_; ++c) s += At(row, c).ch;
    return s;
}

std::string Sgr(uint8_t fg, uint8_t bg) {
    std::string s = "\x1b[0";
    if (fg >= 8) s += ";1";
    s += ";3" + std::to_string(fg & 7);
    if (bg & 7) s += ";4" + std::to_string(bg & 7);
    return s + "m";
}

std::string Diff(const Grid& before, const Grid& after, TermCharset cs, int cursorRow, int cursorCol, bool full) {
    std::string out;
    const bool redraw = full || before.cols() != after.cols() || before.rows() != after.rows();
    const Cell blank;  // what a cleared screen shows
    int curR = -1, curC = -1;  // unknown
    int attrFg = -1, attrBg = -1;
    if (redraw) {
        out += "\x1b[0m\x1b[2J\x1b[H";
        curR = curC = 0;
        attrFg = 7;
        attrBg = 0;
    }
    for (int r = 0; r < after.rows(); ++r) {
        for (int c = 0; c < after.cols(); ++c) {
            if (r == after.rows() - 1 && c == after.cols() - 1) continue;  // never the bottom-right cell
            const Cell& n = after.At(r, c);
            if (n == (redraw ? blank : before.At(r, c))) continue;
            // The second half of a wide character: a UTF-8 terminal drew it
            // with the first; others were sent a '?' for the first half and
            // get another for this one.
            const bool second = n.ch.empty();
            if (second && cs == TermCharset::Utf8) continue;
            if (curR != r || curC != c) {
                out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
            }
            if (n.fg != attrFg || n.bg != attrBg) {
                out += Sgr(n.fg, n.bg);
                attrFg = n.fg;
                attrBg = n.bg;
            }
            // A character with combining marks: only a UTF-8 terminal gets the marks.
            std::string_view shown = second ? std::string_view("?") : std::string_view(n.ch);
            if (cs != TermCharset::Utf8) shown = shown.substr(0, std::max<size_t>(1, Utf8SequenceLength(shown, 0)));
            out += EncodeForTerminal(shown, cs);
            curR = r;
            curC = c + (cs == TermCharset::Utf8 && c + 1 < after.cols() && after.At(r, c + 1).ch.empty() ? 2 : 1);
            if (curC >= after.cols()) curR = curC = -1;  // pending wrap: position unknown
        }
    }
    if (!out.empty() || curR != cursorRow || curC != cursorCol) {
        out += "\x1b[" + std::to_string(cursorRow + 1) + ";" + std::to_string(cursorCol + 1) + "H";
    }
    return out;
}

}  // namespace kx::door
