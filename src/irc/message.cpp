/*
 * Converts between IRC lines and IrcMessage, and compares nicknames. ParseMessage moves one index
 * through the line, past tags, prefix and command, then collects parameters until the line ends or
 * a trailing one takes the rest. SerializeMessage puts the parts together again but not the exact
 * bytes: tags are dropped and runs of spaces become one.
 */
#include "irc/message.h"

#include <utility>

namespace kx {

namespace {

char FoldNickChar(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    switch (c) {
        case '{': return '[';
        case '}': return ']';
        case '|': return '\\';
        case '^': return '~';
        default: return c;
    }
}

}  // namespace

std::string_view IrcMessage::SourceNick() const {
    std::string_view p = prefix;
    // Stops at whichever comes first, so "nick@host" without a "!" also gives "nick".
    const size_t end = p.find_first_of("!@");
    return end == std::string_view::npos ? p : p.substr(0, end);
}

IrcMessage ParseMessage(std::string_view line, CommandCase commandCase) {
    IrcMessage m;
    size_t i = 0;
    auto skipSpaces = [&] {
        while (i < line.size() && line[i] == ' ') ++i;
    };
    // Gives a view into the line, empty when no text is left, which is how a blank line ends up
    // with an empty command.
    auto word = [&] {
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        return line.substr(start, i - start);
    };
    skipSpaces();
    if (i < line.size() && line[i] == '@') {
        word();  // message tags: none are asked for, none are used
        skipSpaces();
    }
    if (i < line.size() && line[i] == ':') {
        ++i;
        m.prefix = word();
        skipSpaces();
    }
    const std::string_view command = word();
    m.command.reserve(command.size());
    for (char c : command) {
        m.command.push_back(commandCase == CommandCase::Upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    for (;;) {
        skipSpaces();
        if (i >= line.size()) break;
        if (line[i] == ':') {
            // Takes the rest whole: "PRIVMSG #a :b :c" gives the parameters "#a" and "b :c".
            m.params.emplace_back(line.substr(i + 1));
            m.hasTrailing = true;
            break;
        }
        m.params.emplace_back(word());
    }
    return m;
}

IrcMessage MakeMessage(std::string command, std::vector<std::string> params, bool trailing) {
    IrcMessage m;
    m.command = std::move(command);
    m.params = std::move(params);
    // Without parameters the flag stays false, as after parsing, so that comparing the two kinds
    // of message with == holds.
    m.hasTrailing = trailing && !m.params.empty();
    return m;
}

std::string SerializeMessage(const IrcMessage& m) {
    std::string out;
    // An upper bound for one allocation: the prefix's colon and space, then a space and a possible
    // colon for each parameter.
    size_t size = m.prefix.size() + m.command.size() + 3;
    for (const std::string& p : m.params) size += p.size() + 2;
    out.reserve(size);
    if (!m.prefix.empty()) {
        out += ':';
        out += m.prefix;
        out += ' ';
    }
    out += m.command;
    for (size_t k = 0; k < m.params.size(); ++k) {
        const std::string& p = m.params[k];
        out += ' ';
        // Only the last parameter may get the colon, because a reader takes everything after it as
        // one parameter.
        if (k + 1 == m.params.size() &&
            (m.hasTrailing || p.empty() || p[0] == ':' || p.find(' ') != std::string::npos)) {
            out += ':';
        }
        out += p;
    }
    return out;
}

bool SameNick(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (FoldNickChar(a[k]) != FoldNickChar(b[k])) return false;
    }
    return true;
}

}  // namespace kx
