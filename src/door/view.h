// The split screen: status line on top, the current window's text, a
// topic/separator line, the input line at the bottom; a nick list on the
// right from 100 columns on.
#pragma once

#include <string>

#include "door/chat.h"
#include "door/editor.h"
#include "door/screen.h"

namespace kx::door {

struct StatusInfo {
    std::string server;
    int node = 0;
    int minutesLeft = -1;
    std::string note;  // e.g. "connecting", "-- more --"
};

// Rows of the message pane for a screen of `rows` rows.
inline int PaneRows(int rows) { return rows - 3; }
inline int PaneCols(int cols) { return cols >= 100 ? cols - 17 : cols; }

// Draws everything into g; the cursor's place goes to curRow/curCol.
void DrawScreen(Grid& g, Chat& chat, const LineEditor& ed, const StatusInfo& st, int& curRow, int& curCol);

// Rows the window's lines take at the pane's width.
int WrappedRows(const Window& win, int cols);

// Scrolls the current window by `pages` pages (positive: back in time).
void ScrollPages(Chat& chat, int cols, int rows, int pages);

}  // namespace kx::door
