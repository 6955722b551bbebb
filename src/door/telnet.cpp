/*
 * Separates a telnet stream into the caller's bytes and the option talk around them. Feed runs
 * each byte through a state machine whose state outlives the call, so a command may be split
 * between reads; it appends user bytes to data and answers to reply, which the caller has to send.
 * Negotiate and EndSub act on finished commands. Offer and Negotiate share the record of what was
 * last sent for each option, which keeps the two sides from answering each other forever.
 */
#include "door/telnet.h"

namespace kx::door {

namespace {
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;
constexpr unsigned char kYes = 1, kNo = 2;

std::string Cmd(unsigned char cmd, unsigned char opt) {
    return std::string{static_cast<char>(IAC), static_cast<char>(cmd), static_cast<char>(opt)};
}
}  // namespace

std::string TelnetParser::Offer() {
    std::string out;
    for (unsigned char o : {ECHO, SGA, BINARY}) {
        out += Cmd(WILL, o);
        // Noted as sent, so the peer's DO that accepts this offer finds the same answer in
        // Negotiate and gets no second WILL.
        sentWill_[o] = kYes;
    }
    for (unsigned char o : {NAWS, TTYPE, BINARY}) {
        out += Cmd(DO, o);
        sentDo_[o] = kYes;
    }
    return out;
}

std::string TelnetParser::Escape(std::string_view out) {
    std::string s;
    s.reserve(out.size());
    for (char c : out) {
        s += c;
        // A 255 in the text is doubled, or the peer would take it for the start of a command. Only
        // for text: Offer and reply hold real commands that this would break.
        if (static_cast<unsigned char>(c) == IAC) s += c;
    }
    return s;
}

void TelnetParser::Negotiate(unsigned char cmd, unsigned char opt, std::string& reply) {
    switch (cmd) {
        case WILL: {  // the peer offers: we want its size, type and binary
            const bool want = opt == NAWS || opt == TTYPE || opt == BINARY || opt == SGA;
            const unsigned char answer = want ? kYes : kNo;
            if (sentDo_[opt] != answer) {
                reply += Cmd(want ? DO : DONT, opt);
                sentDo_[opt] = answer;
            }
            // Sent for each WILL TTYPE, even when Offer's DO made a new one needless; the type
            // itself arrives later as a subnegotiation for EndSub.
            if (opt == TTYPE && want) {
                reply += std::string{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(TTYPE), 1,
                                     static_cast<char>(IAC), static_cast<char>(SE)};
            }
            break;
        }
        case DO: {  // the peer asks us: we echo, suppress GA, send binary
            const bool will = opt == ECHO || opt == SGA || opt == BINARY;
            const unsigned char answer = will ? kYes : kNo;
            if (sentWill_[opt] != answer) {
                reply += Cmd(will ? WILL : WONT, opt);
                sentWill_[opt] = answer;
            }
            break;
        }
        case WONT:
            // A refusal is confirmed only if DO was in force, so repeated WONTs stay unanswered,
            // and a later WILL gets a DO again.
            if (sentDo_[opt] == kYes) {
                reply += Cmd(DONT, opt);
                sentDo_[opt] = kNo;
            }
            break;
        case DONT:
            if (sentWill_[opt] == kYes) {
                reply += Cmd(WONT, opt);
                sentWill_[opt] = kNo;
            }
            break;
        default:
            break;
    }
}

bool TelnetParser::EndSub(std::string&) {
    if (sub_.empty()) return false;
    const auto opt = static_cast<unsigned char>(sub_[0]);
    if (opt == NAWS && sub_.size() >= 5) {
        const auto b = [&](size_t i) { return static_cast<unsigned char>(sub_[i]); };
        // Big-endian 16-bit pairs: 0 132 0 50 is 132 columns and 50 rows. A zero in either leaves
        // the old size in place.
        const int w = (b(1) << 8) | b(2), h = (b(3) << 8) | b(4);
        if (w > 0 && h > 0 && (w != cols_ || h != rows_)) {
            cols_ = w;
            rows_ = h;
            return true;
        }
    } else if (opt == TTYPE && sub_.size() >= 2 && sub_[1] == 0) {
        termType_.clear();
        for (size_t i = 2; i < sub_.size() && termType_.size() < 40; ++i) {
            const char c = sub_[i];
            if (c > 32 && c < 127) termType_ += c;
        }
    }
    return false;
}

bool TelnetParser::Feed(std::string_view in, std::string& data, std::string& reply) {
    bool resized = false;
    for (char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        switch (state_) {
            case State::Cr:
                // Set before the fallthrough, because the Data case may move on to Cr or Iac:
                // after CR CR the state is Cr again.
                state_ = State::Data;
                if (c == 0) break;  // CR NUL is a lone CR
                [[fallthrough]];
            case State::Data:
                if (c == IAC) {
                    seenIac_ = true;
                    state_ = State::Iac;
                } else {
                    data += ch;
                    if (c == '\r') state_ = State::Cr;
                }
                break;
            case State::Iac:
                if (c == IAC) {
                    data += ch;
                    state_ = State::Data;
                } else if (c == WILL || c == WONT || c == DO || c == DONT) {
                    cmd_ = c;
                    state_ = State::Option;
                } else if (c == SB) {
                    sub_.clear();
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // NOP, GA, AYT, ...: nothing to do
                }
                break;
            case State::Option:
                Negotiate(cmd_, c, reply);
                state_ = State::Data;
                break;
            case State::Sub:
                if (c == IAC) {
                    state_ = State::SubIac;
                } else if (sub_.size() < 256) {
                    // Bytes past 256 are dropped but still consumed up to the closing SE, so a
                    // long subnegotiation neither grows sub_ nor spills into data.
                    sub_ += ch;
                }
                break;
            case State::SubIac:
                // A 255 inside a subnegotiation comes doubled: a width of 255 arrives as 0 255
                // 255, and without this step the height would be read from the wrong bytes.
                if (c == IAC) {
                    if (sub_.size() < 256) sub_ += ch;
                    state_ = State::Sub;
                } else {
                    if (c == SE && EndSub(reply)) resized = true;
                    state_ = State::Data;
                }
                break;
        }
    }
    return resized;
}

}  // namespace kx::door
