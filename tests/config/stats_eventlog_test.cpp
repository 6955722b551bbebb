// The statistics file and the event log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/eventlog.h"
#include "config/stats.h"
#include "config_fixture.h"
#include "fakes.h"
#include "util/files.h"

namespace kx {
namespace {

std::string Int32(int32_t v) {
    std::string rec;
    PutInt32(rec, 0, v);
    return rec;
}

class StatsTest : public test::ConfigTest {};

TEST_F(StatsTest, SavedOnlyWhenSwitchedOn) {
    dir.Write("KORVSTAT.DAT", Int32(41));
    g.settings.vSaveStats = 1;
    LoadStatistics(g);
    EXPECT_EQ(g.totalConnections, 41);
    ++g.totalConnections;
    ++g.activeConnections;
    RefreshStatistics(g);
    EXPECT_EQ(dir.Read("KORVSTAT.DAT"), Int32(42));
    EXPECT_EQ(report.statisticsCalls, 1);

    g.settings.vSaveStats = 0;
    g.totalConnections = 0;
    dir.Write("KORVSTAT.DAT", Int32(41));
    LoadStatistics(g);
    EXPECT_EQ(g.totalConnections, 0);
    RefreshStatistics(g);  // only 1 saves on refresh
    EXPECT_TRUE(dir.Exists("KORVSTAT.DAT"));
    SaveStatistics(g);
    EXPECT_FALSE(dir.Exists("KORVSTAT.DAT"));
    SaveStatistics(g);  // nothing to delete
    EXPECT_FALSE(dir.Exists("KORVSTAT.DAT"));

    g.settings.vSaveStats = 2;  // counts as on, but a refresh does not save
    g.totalConnections = 5;
    RefreshStatistics(g);
    EXPECT_FALSE(dir.Exists("KORVSTAT.DAT"));
    SaveStatistics(g);
    EXPECT_EQ(dir.Read("KORVSTAT.DAT"), Int32(5));
}

TEST_F(StatsTest, OddFiles) {
    g.settings.vSaveStats = 1;
    dir.Write("KORVSTAT.DAT", std::string("\x07\x01", 2));  // short: zero-filled
    LoadStatistics(g);
    EXPECT_EQ(g.totalConnections, 0x107);
    dir.Write("KORVSTAT.DAT", Int32(-3) + "trailing");
    LoadStatistics(g);
    EXPECT_EQ(g.totalConnections, -3);
    g.totalConnections = 9;
    SaveStatistics(g);  // the 4 bytes at offset 0 only
    EXPECT_EQ(dir.Read("KORVSTAT.DAT"), Int32(9) + "trailing");
    std::filesystem::remove(dir.File("KORVSTAT.DAT"));
    g.totalConnections = 7;
    LoadStatistics(g);  // no file: the counter stays
    EXPECT_EQ(g.totalConnections, 7);
    EXPECT_THROW(ReadStatsFile(g), std::runtime_error);
    g.host.mainDir = dir.File("gone");
    EXPECT_THROW(SaveStatistics(g), std::runtime_error);
}

class EventLogTest : public test::ConfigTest {
protected:
    const std::string header = EventLogHeader();
};

TEST_F(EventLogTest, FirstEventWritesTheHeader) {
    WriteEventLog(g, "--- KORVEX v1.1.060402 Loaded");
    const std::string rule(79, '-');
    EXPECT_EQ(dir.Read("KORVEX.LOG"), "KORVEX Event Log\r\n" + rule + "\r\n" +
                                          "Date           Time      Description\r\n" + rule +
                                          "\r\n" + "Sun 2006-04-02 16:03:29  --- KORVEX v1.1.060402 Loaded\r\n");
    clock.Advance(86400 + 3600);
    WriteEventLog(g, "  [0] indented");
    EXPECT_EQ(dir.Read("KORVEX.LOG").substr(header.size() + 56),
              "Mon 2006-04-03 17:03:29    [0] indented\r\n");
    EXPECT_EQ(FormatClockTime(clock.now), "17:03:29");
    EXPECT_EQ(FormatClockDate(clock.now), "04/03/2006");
}

TEST_F(EventLogTest, RotatesAboveTheLimit) {
    g.settings.vMaxLogSize = 1024;
    const std::string before = header + std::string(1025 - header.size() - 2, 'x') + "\r\n";
    ASSERT_EQ(before.size(), 1025u);
    dir.Write("KORVEX.OLD", "older generation");
    dir.Write("KORVEX.LOG", before);
    WriteEventLog(g, "next");
    EXPECT_EQ(dir.Read("KORVEX.OLD"), before);
    EXPECT_EQ(dir.Read("KORVEX.LOG"), header + "Sun 2006-04-02 16:03:29  next\r\n");

    const std::string exact = header + std::string(1024 - header.size(), 'y');
    dir.Write("KORVEX.LOG", exact);
    WriteEventLog(g, "kept");
    EXPECT_EQ(dir.Read("KORVEX.LOG"), exact + "Sun 2006-04-02 16:03:29  kept\r\n");
    EXPECT_EQ(dir.Read("KORVEX.OLD"), before);

    g.settings.vMaxLogSize = 0;
    const std::string big(3 * 1024 * 1024, 'z');
    dir.Write("KORVEX.LOG", big);
    WriteEventLog(g, "never rotated");
    EXPECT_EQ(FileSize(dir.File("KORVEX.LOG")), static_cast<int64_t>(big.size()) + 40);
}

TEST_F(EventLogTest, FailuresReachTheCaller) {
    g.host.mainDir = dir.File("gone");
    EXPECT_THROW(WriteEventLog(g, "x"), std::runtime_error);
    // The copy comes before the delete: a failing copy leaves the log whole.
    g.host.mainDir = dir.path();
    g.settings.vMaxLogSize = 1024;
    const std::string full(2000, 'q');
    dir.Write("KORVEX.LOG", full);
    // (A folder under KORVEX.OLD is set aside, never over an earlier one set
    // aside; with every name for it taken, that is a failure.)
    std::filesystem::create_directory(dir.File("KORVEX.OLD"));
    std::filesystem::create_directory(dir.File("KORVEX.OLD.FOREIGN"));
    for (int k = 2; k <= 100; ++k) std::filesystem::create_directory(dir.File("KORVEX.OLD.FOREIGN." + std::to_string(k)));
    EXPECT_THROW(WriteEventLog(g, "x"), std::runtime_error);
    EXPECT_EQ(dir.Read("KORVEX.LOG"), full);
    // A pipe in place of the log: set aside without being opened, never blocking.
    std::filesystem::remove(dir.File("KORVEX.LOG"));
    ASSERT_EQ(::mkfifo(dir.File("KORVEX.LOG").c_str(), 0666), 0);
    EXPECT_NO_THROW(WriteEventLog(g, "x"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.File("KORVEX.LOG.FOREIGN")));
    EXPECT_NE(dir.Read("KORVEX.LOG").find(dir.File("KORVEX.LOG") + " is a FIFO"), std::string::npos);
}

// A log or old log the door's account planted (0666, its own) never gets
// what the gateway writes: it is set aside, said in the log and the
// activity window, and a log of the gateway's own is started. Control
// characters in the text are written escaped.
TEST_F(EventLogTest, ForeignLogsAreSetAsideAndControlsEscaped) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    test::RecordingReporter rep;
    g.report = &rep;
    g.settings.vMaxLogSize = 1024;
    WriteEventLog(g, std::string(2000, 'q'));
    for (const char* name : {"KORVEX.OLD", "KORVEX.LOG.x"}) {
        dir.Write(name, "planted\r\n");
        ASSERT_EQ(::chmod(dir.File(name).c_str(), 0666), 0);
        ASSERT_EQ(::chown(dir.File(name).c_str(), 65534, 65534), 0);
    }
    WriteEventLog(g, "JOIN #a \x1B]0;PWNED\x07\x1B[2J");  // rotates into KORVEX.OLD
    EXPECT_EQ(dir.Read("KORVEX.OLD.FOREIGN"), "planted\r\n");
    struct stat st{};
    ASSERT_EQ(::stat(dir.File("KORVEX.OLD").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(dir.Read("KORVEX.OLD").find(std::string(2000, 'q')), std::string::npos);
    const std::string aside = dir.File("KORVEX.OLD") + " belongs to another account (owner 65534, mode 0666): set aside as " +
                              dir.File("KORVEX.OLD.FOREIGN");
    EXPECT_NE(dir.Read("KORVEX.LOG").find(aside), std::string::npos);
    EXPECT_EQ(rep.activity, std::vector<std::string>{"Error: " + aside + ", a new one started"});
    EXPECT_NE(dir.Read("KORVEX.LOG").find("JOIN #a \\x1B]0;PWNED\\x07\\x1B[2J"), std::string::npos);
    EXPECT_EQ(dir.Read("KORVEX.LOG").find('\x1B'), std::string::npos);

    // The log itself, planted: set aside before anything is written to it
    // (beside the first one set aside, not over it).
    dir.Write("KORVEX.LOG.FOREIGN", "earlier\r\n");
    std::filesystem::rename(dir.File("KORVEX.LOG.x"), dir.File("KORVEX.LOG"));
    WriteEventLog(g, "next");
    EXPECT_EQ(dir.Read("KORVEX.LOG.FOREIGN"), "earlier\r\n");
    EXPECT_EQ(dir.Read("KORVEX.LOG.FOREIGN.2"), "planted\r\n");
    EXPECT_EQ(dir.Read("KORVEX.LOG").rfind(EventLogHeader(), 0), 0u);
}

TEST_F(EventLogTest, HeaderLayout) {
    EXPECT_EQ(header.find("Time"), header.find("Date") + 15);
    const size_t line3 = header.find("Date");
    EXPECT_EQ(header.find("Time") - line3 + 1, 16u);
    EXPECT_EQ(header.find("Description") - line3 + 1, 26u);
    EXPECT_EQ(header.size(), 18u + 81u + 38u + 81u);
    EXPECT_EQ(FormatLogTime(0), "Thu 1970-01-01 00:00:00");
}

}  // namespace
}  // namespace kx
