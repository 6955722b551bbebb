// Telnet (RFC 854) on a socket the door inherited from the BBS: the door
// offers to echo and suppress go-ahead, asks for the window size (NAWS, RFC
// 1073), the terminal type (RFC 1091) and binary transmission (RFC 856) both
// ways, and takes the caller's bytes out of the stream: IAC IAC is one 255
// byte, CR NUL is CR, and option negotiation and sub-negotiation are
// consumed. Each option is answered at most once per state, so two
// agreeable ends never loop.
#pragma once

#include <string>
#include <string_view>

namespace kx::door {

class TelnetParser {
public:
    // What the door sends to start negotiating.
    std::string Offer();
    // Feeds bytes from the peer: the caller's data is appended to `data`,
    // answers for the peer to `reply`. Returns true when the window size
    // changed (cols()/rows()).
    bool Feed(std::string_view in, std::string& data, std::string& reply);
    // Output for the peer with every 255 byte doubled.
    static std::string Escape(std::string_view out);

    bool seenIac() const { return seenIac_; }
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    const std::string& terminalType() const { return termType_; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac, Cr };
    void Negotiate(unsigned char cmd, unsigned char opt, std::string& reply);
    bool EndSub(std::string& reply);

    State state_ = State::Data;
    unsigned char cmd_ = 0;
    std::string sub_;
    bool seenIac_ = false;
    int cols_ = 0, rows_ = 0;
    std::string termType_;
    // Per option: we said WILL/WONT (sentWill_), DO/DONT (sentDo_), 0 = not yet.
    unsigned char sentWill_[256] = {};
    unsigned char sentDo_[256] = {};
};

}  // namespace kx::door
