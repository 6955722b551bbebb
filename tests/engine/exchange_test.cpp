// The output ring, the command file and the exchange file names.
#include "engine/exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine_fixture.h"
#include "file_access.h"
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

// A door running under another account of the data folder's group must be
// able to write every exchange file the gateway creates.
class SharedFolderTest : public ExchangeTest {
protected:
    static constexpr gid_t kDoorGroup = 4242;
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "giving the folder a group of its own needs root";
        ExchangeTest::SetUp();
        ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(-1), kDoorGroup), 0);
        RemoveAll();
    }
    void RemoveAll() const {
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(e.path());
    }
    struct stat Stat(int node, char letter) const {
        struct stat st{};
        EXPECT_EQ(::stat(dir.File(Name(node, letter)).c_str(), &st), 0);
        return st;
    }
};

TEST_F(SharedFolderTest, ExchangeFilesTakeTheFolderGroupAndGroupReadWrite) {
    for (mode_t mask : {022, 027, 077, 002}) {
        const mode_t saved = ::umask(mask);
        InitConnections(g);  // the output and request files
        WriteTextFile(dir.File(Name(1, 'C')), "Ready");
        WriteTextFile(dir.File(Name(1, 'D')), "");
        ::umask(saved);
        const mode_t want = (0666 & ~mask) | 0660;
        for (char letter : {'A', 'B', 'C', 'D'}) {
            const struct stat st = Stat(1, letter);
            EXPECT_EQ(st.st_gid, kDoorGroup) << letter << " umask " << std::oct << mask;
            EXPECT_EQ(st.st_mode & 07777, want) << letter << " umask " << std::oct << mask;
        }
        EXPECT_TRUE(WritableForFolderGroup(dir.File(Name(1, 'A'))));
        EXPECT_TRUE(CheckOutputFileAccess(g, 1));
        RemoveAll();
    }
    EXPECT_TRUE(rep.activity.empty());
}

TEST_F(SharedFolderTest, OutputFileTheDoorCannotWriteIsReportedOnce) {
    // The gateway runs as a user outside the folder's group (and the folder
    // is not setgid): its files cannot be given the folder's group.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string text = "The door cannot write " + dir.File("IRC1.A") +
                             ": the file is not writable for the group of " + dir.path() +
                             " (see README: gateway and BBS under different accounts)";
    {
        AsOrdinaryFileUser user;
        const mode_t saved = ::umask(022);
        InitConnections(g);
        ::umask(saved);
        EXPECT_TRUE(rep.activity.empty());  // nothing said before a door is served
        socks.socks[1].state = SocketState::Connected;
        // Each opening session looks at its output file once.
        EXPECT_FALSE(CheckOutputFileAccess(g, 1));
        SendToCaller(g, 1, "hello\r\n");
        SendToCaller(g, 1, "again\r\n");
        EXPECT_FALSE(CheckOutputFileAccess(g, 2));
    }
    EXPECT_EQ(rep.activity, std::vector<std::string>{"Error: " + text});
    EXPECT_EQ(CountInLog(text), 1);
    EXPECT_EQ(Read(1, 'A').substr(4, 14), "hello\r\nagain\r\n");
}

}  // namespace
}  // namespace kx::test
