/*
 * Carries the login through phase_: Start leaves Idle for WaitLs, and OnLine moves on through
 * WaitAck, WaitChallenge and WaitResult as the matching replies arrive. Fail and Succeed are the
 * exits to Done, after which OnLine and OnTick return empty steps. Expect restarts the deadline as
 * the exchange advances, and OnTick compares the clock with it. The phase has already changed when
 * a step is returned, so the caller must send its messages, in order.
 */
#include "irc/sasl.h"

#include <algorithm>
#include <utility>

#include "irc/message.h"
#include "util/text.h"

namespace kx {
namespace {

// Words separated by spaces.
std::vector<std::string> Words(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        // Leading, doubled or trailing spaces give no empty word: " a  b " yields "a" and "b".
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

// A missing parameter reads as empty, so callers can compare without checking the count. The
// reference may point into the message and must not outlive it.
const std::string& Param(const IrcMessage& l, size_t i) {
    static const std::string empty;
    return i < l.params.size() ? l.params[i] : empty;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep a byte above 127 from being sign-extended over its neighbours' bits where
        // char is signed.
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes left over are padded to four characters: "M" (77) gives "TQ==", "Ma" gives
    // "TWE=".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

SaslNegotiator::SaslNegotiator(std::string user, std::string password, int64_t timeoutMs)
    : user_(std::move(user)), password_(std::move(password)), timeoutMs_(timeoutMs > 0 ? timeoutMs : 1) {}

bool SaslNegotiator::Active() const { return phase_ != Phase::Idle && phase_ != Phase::Done; }

std::optional<int64_t> SaslNegotiator::DeadlineMs() const {
    if (!Active()) return std::nullopt;
    return deadline_;
}

SaslNegotiator::Step SaslNegotiator::Start(int64_t nowMs) {
    Step step;
    // Done never returns to Idle, so each connection needs a new negotiator.
    if (phase_ != Phase::Idle || user_.empty()) return step;
    phase_ = Phase::WaitLs;
    offered_.clear();
    Expect(nowMs);
    step.send.push_back(MakeMessage("CAP", {"LS", "302"}));
    return step;
}

SaslNegotiator::Step SaslNegotiator::Fail(std::string reason, bool capEnd) {
    Step step;
    phase_ = Phase::Done;
    outcome_ = Outcome::Failed;
    step.outcome = Outcome::Failed;
    step.reason = std::move(reason);
    if (capEnd) step.send.push_back(MakeMessage("CAP", {"END"}));
    return step;
}

SaslNegotiator::Step SaslNegotiator::Succeed() {
    Step step;
    phase_ = Phase::Done;
    outcome_ = Outcome::Succeeded;
    step.outcome = Outcome::Succeeded;
    step.send.push_back(MakeMessage("CAP", {"END"}));
    return step;
}

SaslNegotiator::Step SaslNegotiator::OnTick(int64_t nowMs) {
    if (!Active() || nowMs < deadline_) return {};
    // Rounded up to whole seconds: 1500 ms is reported as 2.
    return Fail("no answer from the server within " + std::to_string((timeoutMs_ + 999) / 1000) + " seconds", true);
}

SaslNegotiator::Step SaslNegotiator::OnLine(const IrcMessage& line, int64_t nowMs) {
    if (!Active()) return {};
    const std::string cmd = Upper(line.command);
    const std::string last = line.params.empty() ? std::string() : line.params.back();

    // Parameter 0 is the client's name; the rejected command follows it.
    if (cmd == "421" && Upper(Param(line, 1)) == "CAP") {
        // The server knows no CAP: nothing to end; registration goes on.
        return Fail("the server does not support capability negotiation", false);
    }
    if (cmd == "001") {
        // Registered without waiting for CAP END: the server ignored CAP.
        return Fail("the server does not support capability negotiation", false);
    }

    if (cmd == "CAP") {
        const std::string sub = Upper(Param(line, 1));
        if (phase_ == Phase::WaitLs && sub == "LS") {
            for (auto& w : Words(last)) offered_.push_back(std::move(w));
            // Each LS line restarts the wait. This deadline also covers the ACK, since the move to
            // WaitAck sets none.
            Expect(nowMs);
            // "CAP * LS * :..." announces more lines.
            if (line.params.size() >= 4 && line.params[2] == "*") return {};
            const auto sasl = std::find_if(offered_.begin(), offered_.end(), [](const std::string& c) {
                const std::string u = Upper(c);
                // Matches the whole name or the name with a value, not a longer name that merely
                // begins with "sasl".
                return u == "SASL" || u.rfind("SASL=", 0) == 0;
            });
            if (sasl == offered_.end()) return Fail("the server does not offer SASL", true);
            const size_t eq = sasl->find('=');
            // Without a value the mechanisms are unknown; PLAIN is tried and a refusal arrives as
            // a numeric.
            if (eq != std::string::npos) {
                // CAP 302 lists the mechanisms: PLAIN must be among them.
                std::string mechs = Upper(sasl->substr(eq + 1));
                bool plain = false;
                size_t p = 0;
                // Compares whole items. For "EXTERNAL,PLAIN" (14 characters) p goes 0, 9, 15;
                // stepping past the end stops the loop after the last item.
                while (p <= mechs.size()) {
                    size_t comma = mechs.find(',', p);
                    if (comma == std::string::npos) comma = mechs.size();
                    if (mechs.compare(p, comma - p, "PLAIN") == 0) plain = true;
                    p = comma + 1;
                }
                if (!plain) return Fail("the server does not offer SASL PLAIN (only " + sasl->substr(eq + 1) + ")", true);
            }
            phase_ = Phase::WaitAck;
            Step step;
            step.send.push_back(MakeMessage("CAP", {"REQ", "sasl"}, true));
            return step;
        }
        if (phase_ == Phase::WaitAck && (sub == "ACK" || sub == "NAK")) {
            const std::vector<std::string> caps = Words(last);
            const bool mentionsSasl = std::any_of(caps.begin(), caps.end(), [](const std::string& c) {
                return Upper(c) == "SASL";
            });
            // A reply about other capabilities leaves the phase and the deadline as they are.
            if (!mentionsSasl) return {};
            if (sub == "NAK") return Fail("the server refused the sasl capability", true);
            phase_ = Phase::WaitChallenge;
            Expect(nowMs);
            Step step;
            step.send.push_back(MakeMessage("AUTHENTICATE", {"PLAIN"}));
            return step;
        }
        return {};
    }

    if (cmd == "AUTHENTICATE") {
        // The phase check means a repeated "+" does not send the password again.
        if (phase_ != Phase::WaitChallenge || Param(line, 0) != "+") return {};
        std::string message = user_;
        // Appended as a character, because the literal "\0" would count as an empty string and add
        // no separator. The user name fills both identity fields.
        message += '\0';
        message += user_;
        message += '\0';
        message += password_;
        const std::string encoded = Base64Encode(message);
        Step step;
        for (size_t i = 0; i < encoded.size(); i += kPieceBytes) {
            step.send.push_back(MakeMessage("AUTHENTICATE", {encoded.substr(i, kPieceBytes)}));
        }
        // A last piece of exactly 400 bytes is followed by an empty one.
        if (encoded.size() % kPieceBytes == 0) step.send.push_back(MakeMessage("AUTHENTICATE", {"+"}));
        phase_ = Phase::WaitResult;
        Expect(nowMs);
        return step;
    }

    // The numerics of the exchange; they count once sasl was requested.
    if (phase_ == Phase::WaitLs) return {};
    if (cmd == "903") return Succeed();
    // The deadline is not restarted here, so 903 must come within the wait begun when the
    // credentials were sent.
    if (cmd == "900") return {};  // "You are now logged in as ...": 903 follows
    if (cmd == "902" || cmd == "904" || cmd == "905" || cmd == "906" || cmd == "907") {
        return Fail(cmd + " " + last, true);
    }
    if (cmd == "908") {
        // The mechanisms the server has; PLAIN was not taken.
        return Fail("908 the server offers only: " + Param(line, 1), true);
    }
    // Unrelated lines do not extend the wait, so a talkative server can still time out.
    return {};
}

}  // namespace kx
