/*
 * Turns one line typed by the caller into an Outcome: protocol lines for the server plus flags for
 * quitting, listing, time and charset. Nothing is sent here; whoever calls RunInput acts on the
 * Outcome, while windows, notes and the ignore list are changed in Chat at once. Plain text goes
 * through Say, which splits it and shows each piece as the caller's own, and slash commands run
 * down one chain of comparisons whose last branch passes unknown ones to the server. HelpLines
 * serves both /help and the usage notes of commands given wrong arguments.
 */
#include "door/commands.h"

#include "door/ascii.h"
#include "util/charset.h"
#include "util/text.h"

namespace kx::door {

namespace {

struct Help {
    // Compared with the lower-cased word after HelpLines has dropped its slash, so it must be
    // lower case and have no slash.
    const char* name;
    const char* usage;
    const char* text;
};

// Used for help only, in the order shown; RunInput does not look commands up here, so a new
// command needs both an entry and a branch there.
constexpr Help kHelp[] = {
    {"help", "/help [command]", "List the commands, or explain one"},
    {"join", "/join #channel [key]", "Join a channel (also /j)"},
    {"part", "/part [#channel] [message]", "Leave a channel"},
    {"msg", "/msg nick text", "Private message; opens a window (also /m)"},
    {"r", "/r text", "Reply to the last private message"},
    {"me", "/me text", "An action in this window"},
    {"nick", "/nick name", "Change your nickname"},
    {"names", "/names [#channel]", "Who is in the channel"},
    {"whois", "/whois nick", "About a user"},
    {"topic", "/topic [text]", "Show or set the channel's topic"},
    {"list", "/list [mask]", "List the channels (paged: PgUp/PgDn)"},
    {"away", "/away [message]", "Set or (without message) clear away"},
    {"ignore", "/ignore nick", "Hide what a user says"},
    {"unignore", "/unignore nick", "Show a user again"},
    {"win", "/win n", "Go to window n (Ctrl-N/Ctrl-P: next/previous)"},
    {"next", "/next", "Next window"},
    {"prev", "/prev", "Previous window"},
    {"close", "/close", "Close this window (leaves its channel)"},
    {"clear", "/clear", "Clear this window"},
    {"charset", "/charset cp437|utf8|ascii", "The characters your terminal shows"},
    {"time", "/time", "Time left on the BBS"},
    {"quit", "/quit [message]", "Back to the BBS (also /q)"},
};

bool IsChannel(std::string_view s) { return !s.empty() && (s[0] == '#' || s[0] == '&' || s[0] == '!'); }

// First word and the rest (blanks around both trimmed).
std::pair<std::string, std::string> Cut(std::string_view s) {
    // Only the first gap splits, and blanks further on stay: "msg bob  hi" gives "msg" and "bob
    // hi". A single word leaves the second part empty.
    const std::string t = TrimBlanks(s);
    const size_t sp = t.find(' ');
    if (sp == std::string::npos) return {t, ""};
    return {t.substr(0, sp), TrimBlanks(t.substr(sp + 1))};
}

bool ValidNick(std::string_view n) {
    // The limit is 30 bytes, not characters, so a nick in UTF-8 may reach it with fewer letters.
    if (n.empty() || n.size() > 30 || IsChannel(n)) return false;
    for (char c : n) {
        // Blanks, commas and colons have a meaning in a protocol line, so refusing them keeps the
        // nick a single parameter. The cast matters where char is signed: without it the bytes of
        // UTF-8 letters would be negative and count as control characters.
        if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == ':' || c == '*' || c == '?' || c == '!' || c == '@') {
            return false;
        }
    }
    return true;
}

// Message text: a leading '+' would make the gateway read the text as a raw
// command, so it gets a space in front.
std::string Safe(std::string_view t) {
    if (!t.empty() && t[0] == '+') return " " + std::string(t);
    return std::string(t);
}

void Say(Chat& chat, Outcome& o, int w, std::string_view target, std::string_view text) {
    // Each piece is sent and shown separately, so the window matches what others receive. The
    // blank Safe may add is only in the sent line, and blank text yields no piece and sends
    // nothing.
    for (const std::string& piece : SplitMessage(text)) {
        o.ircLines.push_back("PRIVMSG " + std::string(target) + " :" + Safe(piece));
        chat.OwnMessage(w, piece, false);
    }
}

}  // namespace

