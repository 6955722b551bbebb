// Reading the host BBS's record files and the start-up configuration load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/hostbbs.h"
#include "config/sample_bbs.h"
#include "config_fixture.h"
#include "util/files.h"

namespace kx {
namespace {

class HostBbsTest : public test::ConfigTest {
protected:
    // A SYSPATHS.CFG in the temp folder whose path 1 is `mainDir`.
    void WriteSysPaths(const std::string& mainDir, const std::string& dataDir = "") {
        std::string rec;
        for (int i = 0; i < 10; ++i) PutText(rec, i * 40, 40, "");
        PutText(rec, 0, 40, mainDir);
        PutText(rec, 200, 40, dataDir);
        dir.Write("SYSPATHS.CFG", rec);
    }
    std::string Cwd() { return std::filesystem::current_path().string(); }
    test::CwdGuard cwd;
};

TEST_F(HostBbsTest, LoadsASampleInstallation) {
    SampleBbsOptions opt;
    opt.nodes = 3;
    opt.name = "Test Board";
    const auto bbs = WriteSampleInstallation(dir.File("bbs"), opt);
    ASSERT_EQ(::chdir(bbs.mainDir.c_str()), 0);  // SYSPATHS.CFG is read from here

    g.host = {};
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    EXPECT_EQ(g.host.mainDir, bbs.mainDir);
    EXPECT_EQ(g.host.dataDir, bbs.dataDir);
    EXPECT_EQ(g.host.bbsName, "Test Board");
    EXPECT_EQ(g.host.nodeCount, 3);
    EXPECT_EQ(Cwd(), bbs.mainDir);
    EXPECT_EQ(FileSize(bbs.mainDir + "/KORVEX.CFG"), 12);  // settings loaded (defaults written)
    EXPECT_TRUE(report.activity.empty());
    for (int16_t node = 0; node <= 3; ++node) {
        EXPECT_EQ(ControlUserName(ReadControlRecord(g, node)), "Sample Caller " + std::to_string(node));
    }
    // Node 4 has no record: a record beyond the end reads as zero-filled.
    EXPECT_EQ(ControlUserName(ReadControlRecord(g, 4)), "");
    EXPECT_THROW(ReadControlRecord(g, -1), std::runtime_error);

    // A second load (after the settings dialog) runs again from MainDir.
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_EQ(::chdir(bbs.mainDir.c_str()), 0);
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    EXPECT_EQ(g.host.bbsName, "Test Board");
}

TEST_F(HostBbsTest, CallerNameAtItsByteOffset) {
    // Node N: bytes N * 106 + 32 to N * 106 + 63, everything around them filled.
    std::string control(6 * 106, 'Z');
    const std::string name1 = "  Jo Smith" + std::string(22, ' ');
    const std::string name5 = "Anna Lee" + std::string(24, ' ');
    control.replace(1 * 106 + 32, 32, name1);
    control.replace(5 * 106 + 32, 32, name5);
    dir.Write("CONTROL.DAT", control);
    EXPECT_EQ(ControlUserName(ReadControlRecord(g, 1)), "Jo Smith");
    EXPECT_EQ(ControlUserName(ReadControlRecord(g, 5)), "Anna Lee");
    EXPECT_EQ(ControlUserName(ReadControlRecord(g, 0)), std::string(32, 'Z'));
    g.host.dataDir = dir.File("gone");
    EXPECT_THROW(ReadControlRecord(g, 1), std::runtime_error);
}

TEST_F(HostBbsTest, SecondLoadFindsAVanishedInstallation) {
    std::filesystem::create_directory(dir.File("main"));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    WriteSysPaths(dir.File("main"));
    std::string main(372, '\0');
    PutText(main, 0, 40, "Board");
    dir.Write("main/MAIN.CFG", main);
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    // The second run looks for SYSPATHS.CFG in MainDir, the current directory now.
    EXPECT_EQ(LoadConfiguration(g),
              "Cannot find SYSPATHS.CFG! Make sure KORVEX.EXE is in your BRAM main directory.\r\nLooked in: " +
                  dir.File("main"));
    dir.Write("main/SYSPATHS.CFG", dir.Read("SYSPATHS.CFG"));
    std::filesystem::remove(dir.File("main/MAIN.CFG"));
    EXPECT_EQ(LoadConfiguration(g), "Cannot find " + dir.File("main") +
                                        "/MAIN.CFG! Check your path settings in BramConfig.");
}

TEST_F(HostBbsTest, FatalStartUpTexts) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // The box names the folder it looked in on a line of its own.
    EXPECT_EQ(LoadConfiguration(g),
              "Cannot find SYSPATHS.CFG! Make sure KORVEX.EXE is in your BRAM main directory.\r\nLooked in: " +
                  dir.path());

