// The output ring, the command file and the exchange file names.
#include "engine/exchange.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "util/files.h"

namespace kx::test {
namespace {

class ExchangeTest : public EngineTest {
protected:
    void SetUp() override {
        Init(12);
        g.sessions[1].state = SessionState::Open;
        socks.socks[1].state = SocketState::Connected;
    }
    void SetWriteOffset(int node, int16_t w) {
        std::string a = Read(node, 'A');
        PutInt16(a, 0, w);
        Write(node, 'A', a);
    }
};

TEST_F(ExchangeTest, FileNamesUseDecimalNodeNumbers) {
    EXPECT_EQ(ExchangeFile(g, 0, 'A'), dir.path() + "/IRC0.A");
    EXPECT_EQ(ExchangeFile(g, 12, 'D'), dir.path() + "/IRC12.D");
    g.host.dataDir = "  " + dir.path() + "  ";
    EXPECT_EQ(ExchangeFile(g, 12, 'B'), dir.path() + "/IRC12.B");
}

TEST_F(ExchangeTest, FreshOutputFileIsFourZeroBytesAndSpaces) {
    Write(3, 'A', "junk");
    ResetOutputFile(g, 3);
    EXPECT_EQ(Read(3, 'A'), Fresh());
    EXPECT_EQ(Read(12, 'A'), Fresh());
}

struct RingCase {
    int16_t w;
    size_t len;
    int16_t newW;
    size_t firstFileByte;  // where the text begins in the file
    size_t wrapped;        // bytes written at file offset 4
};

class RingTest : public ExchangeTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(RingTest, WritesTextThenOffsetModulo4096) {
    const RingCase c = GetParam();
    SetWriteOffset(1, c.w);
    const std::string text = std::string("0123456789").substr(0, c.len);
    SendToCaller(g, 1, text);
    const std::string a = Read(1, 'A');
    ASSERT_EQ(a.size(), 4100u);
    EXPECT_EQ(GetInt16(a, 0), c.newW);
    const size_t head = c.len - c.wrapped;
    EXPECT_EQ(a.substr(c.firstFileByte, head), text.substr(0, head));
    EXPECT_EQ(a.substr(4, c.wrapped), text.substr(head));
    if (c.wrapped == 0 && c.firstFileByte != 4) {
        EXPECT_EQ(a.substr(4, 10), std::string(10, ' '));  // nothing at the start of the ring
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, RingTest,
                         ::testing::Values(RingCase{4090, 5, 4095, 4094, 0},  // ends on 4098
                                           RingCase{4090, 6, 0, 4094, 0},     // ends on the last byte
                                           RingCase{4090, 10, 4, 4094, 4},    // wraps
                                           RingCase{0, 10, 10, 4, 0}));

TEST_F(ExchangeTest, DroppedTextLeavesTheFileUnchanged) {
    SetWriteOffset(1, 100);
    const std::string before = Read(1, 'A');
    SendToCaller(g, 1, "");
    g.sessions[1].state = SessionState::Idle;
    SendToCaller(g, 1, "hello");
    EXPECT_EQ(Read(1, 'A'), before);
}

TEST_F(ExchangeTest, SessionWhoseConnectionEndedStillShowsText) {
    socks.socks[1].state = SocketState::Closed;  // the server's last words
    SendToCaller(g, 1, "bye");
    EXPECT_EQ(GetInt16(Read(1, 'A'), 0), 3);
}

TEST_F(ExchangeTest, DamagedOutputFileIsStartedAfresh) {
    std::string offset4096 = Fresh();
    PutInt16(offset4096, 0, 4096);
    std::string offsetMax = Fresh();
    PutInt16(offsetMax, 0, 32767);
    const std::string damaged[] = {"", "xy", std::string(4100, '\xFF'), std::string(5000, ' '), offset4096,
                                   offsetMax};
    for (const std::string& bytes : damaged) {
        Write(1, 'A', bytes);
        SendToCaller(g, 1, "hi");
        const std::string a = Read(1, 'A');
        ASSERT_EQ(a.size(), 4100u);
        EXPECT_EQ(GetInt16(a, 0), 2);
        EXPECT_EQ(GetInt16(a, 2), 0);
        EXPECT_EQ(a.substr(4, 3), "hi ");
    }
    Remove(1, 'A');
    SendToCaller(g, 1, "hi");
    EXPECT_EQ(GetInt16(Read(1, 'A'), 0), 2);
}

TEST_F(ExchangeTest, TextLongerThanTheRingIsCut) {
    SendToCaller(g, 1, std::string(5000, 'x'));
    const std::string a = Read(1, 'A');
    ASSERT_EQ(a.size(), 4100u);
    EXPECT_EQ(GetInt16(a, 0), 4095);
    EXPECT_EQ(a.substr(4, 4095), std::string(4095, 'x'));
    EXPECT_EQ(a[4099], ' ');
}

TEST_F(ExchangeTest, DoorOffsetsAreReadThroughTheHeldFile) {
    SetWriteOffset(1, 77);
    EXPECT_EQ(ReadDoorOffsets(g, 1).writeOffset, 77);
    EXPECT_TRUE(g.sessions[1].outputFile.ok());
    SetWriteOffset(1, 12);  // the door's and the gateway's writes show at once
    EXPECT_EQ(ReadDoorOffsets(g, 1).writeOffset, 12);
    // A fresh output file lets the held one go: never a look at the old one.
    ResetOutputFile(g, 1);
    EXPECT_FALSE(g.sessions[1].outputFile.ok());
    EXPECT_EQ(ReadDoorOffsets(g, 1).writeOffset, 0);
    Remove(1, 'A');
    ResetOutputFile(g, 1);
    Remove(1, 'A');
    const OutputOffsets gone = ReadDoorOffsets(g, 1);
    EXPECT_FALSE(gone.ok);
    EXPECT_FALSE(g.sessions[1].outputFile.ok());
}

TEST_F(ExchangeTest, ReadOutputOffsets) {
    SetWriteOffset(1, 77);
    OutputOffsets o = ReadOutputOffsets(g, 1);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.writeOffset, 77);
    EXPECT_EQ(o.readOffset, 0);
    Remove(1, 'A');
    EXPECT_FALSE(ReadOutputOffsets(g, 1).ok);
}

}  // namespace
}  // namespace kx::test