// Cuts text into pieces of at most `bytes` bytes, at a space where one lies late enough. With
// bytes = 10, "one two three four" has its last usable space at 7, giving "one two" and then
// "three four", which fits exactly.
std::vector<std::string> SplitMessage(std::string_view text, size_t bytes) {
    std::vector<std::string> out;
    while (text.size() > bytes) {
        // text[cut] would be the first byte of the next piece. The loop below steps back while it
        // is a UTF-8 continuation byte, so no character is split: a two-byte letter at 9 and 10
        // moves the cut from 10 to 9.
        size_t cut = bytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        const size_t space = text.rfind(' ', cut);
        // A space in the first half is passed over, since one long word after it would otherwise
        // leave a very short piece; the word is cut instead.
        if (space != std::string_view::npos && space > bytes / 2) cut = space;
        out.emplace_back(TrimBlanks(text.substr(0, cut)));
        text.remove_prefix(cut);
        while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    }
    // The remainder is kept as it is, but blanks alone make no piece.
    if (!TrimBlanks(text).empty()) out.emplace_back(text);
    return out;
}

// An empty command gives the whole table and the keys, a known one its own line, and an unknown
// one a line saying so; the result is never empty.
std::vector<std::string> HelpLines(std::string_view command) {
    std::vector<std::string> out;
    std::string c = Lower(TrimBlanks(command));
    if (!c.empty() && c[0] == '/') c.erase(0, 1);
    if (c == "j") c = "join";
    if (c == "m") c = "msg";
    if (c == "q" || c == "exit") c = "quit";
    for (const Help& h : kHelp) {
        if (!c.empty() && c != h.name) continue;
        std::string u = h.usage;
        // Pads the usage so the explanations line up at column 28, with at least one blank after a
        // longer usage: the 7 characters of "/r text" get 21 blanks.
        u.resize(std::max<size_t>(u.size() + 1, 28), ' ');
        out.push_back(u + h.text);
    }
    if (c.empty()) {
        out.push_back("Other /commands go to the server as they are typed (e.g. /mode #chan +t).");
        out.push_back("Keys: Up/Down history, PgUp/PgDn scroll, Tab completes a nick,");
        out.push_back("      Ctrl-A/E/U/K/W edit, Ctrl-N/Ctrl-P next/previous window,");
        out.push_back("      Ctrl-L redraw.");
    } else if (out.empty()) {
        out.push_back("No help for /" + c + ": it goes to the server as typed.");
    }
    return out;
}

