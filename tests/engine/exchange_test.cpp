// The output ring, the command file and the exchange file names.
#include "engine/door_writer.h"
#include "engine/exchange.h"
#include "engine/startup.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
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
        g.sessions[1].phase = Phase::Open;
        g.sessions[1].phase = Phase::Open;
        socks.socks[1].state = SocketState::Connected;
    }
    // The door has read everything up to `w`.
    void SetWriteOffset(int node, int16_t w) {
        std::string a = Read(node, 'A');
        PutInt16(a, 0, w);
        PutInt16(a, 2, w);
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

// The door writer writes only into what the door has read: from WriteOffset
// up to the byte before ReadOffset; the rest waits, in order.
struct WriterCase {
    int16_t w, r;
    size_t len;
    size_t written;  // bytes in the ring afterwards
    const char* what;
};

class DoorWriterTest : public ExchangeTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(DoorWriterTest, WritesOnlyWhatTheDoorHasRead) {
    const WriterCase c = GetParam();
    std::string a = Read(1, 'A');
    PutInt16(a, 0, c.w);
    PutInt16(a, 2, c.r);
    Write(1, 'A', a);
    std::string text;
    for (size_t i = 0; i < c.len; ++i) text += static_cast<char>('a' + i % 26);
    SendToCaller(g, 1, text);
    const std::string after = Read(1, 'A');
    ASSERT_EQ(after.size(), 4100u) << c.what;
    EXPECT_EQ(GetInt16(after, 0), (c.w + c.written) % 4096) << c.what;
    EXPECT_EQ(GetInt16(after, 2), c.r) << c.what;
    EXPECT_EQ(g.sessions[1].door.pending, text.substr(c.written)) << c.what;
    // Nothing between ReadOffset and the old WriteOffset (the door's unread
    // text) was touched.
    for (int k = c.r; k != c.w; k = (k + 1) % 4096) ASSERT_EQ(after[4 + k], a[4 + k]) << c.what << " at " << k;
    for (size_t i = 0; i < c.written; ++i) ASSERT_EQ(after[4 + (c.w + i) % 4096], text[i]) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DoorWriterTest,
    ::testing::Values(WriterCase{0, 0, 10, 10, "caught up"}, WriterCase{100, 100, 4095, 4095, "a full ring"},
                      WriterCase{100, 100, 5000, 4095, "more than the ring"},
                      WriterCase{1000, 0, 100, 100, "behind, room enough"},
                      WriterCase{4000, 10, 200, 105, "behind, room to the byte before ReadOffset, wrapping"},
                      WriterCase{9, 10, 50, 0, "a full ring: nothing written"},
                      WriterCase{4095, 0, 1, 0, "a full ring at the end"},
                      WriterCase{50, 4000, 100, 100, "ReadOffset ahead, room enough"},
                      WriterCase{50, 120, 100, 69, "ReadOffset ahead, little room"},
                      WriterCase{0, -1, 10, 0, "ReadOffset outside the ring: no room is trusted"},
                      WriterCase{0, 4096, 10, 0, "ReadOffset past the ring"}));

// A text waiting in the writer keeps its place: later texts go behind it,
// and what the door makes room for goes in as the door reads.
TEST_F(ExchangeTest, WaitingTextKeepsItsOrder) {
    std::string a = Read(1, 'A');
    PutInt16(a, 0, 4000);
    PutInt16(a, 2, 0);
    Write(1, 'A', a);
    SendToCaller(g, 1, std::string(200, 'x'));  // 95 bytes fit
    SendToCaller(g, 1, "echo\r\n");             // behind the rest
    EXPECT_EQ(g.sessions[1].door.pending, std::string(105, 'x') + "echo\r\n");
    OutputOffsets o = LookAtRing(g, 1);
    o.readOffset = 4000;  // the door has read up to where the writer began
    EXPECT_TRUE(FlushDoorWriter(g, 1, o));
    const std::string after = Read(1, 'A');
    EXPECT_EQ(GetInt16(after, 0), (4095 + 105 + 6) % 4096);
    EXPECT_EQ(after[4099], 'x');
    EXPECT_EQ(after.substr(4, 104 + 6), std::string(104, 'x') + "echo\r\n");
}

TEST(DoorPiece, CutsAtALineEndOrBeforeAColourCode) {
    EXPECT_EQ(DoorPieceLength("abc", 10), 3u);
    EXPECT_EQ(DoorPieceLength("ab\r\ncd\r\nef", 8), 8u);
    EXPECT_EQ(DoorPieceLength("ab\r\ncdef", 6), 4u);
    EXPECT_EQ(DoorPieceLength("abcd\x03" "1x", 5), 4u);
    EXPECT_EQ(DoorPieceLength("abc", 0), 0u);
}

TEST_F(ExchangeTest, DroppedTextLeavesTheFileUnchanged) {
    SetWriteOffset(1, 100);
    const std::string before = Read(1, 'A');
    SendToCaller(g, 1, "");
    g.sessions[1].phase = Phase::Idle;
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

// While the folder's watch sees every change, the held output file is
// checked after a change of its name the watch reports and at each whole
// look of the polls, not at every look.
TEST_F(ExchangeTest, WatchedOutputFileIsCheckedWhenItsNameChanges) {
    SetFolderWatched(g, true);
    SendToCaller(g, 1, "one ");
    const auto doorReplacesItsFile = [&] {
        Remove(1, 'A');
        std::string fresh(4100, ' ');
        PutInt16(fresh, 0, 0);
        PutInt16(fresh, 2, 0);
        Write(1, 'A', fresh);
    };
    doorReplacesItsFile();
    SendToCaller(g, 1, "unseen ");  // into the file let go of, until the watch tells
    EXPECT_EQ(Read(1, 'A').substr(4, 5), "     ");
    NodeFilesChanged(g, 1, 'A');
    SendToCaller(g, 1, "two ");
    EXPECT_EQ(Read(1, 'A').substr(4, 4), "two ");

    doorReplacesItsFile();
    SessionPoll(g);  // a whole look
    SendToCaller(g, 1, "three ");
    EXPECT_EQ(Read(1, 'A').substr(4, 6), "three ");

    // Doors wait on their output file with inotify: each text is a change
    // it reports, though the text itself goes in through the mapping.
    const int notes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notes, 0);
    ASSERT_GE(::inotify_add_watch(notes, dir.File(Name(1, 'A')).c_str(), IN_MODIFY), 0);
    SendToCaller(g, 1, "seen ");
    char events[256];
    EXPECT_GT(::read(notes, events, sizeof events), 0);
    ::close(notes);

    // Across the end of the mapped page and around the ring.
    SetWriteOffset(1, 4090);  // the door has read up to there
    SendToCaller(g, 1, "abcdefgh");
    const std::string around = Read(1, 'A');
    EXPECT_EQ(around.substr(4094), "abcdef");
    EXPECT_EQ(around.substr(4, 2), "gh");
    EXPECT_EQ(GetInt16(around, 0), 2);

    // Cut short under the mapping by a truncate the watch does not report:
    // no crash; the ring is started afresh at once when its header is gone,
    // else at the next whole look.
    for (const off_t cut : {off_t{0}, off_t{10}}) {
        SendToCaller(g, 1, "in ");
        ASSERT_EQ(::truncate(dir.File(Name(1, 'A')).c_str(), cut), 0);
        SendToCaller(g, 1, "five ");
        if (cut > 0) {
            for (uint32_t i = 0; i < kFullLookEvery; ++i) SessionPoll(g);
            SendToCaller(g, 1, "five ");
        }
        EXPECT_EQ(Read(1, 'A').size(), 4100u) << cut;
        EXPECT_EQ(Read(1, 'A').substr(4, 5), "five ") << cut;
    }

    // Without the watch every look checks the file.
    SetFolderWatched(g, false);
    doorReplacesItsFile();
    SendToCaller(g, 1, "four ");
    EXPECT_EQ(Read(1, 'A').substr(4, 5), "four ");
}

TEST_F(ExchangeTest, TextLongerThanTheRingWaitsForTheDoor) {
    SendToCaller(g, 1, std::string(5000, 'x'));
    const std::string a = Read(1, 'A');
    ASSERT_EQ(a.size(), 4100u);
    EXPECT_EQ(GetInt16(a, 0), 4095);
    EXPECT_EQ(a.substr(4, 4095), std::string(4095, 'x'));
    EXPECT_EQ(a[4099], ' ');
    EXPECT_EQ(g.sessions[1].door.pending, std::string(905, 'x'));  // kept for the door's next read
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
