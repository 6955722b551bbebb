// The data folder watch: which node's exchange files changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event_loop.h"
#include "platform/folder_watch.h"
#include "util/temp_dir.h"

namespace kx {
namespace {

using test::App;
using test::WaitUntil;

using Change = std::pair<int, char>;

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        watch.onChange = [this](int node, char letter) { changes.emplace_back(node, letter); };
        watch.onUnknown = [this] { ++unknown; };
        ASSERT_TRUE(watch.Start(dir.path(), 255)) << watch.Error();
    }
    // Lets the event loop run until `want` was reported (or 10 s passed),
    // then a little longer, so that reports that should not come would.
    bool Saw(const Change& want) {
        const bool ok = WaitUntil([&] { return Has(want); });
        WaitUntil([] { return false; }, 100);
        return ok;
    }
    bool Has(const Change& c) const {
        for (const auto& x : changes) {
            if (x == c) return true;
        }
        return false;
    }
    test::TempDir dir;
    ExchangeFolderWatch watch;
    std::vector<Change> changes;
    int unknown = 0;
};

TEST(FolderWatchNames, OnlyTheExchangeFilesOfNodesInRange) {
    struct Case {
        const char* name;
        bool ok;
        int node;
        char letter;
    };
    const Case cases[] = {
        {"IRC1.A", true, 1, 'A'},     {"IRC255.D", true, 255, 'D'}, {"IRC17.B", true, 17, 'B'},
        {"IRC256.A", false, 0, 0},    {"IRC0.A", true, 0, 'A'},     {"IRC03.A", false, 0, 0},
        {"IRC00.A", false, 0, 0},
        {"IRC3.E", false, 0, 0},      {"irc3.a", false, 0, 0},      {"IRC3.a", false, 0, 0},
        {"IRC3.AA", false, 0, 0},     {"IRC3.", false, 0, 0},       {"IRC.A", false, 0, 0},
        {"IRC3A", false, 0, 0},       {"XIRC3.A", false, 0, 0},     {"IRC99999999999.A", false, 0, 0},
        {"IRC3.A.tmp", false, 0, 0},  {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        int node = 0;
        char letter = 0;
        EXPECT_EQ(ExchangeFolderWatch::ParseName(c.name, 255, &node, &letter), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(node, c.node) << c.name;
            EXPECT_EQ(letter, c.letter) << c.name;
        }
    }
}

TEST_F(FolderWatchTest, ReportsWhatTheDoorDoesToItsFiles) {
    dir.Write("IRC3.D", "PRIVMSG #bbs :hello\r\n");  // a command written and closed
    EXPECT_TRUE(Saw({3, 'D'}));

    dir.Write("IRC12.C", "Ready\r\n");
    ASSERT_TRUE(Saw({12, 'C'}));
    changes.clear();
    ASSERT_EQ(::unlink(dir.File("IRC12.C").c_str()), 0);  // the door hangs up
    EXPECT_TRUE(Saw({12, 'C'}));

    dir.Write("req.tmp", "irc.example.net\r\n6667\r\n");
    changes.clear();
    ASSERT_EQ(::rename(dir.File("req.tmp").c_str(), dir.File("IRC7.B").c_str()), 0);  // written aside, renamed
    EXPECT_TRUE(Saw({7, 'B'}));

    changes.clear();
    ASSERT_EQ(::chmod(dir.File("IRC7.B").c_str(), 0600), 0);
    EXPECT_TRUE(Saw({7, 'B'}));

    changes.clear();
    ASSERT_EQ(::symlink("/etc/passwd", dir.File("IRC9.A").c_str()), 0);  // reported: the reader checks it
    EXPECT_TRUE(Saw({9, 'A'}));

    // Other names, and nodes beyond the last, are not reported.
    changes.clear();
    dir.Write("IRC300.A", "x");
    dir.Write("KORVEX.LOG", "x");
    dir.Write("IRC3.X", "x");
    dir.Write("IRC4.A", "x");  // the marker that the others went by
    EXPECT_TRUE(Saw({4, 'A'}));
    EXPECT_EQ(changes, std::vector<Change>{Change(4, 'A')});
    EXPECT_EQ(unknown, 0);
}

TEST_F(FolderWatchTest, ManyChangesInOneGoAreReportedOncePerFile) {
    // The gateway does not run meanwhile: everything arrives as one batch.
    for (int i = 0; i < 200; ++i) {
        dir.Write("IRC5.A", std::to_string(i));
        dir.Write("IRC6.D", std::to_string(i));
    }
    ASSERT_TRUE(Saw({6, 'D'}));
    EXPECT_TRUE(Has({5, 'A'}));
    EXPECT_LE(changes.size(), 4u);  // once each, twice at most if the loop woke in between
}

TEST_F(FolderWatchTest, WritesToAFileHeldOpenOnlyWhenAskedFor) {
    const int fd = ::open(dir.File("IRC2.A").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Saw({2, 'A'}));  // created
    changes.clear();
    ASSERT_EQ(::pwrite(fd, "\x10\x00", 2, 2), 2);  // a ReadOffset, the file kept open
    dir.Write("IRC1.B", "x");
    ASSERT_TRUE(Saw({1, 'B'}));
    EXPECT_FALSE(Has({2, 'A'}));

    ASSERT_TRUE(watch.Start(dir.path(), 255, true));
    changes.clear();
    ASSERT_EQ(::pwrite(fd, "\x20\x00", 2, 2), 2);
    EXPECT_TRUE(Saw({2, 'A'}));
    ::close(fd);
}

TEST_F(FolderWatchTest, LostEventsAndAnEndedWatchAskForAFullLook) {
    // More events than the kernel queues: alternating names do not merge.
    int limit = 16384;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1) limit = 16384;
        std::fclose(f);
    }
    if (limit > 200000) GTEST_SKIP() << "the event queue holds " << limit << " events";
    for (int i = 0; i <= limit / 2 + 10; ++i) {
        for (const char* name : {"IRC1.D", "IRC2.D"}) {
            const int fd = ::open(dir.File(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return unknown > 0; }));
    EXPECT_TRUE(watch.Active());  // the watch itself goes on
    changes.clear();
    dir.Write("IRC8.C", "Ready\r\n");
    EXPECT_TRUE(Saw({8, 'C'}));

    // The folder goes away: the watch ends and says so.
    const int before = unknown;
    std::filesystem::remove_all(dir.path());
    EXPECT_TRUE(WaitUntil([&] { return unknown > before; }));
    EXPECT_FALSE(watch.Active());
    std::filesystem::create_directory(dir.path());  // for the temporary folder's own clean-up
}

TEST(FolderWatchStart, AFolderThatCannotBeWatchedIsAnError) {
    App();
    test::TempDir dir;
    dir.Write("file", "x");
    ExchangeFolderWatch watch;
    EXPECT_FALSE(watch.Start(dir.File("file"), 255));  // not a folder
    EXPECT_FALSE(watch.Error().empty());
    EXPECT_FALSE(watch.Start(dir.File("missing"), 255));
    EXPECT_FALSE(watch.Active());
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.File("link").c_str()), 0);
    EXPECT_FALSE(watch.Start(dir.File("link"), 255));  // a link in place of the folder
    EXPECT_TRUE(watch.Start(dir.path(), 255));
}

}  // namespace
}  // namespace kx