Outcome RunInput(Chat& chat, std::string_view input) {
    Outcome o;
    const std::string line = TrimBlanks(input);
    if (line.empty()) return o;
    const int w = chat.current();
    // A reference into the vector of windows: opening or closing one can invalidate it. Branches
    // that call Find or Close must not use it afterwards, only copies such as `here` or the index
    // w.
    Window& win = chat.Current();
    // A doubled slash lets a message begin with a slash: "//shrug" is said as "/shrug".
    if (line[0] != '/' || line.rfind("//", 0) == 0) {
        const std::string_view text = line[0] == '/' ? std::string_view(line).substr(1) : std::string_view(line);
        if (win.kind == WinKind::Server) {
            chat.Note("Not in a channel here: /join #channel, or /win to pick a window.", 12);
            return o;
        }
        Say(chat, o, w, win.name, text);
        return o;
    }
    auto [cmd, rest] = Cut(std::string_view(line).substr(1));
    cmd = Lower(cmd);
    // Empty in the server window, which has nobody to talk to; /me relies on that to refuse.
    const std::string here = win.kind == WinKind::Server ? std::string() : win.name;
    // Used as `return usage("x"), o`: the comma operator shows the note first and then returns the
    // outcome as it stands.
    auto usage = [&](const char* name) {
        for (const auto& h : HelpLines(name)) chat.Note("Usage: " + h, 12);
    };
    if (cmd == "help" || cmd == "?") {
        for (const auto& h : HelpLines(rest)) chat.Note(h, 7);
    } else if (cmd == "join" || cmd == "j") {
        auto [chan, key] = Cut(rest);
        if (chan.empty()) return usage("join"), o;
        if (!IsChannel(chan)) chan = "#" + chan;
        o.ircLines.push_back("JOIN " + chan + (key.empty() ? "" : " " + key));
        // The window is opened and selected straight away, without waiting for the server's answer
        // to JOIN.
        const int cw = chat.Find(chan, WinKind::Channel, true);
        chat.Select(cw >= 0 ? cw : w);
    } else if (cmd == "part" || cmd == "leave") {
        auto [chan, msg] = Cut(rest);
        // Without a channel in front, all the words are the parting message: "/part see you" in
        // #chan sends "PART #chan :see you".
        if (!IsChannel(chan)) {
            msg = rest;
            chan = win.kind == WinKind::Channel ? win.name : "";
        }
        if (chan.empty()) return usage("part"), o;
        o.ircLines.push_back("PART " + chan + (msg.empty() ? "" : " :" + msg));
    } else if (cmd == "msg" || cmd == "m" || cmd == "t") {
        auto [to, text] = Cut(rest);
        if (to.empty() || text.empty() || !(ValidNick(to) || IsChannel(to))) return usage("msg"), o;
        const int qw = chat.Find(to, IsChannel(to) ? WinKind::Channel : WinKind::Query, true);
        Say(chat, o, qw, to, text);
        if (qw >= 0) chat.Select(qw);
    } else if (cmd == "r") {
        if (chat.lastPrivate().empty()) return chat.Note("Nobody has sent you a private message yet.", 12), o;
        if (rest.empty()) return usage("r"), o;
        // Copied because lastPrivate() returns a reference into chat, which the calls below work
        // on.
        const std::string to = chat.lastPrivate();
        const int qw = chat.Find(to, WinKind::Query, true);
        Say(chat, o, qw, to, rest);
        if (qw >= 0) chat.Select(qw);
    } else if (cmd == "me") {
        if (here.empty() || rest.empty()) return usage("me"), o;
        // The gateway turns "+ME text" into an action and shows it back.
        o.ircLines.push_back("PRIVMSG " + here + " :+ME " + rest);
        // Unlike Say, this does not show the text itself, as the gateway's echo will; the window
        // is remembered so the echo lands where the action was typed.
        chat.OwnActionSent(w, rest);
    } else if (cmd == "nick") {
        if (!ValidNick(rest)) return usage("nick"), o;
        o.ircLines.push_back("NICK " + rest);
    } else if (cmd == "names" || cmd == "who") {
        // In a private window: the channel last talked in.
        const int tw = chat.TalkWindow();
        // A typed argument wins, then the current channel, then the channel last talked in; with
        // none of these the usage is shown.
        const std::string chan = !rest.empty()                   ? rest
                                 : win.kind == WinKind::Channel ? here
                                 : tw >= 0                      ? chat.windows()[static_cast<size_t>(tw)].name
                                                                : std::string();
        if (chan.empty()) return usage("names"), o;
        o.ircLines.push_back("NAMES " + chan);
    } else if (cmd == "whois") {
        if (!ValidNick(rest)) return usage("whois"), o;
        o.ircLines.push_back("WHOIS " + rest);
    } else if (cmd == "topic") {
        if (win.kind != WinKind::Channel) return usage("topic"), o;
        // Without text the line asks for the topic, with text it sets it.
        o.ircLines.push_back("TOPIC " + here + (rest.empty() ? "" : " :" + rest));
    } else if (cmd == "list") {
        o.ircLines.push_back("LIST" + (rest.empty() ? "" : " " + rest));
        o.list = true;
    } else if (cmd == "away") {
        o.ircLines.push_back(rest.empty() ? "AWAY" : "AWAY :" + rest);
    } else if (cmd == "ignore") {
        if (rest.empty()) {
            std::string all;
            for (const auto& n : chat.ignored()) all += " " + n;
            chat.Note(all.empty() ? "You ignore nobody." : "Ignored:" + all, 7);
        } else if (ValidNick(rest) && chat.ignored().size() < 100) {
            chat.ignored().insert(rest);
            chat.Note("Ignoring " + rest + ".", 7);
        }
    } else if (cmd == "unignore") {
        chat.Note(chat.ignored().erase(rest) ? "No longer ignoring " + rest + "." : rest + " was not ignored.", 7);
    } else if (cmd == "win" || cmd == "w") {
        // atoi gives 0 for a missing or non-numeric argument, which falls out of range and lists
        // the windows instead. Numbers shown start at 1 and indexes at 0, so "/win 3" selects 2.
        const int n = std::atoi(rest.c_str());
        if (n < 1 || n > static_cast<int>(chat.windows().size())) {
            std::string all;
            for (size_t i = 0; i < chat.windows().size(); ++i) {
                all += " " + std::to_string(i + 1) + ":" + chat.windows()[i].name;
            }
            chat.Note("Windows:" + all, 7);
        } else {
            chat.Select(n - 1);
        }
    } else if (cmd == "next") {
        chat.Select((w + 1) % static_cast<int>(chat.windows().size()));
    } else if (cmd == "prev") {
        const int n = static_cast<int>(chat.windows().size());
        // Adding n keeps the value from going negative: with 3 windows, going back from 0 gives (0
        // + 3 - 1) % 3 = 2.
        chat.Select((w + n - 1) % n);
    } else if (cmd == "close") {
        // Must come before Close, while win still refers to this window. A channel not joined is
        // closed without a PART.
        if (win.kind == WinKind::Channel && win.joined) o.ircLines.push_back("PART " + win.name);
        chat.Close(w);
    } else if (cmd == "clear") {
        win.lines.clear();
        win.scroll = 0;
    } else if (cmd == "charset") {
        const std::string c = Lower(rest);
        if (c == "cp437") {
            o.charset = TermCharset::Cp437;
        } else if (c == "utf8" || c == "utf-8") {
            o.charset = TermCharset::Utf8;
        } else if (c == "ascii") {
            o.charset = TermCharset::Ascii;
        } else {
            return usage("charset"), o;
        }
        // Set only after a known name was matched, telling the receiver that o.charset holds a
        // choice.
        o.setCharset = true;
    } else if (cmd == "time") {
        o.showTime = true;
    } else if (cmd == "quit" || cmd == "q" || cmd == "exit") {
        o.quit = true;
        o.quitMessage = rest.empty() ? "Back to the BBS" : rest;
    } else {
        // Anything else goes to the server as typed.
        std::string raw = Upper(cmd) + (rest.empty() ? "" : " " + rest);
        // These two drop their own word and leave the rest untouched, while other commands have
        // their first word put in upper case: "/mode #chan +t" becomes "MODE #chan +t".
        if (Upper(cmd) == "QUOTE" || Upper(cmd) == "RAW") raw = rest;
        if (raw.empty()) return o;
        // A QUIT that reaches this point, as in "/quote quit", is turned into the same flag as
        // /quit instead of going out as a raw line.
        if (Upper(Cut(raw).first) == "QUIT") {
            o.quit = true;
            o.quitMessage = "Back to the BBS";
            return o;
        }
        o.ircLines.push_back(raw);
    }
    return o;
}

}  // namespace kx::door
