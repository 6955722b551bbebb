/*
 * Cuts a window's coloured lines into rows of terminal cells and paints the whole split screen
 * into a Grid. WrapLine does all the cutting, so the row counts used for scrolling agree with what
 * is drawn. A window's scroll is the number of rows hidden below the pane, 0 showing the newest
 * text. ScrollPages clamps it against the full history; DrawScreen lays out only what it needs and
 * writes a clamped value back when it reaches the oldest line.
 */
#include "door/view.h"

#include <algorithm>
#include <deque>

namespace kx::door {

namespace {

struct Glyph {
    std::string ch;  // with its combining marks
    uint8_t fg, bg;
    int width;  // columns on the terminal: 1 or 2
};
using Row = std::vector<Glyph>;

// A line cut into rows of `width` columns, at a space where one is near.
std::vector<Row> WrapLine(const Line& l, int width) {
    Row all;
    for (const auto& sp : l) {
        for (auto& ch : SplitUtf8(sp.text)) {
            const int w = CharWidth(ch);
            if (w < 0) continue;
            // A zero-width character joins the glyph before it, so a row cut never parts the two;
            // with nothing before it, it is dropped.
            if (w == 0) {
                if (!all.empty()) all.back().ch += ch;
                continue;
            }
            all.push_back({ch, sp.fg, sp.bg, w});
        }
    }
    std::vector<Row> rows;
    size_t i = 0;
    const int w = std::max(width, 10);
    // An empty line still yields one empty row, so blank lines keep their height.
    while (i < all.size() || rows.empty()) {
        const int indent = rows.empty() ? 0 : 2;
        size_t take = 0;
        for (int used = 0; i + take < all.size() && used + all[i + take].width <= w - indent; ++take) {
            used += all[i + take].width;
        }
        // all[i + take] is the first glyph that does not fit. The search for a space goes back
        // from there only to half the row; failing that, the word is cut. At width 10, "hello my
        // friend" fits 10 glyphs, finds the space at 8 and takes 9, leaving "friend" for the next
        // row, indented by 2.
        if (i + take < all.size()) {
            size_t sp = take;
            while (sp > take / 2 && all[i + sp].ch != " ") --sp;
            if (sp > take / 2) take = sp + 1;
        }
        Row r(static_cast<size_t>(indent), Glyph{" ", 7, 0, 1});
        r.insert(r.end(), all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + take));
        rows.push_back(std::move(r));
        i += take;
        if (take == 0) break;
    }
    return rows;
}

std::vector<Row> WindowRows(const Window& win, int width) {
    std::vector<Row> rows;
    for (const auto& l : win.lines) {
        auto r = WrapLine(l, width);
        rows.insert(rows.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
    }
    return rows;
}

}  // namespace

int WrappedRows(const Window& win, int cols) { return static_cast<int>(WindowRows(win, PaneCols(cols)).size()); }

void ScrollPages(Chat& chat, int cols, int rows, int pages) {
    Window& win = chat.Current();
    const int h = PaneRows(rows);
    const int total = static_cast<int>(WindowRows(win, PaneCols(cols)).size());
    // A page is one row less than the pane, so one row stays in view. On 24 screen rows the pane
    // has 21: with 50 wrapped rows, the first page back gives 20 and the second 40, clamped to 29.
    win.scroll = std::clamp(win.scroll + pages * std::max(1, h - 1), 0, std::max(0, total - h));
}

void DrawScreen(Grid& g, Chat& chat, const LineEditor& ed, const StatusInfo& st, int& curRow, int& curCol) {
    const int cols = g.cols(), rows = g.rows();
    for (int r = 0; r < rows; ++r) g.Fill(r, 0, cols, 7, 0);
    Window& win = chat.Current();
    const int paneW = PaneCols(cols), paneH = PaneRows(rows);

    // Status line.
    g.Fill(0, 0, cols, 15, 4);
    std::string left = " KORVEX  " + st.server + "  " + win.name + " [" + std::to_string(chat.current() + 1) + "/" +
                       std::to_string(chat.windows().size()) + "]  " + chat.nick() + "  N" + std::to_string(st.node);
    if (st.minutesLeft >= 0) left += "  TL " + std::to_string(st.minutesLeft) + "m";
    std::string act;
    for (size_t i = 0; i < chat.windows().size(); ++i) {
        if (chat.windows()[i].unread) act += (act.empty() ? "" : ",") + std::to_string(i + 1);
    }
    if (!act.empty()) left += "  Act:" + act;
    if (!st.note.empty()) left += "  " + st.note;
    g.Put(0, 0, left, 15, 4);

    // Messages: only the lines on screen are laid out, from the newest back.
    const int need = paneH + std::max(0, win.scroll);
    std::deque<Row> shown;
    bool top = true;  // every line of the window is laid out
    for (auto it = win.lines.rbegin(); it != win.lines.rend(); ++it) {
        if (static_cast<int>(shown.size()) >= need) {
            top = false;
            break;
        }
        auto rows = WrapLine(*it, paneW);
        shown.insert(shown.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    const int total = static_cast<int>(shown.size());
    // The clamp needs the real total, known only when every line was laid out; otherwise shown
    // already holds at least need rows. With paneH 21, scroll 20 and 43 rows laid out, first is 2
    // and 20 rows stay below.
    if (top) win.scroll = std::clamp(win.scroll, 0, std::max(0, total - paneH));
    const int first = std::max(0, total - paneH - win.scroll);
    for (int r = 0; r < paneH && first + r < total; ++r) {
        int c = 0;
        for (const Glyph& gl : shown[static_cast<size_t>(first + r)]) {
            if (c >= paneW) break;
            c = g.Put(1 + r, c, gl.ch, gl.fg, gl.bg, paneW);
        }
    }
    if (win.scroll > 0) {
        const std::string more = " -- more: PgDn (" + std::to_string(win.scroll) + " lines below) -- ";
        g.Put(paneH, std::max(0, paneW - static_cast<int>(more.size())), more, 0, 7, paneW);
    }

    // Nick list.
    if (paneW < cols) {
        for (int r = 1; r <= paneH; ++r) g.Put(r, paneW, "\xe2\x94\x82", 8);  // U+2502 box line
        // Operators first, then half-operators, voiced users and the rest.
        int r = 1;
        // One pass per mark keeps the window's own nick order within each group; '\0' stands for a
        // nick without an entry in marks.
        for (const char mark : {'@', '%', '+', '\0'}) {
            for (const auto& n : win.nicks) {
                if (r > paneH) break;
                const auto m = win.marks.find(n);
                if ((m == win.marks.end() ? '\0' : m->second) != mark) continue;
                const std::string shown = mark == '\0' ? " " + n : mark + n;
                g.Put(r++, paneW + 1, shown, SameNick(n, chat.nick()) ? 15 : 11, 0, cols);
            }
        }
        if (win.kind == WinKind::Channel) {
            g.Put(paneH, paneW + 1, std::to_string(win.nicks.size()) + " nicks", 8, 0, cols);
        }
    }

    // Separator / topic.
    g.Fill(rows - 2, 0, cols, 15, 4);
    std::string bar = win.topic.empty() ? std::string(" ") + (win.kind == WinKind::Server ? "/help for the commands" : win.name)
                                        : " " + win.topic;
    g.Put(rows - 2, 0, bar, 15, 4);

    // Input line; the last column stays empty (bottom-right cell).
    const std::string prompt = "[" + win.name + "] ";
    // Capped at a third of the screen, so a long window name leaves room to type.
    const int promptW = std::min(g.Put(rows - 1, 0, prompt, 14, 0, cols / 3), cols / 3);
    const int fieldW = std::max(1, cols - 1 - promptW);
    const auto& chars = ed.chars();
    const auto width = [&](size_t i) { return std::max(0, CharWidth(chars[i])); };
    // The text shown starts where the cursor still fits in the field.
    const size_t cur = std::min(ed.cursor(), chars.size());
    size_t start = cur;
    // The strict comparison keeps one column free for the cursor. With 80 columns and a prompt of
    // 26 the field is 53 wide: a cursor after 60 single-width characters makes start 8 and lands
    // in column 78.
    for (int used = 0; start > 0 && used + width(start - 1) < fieldW;) used += width(--start);
    int c = promptW;
    for (size_t i = start; i < chars.size() && c < cols - 1; ++i) {
        if (i == cur) curCol = c;
        c = g.Put(rows - 1, c, chars[i], 15, 0, cols - 1);
    }
    curRow = rows - 1;
    if (cur >= chars.size()) curCol = c;
}

}  // namespace kx::door
