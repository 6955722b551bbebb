// The door's side of the exchange files, against real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/exchange_door.h"
#include "util/temp_dir.h"

namespace kx::door {
namespace {

// Builds an output file image: two 16-bit offsets, low byte first, WriteOffset then ReadOffset,
// and the 4096-byte text area. A negative offset is stored in two's complement, so -7 becomes F9
// FF. The area must not exceed 4096 characters, or replace would lengthen the file.
std::string Ring(int w, int r, const std::string& area) {
    std::string a(4100, ' ');
    a[0] = static_cast<char>(w & 0xFF);
    a[1] = static_cast<char>((w >> 8) & 0xFF);
    a[2] = static_cast<char>(r & 0xFF);
    a[3] = static_cast<char>((r >> 8) & 0xFF);
    a.replace(4, area.size(), area);
    return a;
}

// The unsigned casts stop a low byte above 127 from extending its sign over the high byte: 4090 is
// FA 0F and would otherwise come back as -6. The final cast keeps negative offsets negative.
int ReadOffset(const std::string& a) {
    return static_cast<int16_t>(static_cast<unsigned char>(a[2]) | (static_cast<unsigned char>(a[3]) << 8));
}

TEST(NodeFiles, TakesTheUnreadTextAndStoresReadOffset) {
    test::TempDir dir;
    std::string area(4096, ' ');
    // Three marked spots: 10 to 14, the last six bytes of the area, and its first three. Reading
    // from 4090 up to 3 therefore has to join 6 and 3 characters across the end.
    area.replace(10, 5, "hello");
    area.replace(4090, 6, "abcdef");
    area.replace(0, 3, "xyz");
    const struct {
        int w, r;
        std::string text;
        int stored;
    } cases[] = {
        {15, 10, "hello", 15},
        {3, 4090, "abcdefxyz", 3},  // wrapping
        {0, 4090, "abcdef", 0},     // ends on the last byte
        {10, 10, "", 10},           // nothing unread
        {10, -7, "", 10},           // a ReadOffset out of range is skipped to WriteOffset
        {10, 5000, "", 10},
    };
    for (const auto& c : cases) {
        dir.Write("IRC3.A", Ring(c.w, c.r, area));
        NodeFiles f(dir.path(), 3);
        EXPECT_EQ(f.TakeOutput(), c.text) << c.w << "/" << c.r;
        EXPECT_EQ(ReadOffset(dir.Read("IRC3.A")), c.stored);
        // Holds for the rejected offsets as well, because storing WriteOffset as the new
        // ReadOffset leaves the two equal.
        EXPECT_FALSE(f.OutputPending());
    }
}

TEST(NodeFiles, UnusableOutputFilesGiveNothing) {
    test::TempDir dir;
    // One object serves every step, so it also has to cope with the file changing its kind between
    // calls.
    NodeFiles f(dir.path(), 1);
    EXPECT_EQ(f.TakeOutput(), "");  // missing
    dir.Write("IRC1.A", "abc");
    EXPECT_EQ(f.TakeOutput(), "");  // short
    dir.Write("IRC1.A", Ring(5000, 0, ""));
    EXPECT_EQ(f.TakeOutput(), "");  // WriteOffset out of range
    ::unlink(dir.File("IRC1.A").c_str());
    dir.Write("elsewhere", Ring(5, 0, "hello"));
    // The link leads to a valid ring with five unread characters; following it would return
    // "hello" and move the target's ReadOffset from 0 to 5.
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("IRC1.A").c_str()), 0);
    EXPECT_EQ(f.TakeOutput(), "");  // a link is not followed
    EXPECT_EQ(ReadOffset(dir.Read("elsewhere")), 0);
    ::unlink(dir.File("IRC1.A").c_str());
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(dir.File("IRC1.A").c_str(), 0600), 0);
    EXPECT_EQ(f.TakeOutput(), "");  // a FIFO neither blocks nor counts
}

TEST(NodeFiles, FollowsAnOutputFileTheGatewayRecreated) {
    test::TempDir dir;
    dir.Write("IRC2.A", Ring(5, 0, "first"));
    NodeFiles f(dir.path(), 2);
    EXPECT_EQ(f.TakeOutput(), "first");
    ::unlink(dir.File("IRC2.A").c_str());
    // Same name, different file: a descriptor kept from the first read would still show the
    // unlinked file with its offsets equal, and "second" would never appear.
    dir.Write("IRC2.A", Ring(6, 0, "second"));
    EXPECT_EQ(f.TakeOutput(), "second");
}

TEST(NodeFiles, RequestCommandAndHangUps) {
    test::TempDir dir;
    NodeFiles f(dir.path(), 0);
    // Blanks around the host are trimmed and the nick ends at its line break; otherwise "QUIT"
    // would take the third line's successor and push the user line down.
    ASSERT_TRUE(f.WriteRequest(" irc.example.net ", "6667", "Joe\r\nQUIT", "joe bbs korvex Joe Caller"));
    EXPECT_EQ(dir.Read("IRC0.B"), "irc.example.net\r\n6667\r\nJoe\r\njoe bbs korvex Joe Caller\r\n");
    EXPECT_FALSE(f.Ready());
    // True before the gateway has answered at all, so this result alone does not tell a session
    // not yet started from one that is over.
    EXPECT_TRUE(f.SessionEnded());
    dir.Write("IRC0.C", "Ready\r\n");
    EXPECT_TRUE(f.Ready());
    EXPECT_FALSE(f.SessionEnded());

    EXPECT_FALSE(f.WriteCommand("JOIN #a"));  // no command file yet: never created by the door
    EXPECT_FALSE(dir.Exists("IRC0.D"));
    dir.Write("IRC0.D", "");
    EXPECT_TRUE(f.WriteCommand("JOIN #a\r\nPART #a"));
    EXPECT_EQ(dir.Read("IRC0.D"), "JOIN #a\r\n");  // one line only
    EXPECT_FALSE(f.WriteCommand("JOIN #b"));      // waits until the gateway took it
    // Unlike the refused JOIN just before, the hang-up does not wait for the pending command to be
    // taken.
    EXPECT_TRUE(f.HangUp(HangUpKind::Quit, "bye"));  // a QUIT replaces it
    EXPECT_EQ(dir.Read("IRC0.D"), "QUIT :bye\r\n");

    EXPECT_TRUE(f.HangUp(HangUpKind::DeleteReady));
    EXPECT_FALSE(dir.Exists("IRC0.C"));
    EXPECT_TRUE(f.HangUp(HangUpKind::EmptyRequest));
    // The request file is emptied but stays in place, while the ready file above is deleted.
    EXPECT_EQ(dir.Read("IRC0.B"), "");
    EXPECT_TRUE(f.NoSession());
}

TEST(NodeFiles, NeverWritesThroughALink) {
    test::TempDir dir;
    // The target has content, so truncating, overwriting or appending through either link would
    // show.
    dir.Write("target", "keep");
    ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("IRC4.B").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("IRC4.D").c_str()), 0);
    NodeFiles f(dir.path(), 4);
    EXPECT_FALSE(f.WriteRequest("h", "1", "n", "u h s r"));
    EXPECT_FALSE(f.WriteCommand("JOIN #x", true));
    EXPECT_EQ(dir.Read("target"), "keep");
}

}  // namespace
}  // namespace kx::door
