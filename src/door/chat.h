// What the caller's chat holds: windows (the server window, one per channel,
// one per private conversation) with their scroll-back, and the reading of
// the gateway's text for the caller into them. The gateway's text is
// rendered already (lines ending in CR LF, byte 3 + one code character for
// each colour); it does not name the channel of a channel message, so such
// a message goes to the channel window the caller last joined, spoke in or
// looked at.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kx::door {

struct Span {
    std::string text;  // UTF-8
    uint8_t fg = 7;
    uint8_t bg = 0;
};
using Line = std::vector<Span>;

// The text of a line without colours.
std::string PlainText(const Line& l);
// The terminal colour (0..15) of a gateway colour code character.
uint8_t CodeColour(char code);
// One line of gateway text (no CR LF) as coloured spans.
Line ParseColouredLine(std::string_view utf8);

struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
};
bool SameNick(std::string_view a, std::string_view b);

enum class WinKind { Server, Channel, Query };

struct Window {
    std::string name;
    WinKind kind = WinKind::Server;
    std::deque<Line> lines;
    int scroll = 0;        // rows scrolled up from the newest
    bool unread = false;
    bool mention = false;
    bool joined = false;
    std::string topic;
    std::set<std::string, NoCase> nicks;
    // Who holds a channel status, from the names list and mode changes:
    // '@' operator, '%' half-operator, '+' voice.
    std::map<std::string, char, NoCase> marks;
};

class Chat {
public:
    static constexpr size_t kScrollBack = 1000;

    explicit Chat(std::string nick);

    const std::string& nick() const { return nick_; }
    void SetNick(std::string n) { nick_ = std::move(n); }

    // Text from the gateway, UTF-8 with its colour codes; lines end in CR LF.
    // An unfinished last line waits for the rest (FlushPartial shows it).
    void AddServerText(std::string_view utf8);
    void FlushPartial();
    // An unfinished line with something to show (colour codes alone wait
    // quietly for the text they colour).
    bool HasPartial() const;

    // A line of the door's own in the current window (or window `w`).
    void Note(std::string_view utf8, uint8_t fg = 14, int w = -1);
    // The caller's own message, as others see it, in window `w`.
    void OwnMessage(int w, std::string_view text, bool action);

    std::vector<Window>& windows() { return windows_; }
    const std::vector<Window>& windows() const { return windows_; }
    int current() const { return current_; }
    Window& Current() { return windows_[static_cast<size_t>(current_)]; }
    const Window& Current() const { return windows_[static_cast<size_t>(current_)]; }
    void Select(int i);
    // The window of a channel or nick, created when `create` (-1 if none).
    int Find(std::string_view name, WinKind kind, bool create);
    void Close(int w);
    // The channel window that gets channel talk (-1 when no channel).
    int TalkWindow() const;

    const std::string& lastPrivate() const { return lastPrivate_; }
    std::set<std::string, NoCase>& ignored() { return ignored_; }
    // The nicks in window w (every nick the caller has seen, in the server
    // window), the caller's own left out: what Tab completes.
    std::vector<std::string> KnownNicks(int w) const;
    // The caller sent an action from window w: the gateway's echo of it goes
    // there (not to the channel when it was said in a private window).
    void OwnActionSent(int w, std::string_view text);

    // Lines added since the last call: (window, line). For line mode.
    std::vector<std::pair<int, Line>> TakeFresh();
    // A mention of the caller's nick arrived since the last call.
    bool TakeBell();
    // The server has welcomed the caller (its first reply or the end of its
    // message of the day): channels can be joined.
    bool welcomed() const { return welcomed_; }
    // Masks words in text the caller reads (profanity filter); identity by default.
    std::function<std::string(std::string_view)> mask;

private:
    void AddLine(std::string_view utf8line);
    void Append(int w, Line l);
    void Highlight(Line& l);
    // Nicks of a names list ("a, b, c") into window w's list, with their mark.
    void AddNames(int w, std::string_view list, char mark);

    std::string nick_;
    std::vector<Window> windows_;
    int current_ = 0;
    int talk_ = -1;
    int lastRouted_ = 0;
    std::string partial_;
    std::string lastPrivate_;
    std::set<std::string, NoCase> ignored_;
    // Actions sent and not yet echoed: (window name, kind, text); a few only.
    struct SentAction {
        std::string window;
        WinKind kind;
        std::string text;
    };
    std::deque<SentAction> ownActions_;
    std::vector<std::pair<int, Line>> fresh_;
    bool bell_ = false;
    // The names list being read: its lines go on without a colour code.
    struct NamesList {
        int window = -1;
        char mark = 0;
    };
    NamesList names_;
    bool welcomed_ = false;
};

}  // namespace kx::door
