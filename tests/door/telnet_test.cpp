// Telnet on an inherited socket.
#include <gtest/gtest.h>

#include "door/telnet.h"

namespace kx::door {
namespace {

// Takes integers so that 0 and values above 127 can be listed directly; a string literal converted
// without a length would stop at the first 0.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

TEST(Telnet, OffersEchoSgaBinaryAndAsksForSizeAndType) {
    TelnetParser t;
    // Compares the exact bytes, so reordering the offers fails here even where a client would not
    // mind.
    EXPECT_EQ(t.Offer(), B({IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 31, IAC, DO, 24, IAC, DO, 0}));
}

TEST(Telnet, NawsSplitAcrossReadsWithDoubled255) {
    TelnetParser t;
    // Needed for the empty reply at the end: the client's WILL 31 then answers our DO 31 and is
    // not a new request.
    t.Offer();
    std::string data, reply;
    // 255 columns (00 FF, the FF doubled) by 30 rows, cut in three reads.
    EXPECT_FALSE(t.Feed(B({IAC, WILL, 31, IAC, SB, 31, 0, IAC}), data, reply));
    // This 255 pairs with the one that ended the previous read and gives the low byte of the
    // width, 0 * 256 + 255. The 0 after it is the high byte of the height.
    EXPECT_FALSE(t.Feed(B({IAC, 0}), data, reply));
    // Feed reports true only on the read that completes the size.
    EXPECT_TRUE(t.Feed(B({30, IAC, SE}), data, reply));
    EXPECT_EQ(t.cols(), 255);
    EXPECT_EQ(t.rows(), 30);
    EXPECT_EQ(data, "");
    EXPECT_EQ(reply, "");  // WILL NAWS was asked for: no answer
}

TEST(Telnet, DataBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {B({'a', IAC, IAC, 'b'}), B({'a', IAC, 'b'})},  // doubled 255 is one byte
        {B({'x', '\r', 0, 'y'}), "x\ry"},              // CR NUL is CR
        {"x\r\ny", "x\r\ny"},                          // CR LF left for the key decoder
        {B({'a', IAC, 241, 'b'}), "ab"},               // NOP
        {B({'a', IAC, SB, 24, 0, 'V', 'T', IAC, SE, 'b'}), "ab"},
    };
    for (const auto& c : cases) {
        TelnetParser t;
        std::string data, reply;
        // The reply is not checked here, only that commands and subnegotiations leave no trace in
        // the data.
        t.Feed(c.in, data, reply);
        EXPECT_EQ(data, c.out);
    }
}

TEST(Telnet, CrNulSplitAcrossReads) {
    TelnetParser t;
    std::string data, reply;
    t.Feed("hi\r", data, reply);
    // The parser has to remember the CR from the read before to drop this NUL. Feed appends to
    // data, so both reads add up to one string.
    t.Feed(B({0, 'x'}), data, reply);
    EXPECT_EQ(data, "hi\rx");
}

TEST(Telnet, AnswersEachOptionOnceAndRefusesUnknownOnes) {
    TelnetParser t;
    t.Offer();
    std::string data, reply;
    // Both were offered by Offer, so these are confirmations; answering them could set both sides
    // acknowledging each other without end.
    t.Feed(B({IAC, DO, 1, IAC, DO, 3}), data, reply);  // agreed already
    EXPECT_EQ(reply, "");
    t.Feed(B({IAC, WILL, 24}), data, reply);
    EXPECT_EQ(reply, B({IAC, SB, 24, 1, IAC, SE}));  // terminal type, please
    reply.clear();
    t.Feed(B({IAC, SB, 24, 0, 'X', 'T', 'E', 'R', 'M', IAC, SE}), data, reply);
    EXPECT_EQ(t.terminalType(), "XTERM");
    t.Feed(B({IAC, DO, 5, IAC, DO, 5, IAC, WILL, 39, IAC, WILL, 39}), data, reply);
    // The reply was last cleared before the terminal type came in, so this also shows that the
    // type itself drew no answer.
    EXPECT_EQ(reply, B({IAC, WONT, 5, IAC, DONT, 39}));  // once each
    reply.clear();
    // Option 1 was in force until now, so this is a real change and gets its WONT.
    t.Feed(B({IAC, DONT, 1}), data, reply);
    EXPECT_EQ(reply, B({IAC, WONT, 1}));
    EXPECT_TRUE(t.seenIac());
}

TEST(Telnet, LongSubnegotiationIsBounded) {
    TelnetParser t;
    std::string data, reply;
    // The excess is discarded but still scanned for the closing IAC SE, or "ok" would be lost with
    // it.
    t.Feed(B({IAC, SB, 24, 0}) + std::string(100000, 'A') + B({IAC, SE}) + "ok", data, reply);
    EXPECT_EQ(data, "ok");
    EXPECT_LE(t.terminalType().size(), 40u);
}

TEST(Telnet, EscapeDoubles255) {
    // Sent undoubled, the 255 would make the receiver take 'b' as a command byte.
    EXPECT_EQ(TelnetParser::Escape(B({'a', IAC, 'b'})), B({'a', IAC, IAC, 'b'}));
}

}  // namespace
}  // namespace kx::door
