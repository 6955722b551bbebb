/*
 * Turns the text a server delivers into coloured lines sorted over windows: the server window,
 * channels and private talks. AddServerText cuts the stream at line ends, and AddLine reads each
 * line's colours and wording to choose its window, updating nicknames, statuses, topics and the
 * caller's own nick on the way. Append puts the line into the window and queues it in fresh_ for
 * TakeFresh. Windows are known by index, so current_, talk_, lastRouted_ and names_ must follow
 * when Close shifts them. OwnActionSent has to run before the echo arrives.
 */
#include "door/chat.h"

#include <algorithm>
#include <cctype>

#include "door/keys.h"

namespace kx::door {

namespace {
bool IsChannel(std::string_view s) { return !s.empty() && (s[0] == '#' || s[0] == '&' || s[0] == '!'); }

// from may be at most s.size(), as substr throws beyond that; at the size itself the word is
// empty. A blank at from gives an empty word too, which the loops over words skip.
std::string_view Word(std::string_view s, size_t from) {
    const size_t end = s.find(' ', from);
    return s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

char Fold(char c) {
    // RFC 1459 case mapping: []\~ are the upper case of {}|^
    if (c == '[') return '{';
    if (c == ']') return '}';
    if (c == '\\') return '|';
    if (c == '~') return '^';
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
}  // namespace

namespace {

// A user leaves a window's list; whether they were in it.
bool Leave(Window& win, const std::string& who) {
    // The mark goes with the name; one left behind would show again if the user came back, as a
    // join adds to nicks alone.
    win.marks.erase(who);
    return win.nicks.erase(who) > 0;
}

// Whether the user was in the window's list.
bool Rename(Window& win, const std::string& from, const std::string& to) {
    // The old name goes out before the new one comes in, so a rename to an equal name does not
    // delete the entry just made.
    if (win.nicks.erase(from) == 0) return false;
    win.nicks.insert(to);
    const auto m = win.marks.find(from);
    if (m == win.marks.end()) return true;
    const char mark = m->second;
    win.marks.erase(m);
    win.marks[to] = mark;
    return true;
}

// A channel's mode change ("+o Ann", "-v+o Bob Ann") as it moves statuses.
// A change that also holds other modes is left alone: which of them take a
// word differs from server to server.
void ApplyModeChange(Window& win, std::string_view modes) {
    std::vector<std::string> words;
    for (size_t i = 0; i < modes.size();) {
        const std::string w(Word(modes, i));
        i += w.size() + 1;
        if (!w.empty()) words.push_back(w);
    }
    if (words.empty()) return;
    bool add = true;
    size_t arg = 1;
    // Changes are collected first and applied only once the whole mode word is understood, so the
    // early return below leaves every status as it was. "-v+o Bob Ann" collects Bob with 0 and Ann
    // with '@'.
    std::vector<std::pair<std::string, char>> set;  // mark 0: taken away
    for (char f : words[0]) {
        if (f == '+' || f == '-') {
            add = f == '+';
            continue;
        }
        const char mark = f == 'o' ? '@' : f == 'h' ? '%' : f == 'v' ? '+' : 0;
        if (mark == 0 || arg >= words.size()) return;
        set.emplace_back(words[arg++], add ? mark : 0);
    }
    for (const auto& [nick, mark] : set) {
        if (!win.nicks.count(nick)) continue;
        const auto m = win.marks.find(nick);
        if (mark != 0) {
            // The higher status shows: '@' over '%' over '+'.
            static constexpr std::string_view kRank = "@%+";
            // A lower position in kRank is a higher status: +v (2) for someone shown as '@' (0)
            // changes nothing, while +o for someone shown as '+' does.
            if (m == win.marks.end() || kRank.find(mark) < kRank.find(m->second)) win.marks[nick] = mark;
        } else if (m != win.marks.end()) {
            win.marks.erase(m);  // what else they hold shows at the next names list
        }
    }
}

}  // namespace

// A strict order over folded characters, a shorter name before a longer one that begins with it.
// Names of which neither sorts first are exactly those SameNick calls equal, such as "Ann[1]" and
// "ann{1}"; the two functions must change together.
bool NoCase::operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool SameNick(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// Letters count in either case, and an unknown code gets the server text colour. AddLine
// recognises line types by the colours of '1' and 'U' (11 and 12), so no other code may share
// those.
uint8_t CodeColour(char code) {
    switch (std::toupper(static_cast<unsigned char>(code))) {
        case '0': return 7;   // server text
        case '1': return 11;  // nicknames
        case '2': return 2;   // invitations, separators
        case '3': return 13;  // CTCP
        case '4': return 1;
        case '5': return 15;  // message text
        case '6': return 4;
        case '7': return 6;
        case '8': return 8;
        case '9': return 10;  // nickname changes
        case 'A': return 14;  // channel events
        case 'U': return 12;  // notices, actions
        default: return 7;
    }
}

Line ParseColouredLine(std::string_view s) {
    Line l;
    Span cur;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\x03') {
            // A colour code is two bytes, the mark and its code; a mark at the very end is
            // dropped. The text so far is closed as a span first: code 1 with "Ann", then code 2
            // with ": ", gives two spans in 11 and 2.
            if (i + 1 >= s.size()) break;
            if (!cur.text.empty()) l.push_back(cur);
            cur = Span{"", CodeColour(s[++i])};
            continue;
        }
        if (static_cast<unsigned char>(c) < 32 || c == 127) continue;  // nothing raw reaches the terminal
        if (c == '\xC2' && IsControl(s.substr(i, 2))) {
            ++i;  // nor a C1 control (U+0080..U+009F)
            continue;
        }
        cur.text += c;
    }
    if (!cur.text.empty()) l.push_back(cur);
    return l;
}

std::string PlainText(const Line& l) {
    std::string s;
    for (const auto& sp : l) s += sp.text;
    return s;
}

Chat::Chat(std::string nick) : nick_(std::move(nick)) {
    // Window 0 stays the server window: Close refuses it, and Append falls back to it for an index
    // out of range.
    Window w;
    w.name = "server";
    w.kind = WinKind::Server;
    windows_.push_back(std::move(w));
}

void Chat::Select(int i) {
    if (i < 0 || i >= static_cast<int>(windows_.size())) return;
    current_ = i;
    windows_[static_cast<size_t>(i)].unread = false;
    windows_[static_cast<size_t>(i)].mention = false;
    // Only a channel becomes the talk window, so looking at a private window or the server window
    // leaves channel talk going where it went before.
    if (windows_[static_cast<size_t>(i)].kind == WinKind::Channel) talk_ = i;
}

// Returns the index, or -1 when there is no such window and none may be made: create is false or
// 32 are open already. Callers must allow for -1 even with create set. A channel and a private
// window of the same name are distinct.
int Chat::Find(std::string_view name, WinKind kind, bool create) {
    for (size_t i = 0; i < windows_.size(); ++i) {
        if (windows_[i].kind == kind && SameNick(windows_[i].name, name)) return static_cast<int>(i);
    }
    if (!create || windows_.size() >= 32) return -1;
    Window w;
    w.name = std::string(name);
    w.kind = kind;
    windows_.push_back(std::move(w));
    return static_cast<int>(windows_.size() - 1);
}

void Chat::Close(int w) {
    if (w <= 0 || w >= static_cast<int>(windows_.size())) return;
    windows_.erase(windows_.begin() + w);
    // Windows to the right of the closed one move down by one, and the index follows: with 2 in
    // view, closing 1 makes it 1. If the closed window itself was in view, its left neighbour
    // takes over.
    if (current_ >= w) current_ = std::max(0, current_ - 1);
    if (talk_ == w) {
        talk_ = -1;
    } else if (talk_ > w) {
        --talk_;
    }
    // Both hold window numbers that may now mean another window, so a continuation line goes to
    // the server window and adds no names.
    lastRouted_ = 0;
    names_ = {};
}

int Chat::TalkWindow() const {
    if (talk_ >= 0 && talk_ < static_cast<int>(windows_.size())) return talk_;
    for (size_t i = 0; i < windows_.size(); ++i) {
        if (windows_[i].kind == WinKind::Channel) return static_cast<int>(i);
    }
    return -1;
}

// For the server window, or an index out of range, the names of all windows are collected; a user
// in several of them then appears several times.
std::vector<std::string> Chat::KnownNicks(int w) const {
    std::vector<std::string> out;
    auto add = [&](const Window& win) {
        for (const auto& n : win.nicks) {
            if (!SameNick(n, nick_)) out.push_back(n);
        }
        if (win.kind == WinKind::Query) out.push_back(win.name);
    };
    if (w >= 0 && w < static_cast<int>(windows_.size()) && windows_[static_cast<size_t>(w)].kind != WinKind::Server) {
        add(windows_[static_cast<size_t>(w)]);
    } else {
        for (const auto& win : windows_) add(win);
    }
    return out;
}

void Chat::OwnActionSent(int w, std::string_view text) {
    if (w < 0 || w >= static_cast<int>(windows_.size())) return;
    if (ownActions_.size() >= 16) ownActions_.pop_front();
    const Window& win = windows_[static_cast<size_t>(w)];
    // Name and kind are kept instead of the index, which Close may shift before the echo arrives.
    // The limit of 16 stops actions without an echo from piling up.
    ownActions_.push_back({win.name, win.kind, std::string(text)});
}

void Chat::Highlight(Line& l) {
    // An empty nick would match at each position, and with i = e - 1 the loop below could then run
    // without end.
    if (nick_.empty()) return;
    Line out;
    bool hit = false;
    for (const auto& sp : l) {
        std::string rest = sp.text;
        size_t start = 0;
        for (size_t i = 0; i + nick_.size() <= rest.size(); ++i) {
            if (!SameNick(std::string_view(rest).substr(i, nick_.size()), nick_)) continue;
            // The nick must stand alone: for "Ann", "hi Ann!" splits into "hi ", "Ann" and "!",
            // while "Anna" is left as it is.
            const bool leftOk = i == 0 || !std::isalnum(static_cast<unsigned char>(rest[i - 1]));
            const size_t e = i + nick_.size();
            const bool rightOk = e == rest.size() || !std::isalnum(static_cast<unsigned char>(rest[e]));
            if (!leftOk || !rightOk) continue;
            if (i > start) out.push_back(Span{rest.substr(start, i - start), sp.fg, sp.bg});
            out.push_back(Span{rest.substr(i, nick_.size()), 15, 1});
            start = e;
            i = e - 1;
            hit = true;
        }
        if (start < rest.size()) out.push_back(Span{rest.substr(start), sp.fg, sp.bg});
    }
    if (hit) {
        l = std::move(out);
        bell_ = true;
    }
}

void Chat::Append(int w, Line l) {
    if (w < 0 || w >= static_cast<int>(windows_.size())) w = 0;
    Window& win = windows_[static_cast<size_t>(w)];
    win.lines.push_back(l);
    if (win.lines.size() > kScrollBack) win.lines.pop_front();
    if (win.scroll > 0) ++win.scroll;  // a window scrolled back stays where it is
    if (w != current_) win.unread = true;
    if (fresh_.size() < 2000) fresh_.emplace_back(w, std::move(l));
    // A following line without a colour code of its own goes to the same window.
    lastRouted_ = w;
}

void Chat::Note(std::string_view utf8, uint8_t fg, int w) {
    Append(w < 0 ? current_ : w, Line{Span{std::string(utf8), fg}});
}

void Chat::OwnMessage(int w, std::string_view text, bool action) {
    Line l;
    if (action) {
        l = {Span{"* ", 12}, Span{nick_ + " ", 15}, Span{std::string(text), 12}};
    } else {
        l = {Span{nick_ + " ", 15}, Span{": ", 2}, Span{std::string(text), 7}};
    }
    Append(w, std::move(l));
}

void Chat::AddServerText(std::string_view utf8) {
    partial_ += utf8;
    size_t start = 0;
    for (;;) {
        const size_t nl = partial_.find('\n', start);
        if (nl == std::string::npos) break;
        size_t end = nl;
        if (end > start && partial_[end - 1] == '\r') --end;
        // The view points into partial_, so AddLine must leave partial_ alone, and the erase waits
        // until the loop is over.
        AddLine(std::string_view(partial_).substr(start, end - start));
        start = nl + 1;
    }
    partial_.erase(0, start);
    // A line without an end is cut here so that partial_ cannot grow without limit. What follows
    // is handled as a continuation unless it starts with a colour code.
    if (partial_.size() > 8192) FlushPartial();
}

// Colour codes and carriage returns alone do not count, as they would show nothing.
bool Chat::HasPartial() const {
    for (size_t i = 0; i < partial_.size(); ++i) {
        if (partial_[i] == '\x03') {
            ++i;
        } else if (partial_[i] != '\r') {
            return true;
        }
    }
    return false;
}

void Chat::FlushPartial() {
    if (partial_.empty()) return;
    std::string p;
    // Taken out before AddLine runs, so the same text cannot be added twice.
    p.swap(partial_);
    if (!p.empty() && p.back() == '\r') p.pop_back();
    AddLine(p);
}

void Chat::AddLine(std::string_view raw) {
    Line l = ParseColouredLine(raw);
    // Masking comes before any test on the text, so nicknames, topics and matching all see the
    // masked form. It works span by span: a word split by a colour change reaches mask in pieces.
    if (mask) {
        for (auto& sp : l) sp.text = mask(sp.text);
    }
    const std::string text = PlainText(l);
    // A blank line is dropped before names_ is touched, so it does not end a names list.
    if (text.find_first_not_of(' ') == std::string::npos) return;
    if (!welcomed_ && (text.rfind("Welcome to ", 0) == 0 || text.find("End of MOTD") != std::string::npos ||
                       text.find("MOTD File is missing") != std::string::npos)) {
        welcomed_ = true;
    }
    const bool fresh = !raw.empty() && raw[0] == '\x03';  // a continuation line starts without a colour
    if (!fresh) {
        // A long names list goes on over several lines.
        if (names_.window >= 0) AddNames(names_.window, text, names_.mark);
        Append(lastRouted_, std::move(l));
        return;
    }
    names_ = {};
    // The colour of the first visible text tells what the line is (a reset
    // code may come first).
    const uint8_t lead = l.empty() ? 7 : l[0].fg;
    const char code = lead == CodeColour('1') ? '1' : lead == CodeColour('U') ? 'U' : '0';
    // A private message: "*nick* text".
    if (code == '1' && text.size() > 2 && text[0] == '*') {
        // In "*Ann* hi" close is 4 and the first blank is at 5, so the name is the three
        // characters from 1. A blank before the closing star means this is no private message.
        const size_t close = text.find("* ", 1);
        if (close != std::string::npos && close > 1 && text.find(' ') > close) {
            const std::string from = text.substr(1, close - 1);
            if (ignored_.count(from)) return;
            lastPrivate_ = from;
            // Asked before the next line creates the window, so the note appears only for a new
            // one. Note comes before the message's own Append, which leaves lastRouted_ on the
            // private window.
            const bool known = Find(from, WinKind::Query, false) >= 0;
            const int w = Find(from, WinKind::Query, true);
            if (!known && w >= 0 && w != current_) {
                Note("Private message from " + from + " in window " + std::to_string(w + 1) + " (/win " +
                         std::to_string(w + 1) + ", or /r to answer)",
                     14);
            }
            Highlight(l);
            bell_ = true;
            Append(w, std::move(l));
            return;
        }
    }
    // Channel talk: "nick : text" (nick in colour 1, ": " in colour 2).
    if (code == '1' && l.size() >= 2 && l[1].text == ": ") {
        std::string from = l[0].text;
        while (!from.empty() && from.back() == ' ') from.pop_back();
        if (ignored_.count(from)) return;
        // The line does not name its channel, so the talk window is assumed.
        const int w = TalkWindow();
        if (w >= 0) windows_[static_cast<size_t>(w)].nicks.insert(from);
        if (!SameNick(from, nick_)) Highlight(l);
        Append(w < 0 ? 0 : w, std::move(l));
        return;
    }
    // An action: "* nick text".
    if (code == 'U' && text.rfind("* ", 0) == 0) {
        const std::string from(Word(text, 2));
        if (ignored_.count(from)) return;
        int w = -1;
        // In "* Ann waves" the action starts at 3 + 3 = 6; the min keeps substr in range for a
        // bare "* Ann", five characters long.
        if (SameNick(from, nick_)) {
            // The echo of the caller's own action: where it was said.
            const std::string_view said = std::string_view(text).substr(std::min(text.size(), 3 + from.size()));
            auto it = std::find_if(ownActions_.begin(), ownActions_.end(),
                                   [&](const SentAction& a) { return a.text == said; });
            // Without an exact match, which masking can cause, the oldest recorded action is
            // assumed.
            if (it == ownActions_.end() && !ownActions_.empty()) it = ownActions_.begin();
            if (it != ownActions_.end()) {
                w = Find(it->window, it->kind, false);
                // Entries before the matched one go with it: echoes are taken to come in the order
                // of sending.
                ownActions_.erase(ownActions_.begin(), it + 1);
            }
        } else {
            w = Find(from, WinKind::Query, false);
        }
        if (w < 0) w = TalkWindow();
        if (!SameNick(from, nick_)) Highlight(l);
        Append(w < 0 ? 0 : w, std::move(l));
        return;
    }
    if (text.rfind("*** ", 0) == 0) {
        const std::string who(Word(text, 4));
        // Gives the channel named right after marker, without trailing full stops and commas, or
        // an empty string when marker is absent or no channel follows.
        auto chanAfter = [&](std::string_view marker) -> std::string {
            const size_t p = text.find(marker);
            if (p == std::string::npos) return {};
            std::string c(Word(text, p + marker.size()));
            while (!c.empty() && (c.back() == '.' || c.back() == ',')) c.pop_back();
            return IsChannel(c) ? c : std::string();
        };
        if (text.rfind("*** Mode change \"", 0) == 0) {
            // 17 is the length of the opening text including its quote: with "+o Ann" the closing
            // quote is at 23, and the six characters between are the change. When no window is
            // found, here as in the branches below, the line falls through to the general cases.
            const size_t open = 17, close = text.find('"', open);
            const std::string c = close == std::string::npos ? std::string() : chanAfter("\" for channel ");
            const int w = c.empty() ? -1 : Find(c, WinKind::Channel, false);
            if (w >= 0) {
                ApplyModeChange(windows_[static_cast<size_t>(w)], std::string_view(text).substr(open, close - open));
                Append(w, std::move(l));
                return;
            }
        } else if (text.compare(4 + who.size(), 8, " kicked ") == 0) {
            // "*** Ann kicked Bob from #chan. Reason: ..."
            const size_t at = 4 + who.size() + 8;
            // In the example at is 15, and " from " is expected at 18. This test goes by position
            // and stands before the searches below, which could find their own wording in a kick's
            // reason.
            const std::string victim(Word(text, at));
            std::string c;
            if (text.compare(at + victim.size(), 6, " from ") == 0) c = Word(text, at + victim.size() + 6);
            while (!c.empty() && c.back() == '.') c.pop_back();
            const int w = IsChannel(c) ? Find(c, WinKind::Channel, false) : -1;
            if (w >= 0) {
                Leave(windows_[static_cast<size_t>(w)], victim);
                if (SameNick(victim, nick_)) windows_[static_cast<size_t>(w)].joined = false;
                Append(w, std::move(l));
                return;
            }
        } else if (const std::string c = chanAfter(" has entered "); !c.empty()) {
            const bool me = SameNick(who, nick_);
            // Only the caller's own join creates a window.
            const int w = Find(c, WinKind::Channel, me);
            if (w >= 0) {
                windows_[static_cast<size_t>(w)].nicks.insert(who);
                if (me) {
                    windows_[static_cast<size_t>(w)].joined = true;
                    // Selected before Append, so the line does not mark the new window unread.
                    Select(w);
                }
                Append(w, std::move(l));
                return;
            }
        } else if (const std::string c2 = chanAfter(" has left "); !c2.empty()) {
            const int w = Find(c2, WinKind::Channel, false);
            if (w >= 0) {
                Leave(windows_[static_cast<size_t>(w)], who);
                if (SameNick(who, nick_)) windows_[static_cast<size_t>(w)].joined = false;
                Append(w, std::move(l));
                return;
            }
        } else if (const std::string c3 = chanAfter(" changed the topic on channel "); !c3.empty()) {
            const int w = Find(c3, WinKind::Channel, false);
            if (w >= 0) {
                const size_t p = text.find(" to ", text.find(c3));
                if (p != std::string::npos) {
                    // The line ends the sentence with a full stop of its own.
                    std::string topic = text.substr(p + 4);
                    if (!topic.empty() && topic.back() == '.') topic.pop_back();
                    windows_[static_cast<size_t>(w)].topic = topic;
                }
                Append(w, std::move(l));
                return;
            }
        } else if (text.find(" has signed off IRC (") != std::string::npos) {
            bool shown = false;
            for (size_t i = 0; i < windows_.size(); ++i) {
                // The loop does not stop at the first hit, as the name must leave every list. Each
                // window concerned gets its own copy of the line; the server window gets it when
                // there is none.
                if (Leave(windows_[i], who) || (windows_[i].kind == WinKind::Query && SameNick(windows_[i].name, who))) {
                    Append(static_cast<int>(i), l);
                    shown = true;
                }
            }
            if (!shown) Append(0, std::move(l));
            return;
        } else if (text.rfind("*** You are now known as ", 0) == 0) {
            std::string n = text.substr(25);
            if (!n.empty() && n.back() == '.') n.pop_back();
            // The lists still hold the old nick_, so this has to come before the assignment.
            for (auto& win : windows_) {
                Rename(win, nick_, n);
            }
            nick_ = n;
            Append(current_, std::move(l));
            return;
        } else if (const size_t p = text.find(" is now known as "); p != std::string::npos) {
            std::string n = text.substr(p + 17);
            if (!n.empty() && n.back() == '.') n.pop_back();
            // Shown where the user is: the channels they are in, their private window.
            bool shown = false;
            for (size_t i = 0; i < windows_.size(); ++i) {
                Window& win = windows_[i];
                bool here = Rename(win, who, n);
                // The private window takes the new name, so that messages under it find this
                // window instead of opening another.
                if (win.kind == WinKind::Query && SameNick(win.name, who)) {
                    win.name = n;
                    here = true;
                }
                if (here && win.kind != WinKind::Server) {
                    Append(static_cast<int>(i), l);
                    shown = true;
                }
            }
            if (!shown) Append(current_, std::move(l));
            return;
        }
    }
    // A names list ("Users: a b c") for the talk window.
    static constexpr std::pair<const char*, char> kGroups[] = {
        {"Ops: ", '@'}, {"Half-Ops: ", '%'}, {"Voice: ", '+'}, {"Users: ", 0}};
    // A label matches only at the start, so "Ops: " does not take a "Half-Ops: " line.
    for (const auto& [label, mark] : kGroups) {
        if (text.rfind(label, 0) != 0) continue;
        const int w = TalkWindow();
        if (w >= 0) {
            AddNames(w, std::string_view(text).substr(std::string_view(label).size()), mark);
            // Continuation lines then add to this list with the same mark, though the text itself
            // shows in the window in view.
            names_ = {w, mark};
        }
        Append(current_, std::move(l));
        return;
    }
    // A line about a channel ("#chan topic", a list entry): its window when open.
    const std::string first(Word(text, 0));
    if (IsChannel(first)) {
        const int w = Find(first, WinKind::Channel, false);
        if (w >= 0) {
            // "#chan topic" (the topic reply: plain text right after the
            // name; a list entry has its user count in between).
            for (size_t i = 1; i < l.size(); ++i) {
                // The caller's nickname colour marks the user count of a list entry, so the topic
                // is left as it was.
                if (l[i].fg == CodeColour('1')) break;
                if (l[i].fg == CodeColour('0')) {
                    std::string topic;
                    for (size_t j = i; j < l.size(); ++j) topic += l[j].text;
                    windows_[static_cast<size_t>(w)].topic = topic;
                    break;
                }
            }
            Append(w, std::move(l));
            return;
        }
    }
    Append(current_, std::move(l));
}

void Chat::AddNames(int w, std::string_view list, char mark) {
    if (w < 0 || w >= static_cast<int>(windows_.size())) return;
    Window& win = windows_[static_cast<size_t>(w)];
    size_t i = 0;
    while (i < list.size()) {
        std::string n(Word(list, i));
        // Measured before the commas are cut, or the step to the next word would fall short: "Ann,
        // Bob" steps from 0 to 5.
        const size_t len = n.size();
        while (!n.empty() && n.back() == ',') n.pop_back();
        if (!n.empty() && win.nicks.size() < 2000) {
            win.nicks.insert(n);
            if (mark != 0) {
                win.marks[n] = mark;
            } else {
                // A name listed without a status loses the mark it had before.
                win.marks.erase(n);
            }
        }
        i += len + 1;
    }
}

std::vector<std::pair<int, Line>> Chat::TakeFresh() {
    std::vector<std::pair<int, Line>> out;
    // The swap also makes room again under Append's limit of 2000 queued lines.
    out.swap(fresh_);
    return out;
}

// Reads and clears the flag, so several hits between two calls ring once.
bool Chat::TakeBell() {
    const bool b = bell_;
    bell_ = false;
    return b;
}

}  // namespace kx::door
