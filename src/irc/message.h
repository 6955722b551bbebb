// One IRC message, both ways: a line from a server parsed once, and a line
// to a server built (or parsed from what the caller typed) and serialised
// only at the socket.
//
// The grammar: ["@" tags " "] [":" prefix " "] command {" " middle} [" :" trailing]. Runs of
// spaces separate parameters; the trailing parameter is everything after the
// first " :" that follows the command (it may be empty and may hold spaces
// and colons). A middle parameter may itself hold colons ("CHANLIMIT=#&+:10",
// an IPv6 address): only a colon at the start of a parameter begins the
// trailing one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct IrcMessage {
    std::string prefix;               // without its colon; "" when none
    std::string command;              // upper-cased ("PRIVMSG", "001"), unless parsed AsTyped
    std::vector<std::string> params;  // the trailing parameter last
    bool hasTrailing = false;         // the last parameter came after " :"

    // The parameter at `i`, or "" when there are fewer.
    std::string_view Param(size_t i) const {
        return i < params.size() ? std::string_view(params[i]) : std::string_view();
    }
    // The last parameter, or "".
    std::string_view Last() const {
        return params.empty() ? std::string_view() : std::string_view(params.back());
    }
    bool IsNumeric() const {
        return command.size() == 3 && command[0] >= '0' && command[0] <= '9' &&
               command[1] >= '0' && command[1] <= '9' && command[2] >= '0' && command[2] <= '9';
    }
    // The sender's nickname: the prefix up to "!" (or "@"); a server name
    // when the sender is a server.
    std::string_view SourceNick() const;
    // True when the prefix names a user ("nick!user@host").
    bool FromUser() const { return prefix.find('!') != std::string::npos; }

    friend bool operator==(const IrcMessage&, const IrcMessage&) = default;
};

// A message to send. With `trailing`, the last parameter goes after " :"
// even where it would not have to.
IrcMessage MakeMessage(std::string command, std::vector<std::string> params = {}, bool trailing = false);

// The message as one line without its line end: [":" prefix " "] command,
// then each parameter after a space, the last one after " :" when it came
// that way (hasTrailing) or must (it is empty, holds a space or starts with
// ':'). A parameter is written as it is: the way out cuts the line at a CR,
// LF or NUL (engine/outbound.h WireLine).
std::string SerializeMessage(const IrcMessage& m);

// Parses a line without its CR LF. Never fails: a line of only spaces gives
// an empty command. The command is upper-cased, or kept as it was typed
// (a line to be sent on as the caller wrote it).
enum class CommandCase { Upper, AsTyped };
IrcMessage ParseMessage(std::string_view line, CommandCase commandCase = CommandCase::Upper);

// IRC nicknames compare without letter case ("[]\\~" are the upper-case
// forms of "{}|^" under the usual rfc1459 mapping).
bool SameNick(std::string_view a, std::string_view b);

}  // namespace kx