    WriteSysPaths(dir.File("nowhere"));
    EXPECT_EQ(LoadConfiguration(g),
              dir.File("nowhere") + " is an invalid directory! Check your path settings in BramConfig.");

    WriteSysPaths("");
    EXPECT_EQ(LoadConfiguration(g), " is an invalid directory! Check your path settings in BramConfig.");

    std::filesystem::create_directory(dir.File("main"));
    WriteSysPaths(dir.File("main"));
    EXPECT_EQ(LoadConfiguration(g), "Cannot find " + dir.File("main") +
                                        "/MAIN.CFG! Check your path settings in BramConfig.");
    EXPECT_EQ(Cwd(), dir.File("main"));  // the directory change came first
    EXPECT_TRUE(report.activity.empty());
}

TEST_F(HostBbsTest, ShortRecordsReadZeroFilled) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    dir.Write("SYSPATHS.CFG", dir.path());  // path 1 only, no padding, no path 6
    std::string main;
    PutText(main, 0, 40, "  Short Board  ");
    dir.Write("MAIN.CFG", main.substr(0, 20));  // the name cut, no NodeCount
    g.host.nodeCount = 9;
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    EXPECT_EQ(g.host.mainDir, dir.path());
    EXPECT_EQ(g.host.dataDir, "");
    EXPECT_EQ(g.host.bbsName, "Short Board");
    EXPECT_EQ(g.host.nodeCount, 0);
}

TEST_F(HostBbsTest, NodeCountIsTakenAsStored) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    WriteSysPaths(dir.path());
    std::string main(372, '\0');
    PutInt16(main, 210, -1);
    dir.Write("MAIN.CFG", main);
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    EXPECT_EQ(g.host.nodeCount, -1);
    main[210] = static_cast<char>(0xFE);
    main[211] = static_cast<char>(0xFF);
    dir.Write("MAIN.CFG", main);
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    EXPECT_EQ(g.host.nodeCount, -2);  // bytes 210-211, little-endian
    EXPECT_TRUE(report.activity.empty());
}

// More nodes than a BBS can have: cut to 255, and said.
TEST_F(HostBbsTest, NodeCountIsBounded) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    WriteSysPaths(dir.path());
    std::string main(372, '\0');
    for (int16_t stored : {int16_t{255}, int16_t{256}, int16_t{32767}}) {
        report.activity.clear();
        PutInt16(main, 210, stored);
        dir.Write("MAIN.CFG", main);
        EXPECT_EQ(LoadConfiguration(g), std::nullopt);
        EXPECT_EQ(g.host.nodeCount, 255);
        const std::string said = "Error: MAIN.CFG gives " + std::to_string(stored) +
                                 " as the number of nodes; a BBS has at most 255 nodes: nodes 0 to 255 are served";
        EXPECT_EQ(report.activity, stored == 255 ? std::vector<std::string>{} : std::vector<std::string>{said});
    }
}

TEST_F(HostBbsTest, OtherFailuresAreReportedAndLoadingStops) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    WriteSysPaths(dir.path(), "/data");
    std::string main(372, '\0');
    PutText(main, 0, 40, "Board");
    PutInt16(main, 210, 4);
    dir.Write("MAIN.CFG", main);
    std::filesystem::create_directory(dir.File("KORVEX.CFG"));  // cannot be read as a file
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    EXPECT_EQ(report.activity, std::vector<std::string>{"Error: Error While Loading KORVEX.CFG: cannot open " +
                                                        dir.File("KORVEX.CFG") + ": Is a directory"});
    EXPECT_EQ(g.host.bbsName, "Board");  // read before the failure
    EXPECT_EQ(g.host.nodeCount, 4);
    EXPECT_FALSE(dir.Exists("KORVEX.LOG"));  // no event log entry for this failure
}

TEST_F(HostBbsTest, GarbageRecordsGiveDefinedValues) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    std::string sys = dir.path() + std::string(3, '\0') + "junk";
    sys.resize(4 * 1024 * 1024, '\xff');
    dir.Write("SYSPATHS.CFG", sys);
    std::string main(4096, '\0');
    main[3] = 'x';
    dir.Write("MAIN.CFG", main);
    EXPECT_EQ(LoadConfiguration(g), std::nullopt);
    EXPECT_EQ(g.host.mainDir, dir.path());  // a text field ends at its first zero byte
    EXPECT_EQ(g.host.dataDir, std::string(40, '\xff'));
    EXPECT_EQ(g.host.bbsName, "");
    EXPECT_EQ(g.host.nodeCount, 0);
}

}  // namespace
}  // namespace kx
