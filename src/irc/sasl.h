// SASL PLAIN authentication during registration, through IRCv3 capability
// negotiation (CAP LS 302 / CAP REQ :sasl / AUTHENTICATE / CAP END).
//
// A pure state machine: it is given the server's lines and the time and
// answers with the lines to send and, once, the outcome. It never sends,
// logs or waits by itself. Without a SASL user it does nothing at all, so
// the registration bytes stay exactly as without it.
//
// Use per connection:
//   SaslNegotiator sasl(user, password);
//   send(sasl.Start(now).send)            -- before PASS/NICK/USER
//   for each server line, parsed once: step = sasl.OnLine(message, now)
//   on a timer while sasl.Active():  step = sasl.OnTick(now)
//   send(step.send); if step.outcome == Failed: tell "SASL authentication failed"
// The server holds the registration until CAP END, which every outcome sends
// (except when the server does not know CAP at all).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/message.h"

namespace kx {

// Standard base64 (RFC 4648, with '=' padding).
std::string Base64Encode(std::string_view bytes);

class SaslNegotiator {
public:
    static constexpr int64_t kDefaultTimeoutMs = 10000;
    // IRCv3: AUTHENTICATE payloads are sent in pieces of at most 400 bytes.
    static constexpr size_t kPieceBytes = 400;

    enum class Outcome { None, Succeeded, Failed };
    struct Step {
        std::vector<IrcMessage> send;     // messages to send in this order
        Outcome outcome = Outcome::None;  // set once, on the step that ends the negotiation
        std::string reason;               // with Failed: why, in English (never the password)
    };

    // timeoutMs: how long each answer of the server may take.
    SaslNegotiator(std::string user, std::string password, int64_t timeoutMs = kDefaultTimeoutMs);

    // The opening line: "CAP LS 302" with a user; without one, nothing and
    // the negotiator stays inactive.
    Step Start(int64_t nowMs);
    // One line from the server; lines that are not part of the negotiation
    // give an empty step.
    Step OnLine(const IrcMessage& line, int64_t nowMs);
    // The time passes: with no answer in time, the negotiation fails.
    Step OnTick(int64_t nowMs);

    // Started and not yet finished.
    bool Active() const;
    // When OnTick will end the negotiation if no answer comes (while active).
    std::optional<int64_t> DeadlineMs() const;
    Outcome outcome() const { return outcome_; }

private:
    enum class Phase { Idle, WaitLs, WaitAck, WaitChallenge, WaitResult, Done };
    Step Fail(std::string reason, bool capEnd);
    Step Succeed();
    void Expect(int64_t nowMs) { deadline_ = nowMs + timeoutMs_; }

    std::string user_;
    std::string password_;
    int64_t timeoutMs_;
    Phase phase_ = Phase::Idle;
    Outcome outcome_ = Outcome::None;
    int64_t deadline_ = 0;
    std::vector<std::string> offered_;  // capabilities of CAP LS, all lines
};

}  // namespace kx
