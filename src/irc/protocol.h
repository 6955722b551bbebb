// What a line from the server means for one session. Pure: a line, the
// session's protocol state and the time go in; a Reaction comes out: the
// text for the caller, the lines to send, the state changes and what to
// report. Nothing here sends, writes or waits; the engine applies the
// Reaction (engine/reaction.h).
//
// A PING is answered ahead of anything paced, CTCP requests get their
// replies, the caller's nickname follows the server, a taken nickname
// before the welcome gets a fallback, and the SASL negotiation sees every
// line while it runs. Rendering happens here too, with the nickname the
// caller had when the line arrived, so that the text waiting for the door
// never depends on what came after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/message.h"
#include "irc/render.h"
#include "irc/sasl.h"

namespace kx {

enum class SendPriority {
    Normal,     // through the flood pacer, in order
    Urgent,     // ahead of every paced line (PONG)
    CtcpReply,  // like Normal, when the node's CTCP reply limit allows it
    // A reply to a CTCP request sent to a channel: like Normal, when the
    // gateway-wide limit for those allows it (every caller in the channel
    // gets the same request; one reply for all of them is enough).
    ChannelCtcpReply,
};

struct OutLine {
    IrcMessage message;
    SendPriority priority = SendPriority::Normal;
};

// The names of one channel gathered from its 353 lines, shown as one list.
struct HeldNames {
    std::string channel;
    std::string names;  // space-separated, as the server sent them
};

// The protocol state of one session.
struct ProtocolState {
    std::string nick;           // the nickname the server knows the caller by
    bool registered = false;    // the server's welcome (001) has come
    std::string requestedNick;  // the nickname the door asked for
    int32_t nickTries = 0;      // other nicknames tried while the one asked for was taken
    int32_t nickLength = 9;     // longest nickname the server takes (its 005 NICKLEN)
    bool nickLengthKnown = false;    // 005 has told nickLength
    bool nickLengthRefused = false;  // a nickname was refused as erroneous (432): perhaps too long
    std::optional<SaslNegotiator> sasl;  // SASL during registration, when the server asks for it
    // The caller's user@host as the server shows it to others ("" until a
    // line tells): the server puts ":nick!user@host " in front of every
    // line it relays from the caller.
    std::string userHost;
    // When the caller was last shown a CTCP request line of each sender
    // (upper-cased nickname -> milliseconds); at most kMaxCtcpSenders.
    std::map<std::string, int64_t> ctcpShownMs;
    static constexpr size_t kMaxCtcpSenders = 32;
    // A names answer spread over several 353 lines is shown as one list, at
    // its 366 (or at the first line that is not part of it); at most
    // kMaxHeldNames bytes are held, a longer list is shown in parts.
    std::optional<HeldNames> heldNames;
    static constexpr size_t kMaxHeldNames = 64 * 1024;
    // The nickname a WHOWAS answer is about, from its 314 to its 369 ("" outside).
    std::string whowasNick;
};

// What the gateway knows beside the session: the time and its version.
struct ProtocolContext {
    int64_t nowMs = 0;        // monotonic milliseconds
    std::time_t now = 0;      // wall clock (CTCP TIME)
    std::string_view programVersion;
    bool callerQuit = false;  // the caller's QUIT has gone out: the server's ERROR answers it
};

// What a line (or a tick) asks of the engine.
struct Reaction {
    std::optional<std::string> shown;  // the text for the caller (nullopt: nothing)
    std::vector<OutLine> send;         // in this order
    std::vector<std::string> reports;  // lines for the activity window and the event log

    // State changes, applied by ApplyState.
    std::optional<std::string> nick;
    bool registered = false;  // the welcome came
    std::optional<int32_t> nickLength;
    std::optional<int32_t> nickTries;
    std::optional<SaslNegotiator> sasl;  // the negotiation's next state
    std::optional<std::string> userHost;
    std::optional<std::string> ctcpShownFrom;  // a CTCP request line of this sender is shown now
    int64_t ctcpShownAtMs = 0;
    bool nickLengthRefused = false;
    bool namesShown = false;              // the held names list is shown: none is held any more
    std::optional<HeldNames> namesAdded;  // names to hold (added to the list of the same channel)
    std::optional<std::string> whowasNick;
    bool endSession = false;  // the session cannot go on (no nickname left): it ends at once
};

// One received line without its line end (in the BBS's code page) -> what
// it means.
Reaction Interpret(std::string_view line, const ProtocolState& state, const ProtocolContext& ctx);

// The time passes: a SASL negotiation without an answer in time fails.
Reaction OnProtocolTick(const ProtocolState& state, int64_t nowMs);
// When OnProtocolTick has something to do; nothing when it never will.
std::optional<int64_t> ProtocolDeadlineMs(const ProtocolState& state);

// The reaction's state changes, applied to `state` (the negotiator is
// moved out of `r`).
void ApplyState(ProtocolState& state, Reaction& r);

// The token of the gateway's own PING to a server that has been silent; its
// PONG is not shown to the caller.
inline constexpr std::string_view kAliveToken = "KORVEX";

// The nickname to try when `requested` is taken at registration, after
// `tries` others: "_" appended, then the digits 1 to 9 appended (in place of
// the last character when the whole nickname does not fit), each kept
// within `maxLength` characters and never the one asked for. "" when there
// is none left.
std::string FallbackNick(std::string_view requested, int tries, int maxLength);
inline constexpr int kMaxNickTries = 5;
// The nickname length every server takes (RFC 1459), used once a server has
// refused one as erroneous and has not told its own.
inline constexpr int kSafeNickLength = 9;

// The caller's user@host when `m` tells it anew: a line the server relays
// from the caller (a JOIN, a NICK, ...), the welcome's "nick!user@host", a
// 396 (the host the server shows from now on). `nick` is the caller's
// nickname, `known` the user@host known so far.
std::optional<std::string> CallerUserHost(const IrcMessage& m, std::string_view nick, std::string_view known);

// The NOTICE that answers a CTCP request in a PRIVMSG from `m`, or nullopt
// when the request needs no answer (ACTION).
std::optional<IrcMessage> CtcpReply(const IrcMessage& m, const CtcpRequest& r, std::time_t now,
                                     std::string_view programVersion);

}  // namespace kx
