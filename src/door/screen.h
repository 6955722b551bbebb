// A virtual screen of the caller's terminal and the bytes that bring the
// terminal from one screen to the next: cursor positioning (CUP), 16-colour
// SGR and the characters that changed, never anything else. The
// bottom-right cell is never written (terminals that wrap at once would
// scroll the whole screen).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/keys.h"

namespace kx::door {

struct Cell {
    // One UTF-8 character (with its combining marks); empty in the second
    // cell of a wide character.
    std::string ch = " ";
    uint8_t fg = 7;        // 0..15
    uint8_t bg = 0;        // 0..7
    bool operator==(const Cell& o) const { return ch == o.ch && fg == o.fg && bg == o.bg; }
    bool operator!=(const Cell& o) const { return !(*this == o); }
};

class Grid {
public:
    Grid(int cols = 0, int rows = 0) : cols_(cols), rows_(rows), cells_(static_cast<size_t>(cols * rows)) {}
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    const Cell& At(int row, int col) const { return cells_[static_cast<size_t>(row * cols_ + col)]; }
    Cell& At(int row, int col) { return cells_[static_cast<size_t>(row * cols_ + col)]; }
    // Writes UTF-8 text from (row, col), cut at `maxCol` (exclusive; -1 =
    // the right edge), a wide character in two cells (a blank when only one
    // is left), combining marks onto the character before. Control
    // characters show as '?'. Returns the column after the text.
    int Put(int row, int col, std::string_view utf8, uint8_t fg, uint8_t bg = 0, int maxCol = -1);
    // Fills the columns [col, endCol) of a row.
    void Fill(int row, int col, int endCol, uint8_t fg, uint8_t bg, std::string_view ch = " ");
    // The row's characters as UTF-8 (for tests).
    std::string RowText(int row) const;

private:
    // Before (row, col) is written: a wide character it is half of becomes a blank.
    void Break(int row, int col);

    int cols_, rows_;
    std::vector<Cell> cells_;
};

// "ESC[0;1;33;44m"-style selection of colours.
std::string Sgr(uint8_t fg, uint8_t bg);

// The bytes that turn `before` into `after` on the terminal (a full redraw,
// screen cleared first, when the sizes differ or `full` is set), ending with
// the cursor at (cursorRow, cursorCol), 0-based. Characters are encoded for
// the terminal's character set.
std::string Diff(const Grid& before, const Grid& after, TermCharset cs, int cursorRow, int cursorCol, bool full);

}  // namespace kx::door
