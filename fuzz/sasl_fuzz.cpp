// Fuzz target: whatever a server sends during registration, through the line
// splitter and the SASL PLAIN negotiation.
//
// The first byte picks the credentials (bit 0: no user; bits 1-3: password
// length in steps of 97 bytes, so long payloads are cut in pieces) and how
// the time moves (bits 4-7: milliseconds per line, times 1000). Every line of
// the rest is one server line; a line "TICK" lets the time pass.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "irc/message.h"
#include "irc/sasl.h"

namespace {

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool noUser = (data[0] & 1) != 0;
    // The password ends with a line feed, which no server line holds: a
    // reason that contains it took it from the credentials.
    const std::string password = std::string(((data[0] >> 1) & 7) * 97, 'k') + "\n";
    const int64_t step = ((data[0] >> 4) & 15) * 1000;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    kx::SaslNegotiator sasl(noUser ? "" : "fuzzuser", password);
    int outcomes = 0;
    int capEnds = 0;
    bool finished = false;
    auto take = [&](const kx::SaslNegotiator::Step& s) {
        for (const kx::IrcMessage& m : s.send) {
            const std::string l = kx::SerializeMessage(m);
            Check(!finished);  // nothing is sent after the outcome
            Check(l.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
            Check(l == "CAP LS 302" || l == "CAP REQ :sasl" || l == "CAP END" || StartsWith(l, "AUTHENTICATE "));
            Check(l.size() <= 13 + kx::SaslNegotiator::kPieceBytes);
            if (l == "CAP END") ++capEnds;
        }
        if (s.outcome != kx::SaslNegotiator::Outcome::None) {
            ++outcomes;
            finished = true;
            Check(s.reason.find(password) == std::string::npos);
        }
    };
    int64_t now = 0;
    take(sasl.Start(now));
    if (noUser) Check(!sasl.Active());
    size_t pos = 0;
    while (pos <= input.size()) {
        size_t end = input.find('\n', pos);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(pos, end - pos);
        pos = end + 1;
        now += step;
        if (line == "TICK") {
            take(sasl.OnTick(now));
            continue;
        }
        const kx::IrcMessage parsed = kx::ParseMessage(line);
        Check(parsed.command.find(' ') == std::string::npos);
        for (size_t i = 0; i + 1 < parsed.params.size(); ++i) {
            Check(!parsed.params[i].empty() && parsed.params[i].find(' ') == std::string::npos &&
                  parsed.params[i][0] != ':');
        }
        take(sasl.OnLine(parsed, now));
        const auto deadline = sasl.DeadlineMs();
        if (deadline) take(sasl.OnTick(*deadline));  // an answer that never comes
    }
    Check(outcomes <= 1 && capEnds <= 1);
    Check(!sasl.Active() || !noUser);
    if (noUser) Check(outcomes == 0);
    return 0;
}
