// KORVEX.CFG, KORVEX.DAT and the start-up placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/settings.h"
#include "config_fixture.h"
#include "util/files.h"

namespace kx {
namespace {

std::string Cfg(int16_t tray, int16_t pos, int32_t log, int16_t stats, int16_t close) {
    GatewaySettings s;
    s.vMinToTray = tray;
    s.vSaveWindowPos = pos;
    s.vMaxLogSize = log;
    s.vSaveStats = stats;
    s.vCloseToTaskbar = close;
    return SettingsRecord(s);
}

// Top and left are 32-bit values at offsets 0 and 4, and the two flags are 16-bit values at 8 and
// 10. Building the bytes here without the saving code means a changed layout makes the comparisons
// fail.
std::string Dat(int32_t top, int32_t left, int16_t minimized, int16_t shrunk) {
    std::string rec;
    PutInt32(rec, 0, top);
    PutInt32(rec, 4, left);
    PutInt16(rec, 8, minimized);
    PutInt16(rec, 10, shrunk);
    return rec;
}

class SettingsTest : public test::ConfigTest {
protected:
    SettingsTest() {
        // Values a previous load could have left.
        g.settings = {7, 7, 7, 7, 7};
    }
    // Screen width and height, then window width and height. The expected positions below follow
    // from these numbers together with a wide width of 9945 and a narrow width of 6825.
    ScreenGeometry geo{19200, 14400, kWideWidth, 6000};
};

TEST_F(SettingsTest, LoadDefaultsRepairAndLimits) {
    // Each field differs from its default (1, 0, 1048576, 0, 0), so a value that was read can be
    // told from one that was filled in. Cut to six bytes, the record ends in the middle of the
    // 4-byte log size, which then counts as missing; cut to eleven, it loses half of the last
    // field.
    const std::string full = Cfg(0, 1, 500, 1, 1);
    // Memory and disk are expected separately because limits apply in memory alone: a stored log
    // size of 500 is used as 1024 and -1 as 1048576, while the file keeps 500 and -1. Missing
    // fields, in contrast, are also written to the file.
    struct Case {
        const char* what;
        bool exists;
        std::string file;
        GatewaySettings want;  // in memory
        std::string after;     // on disk
    } cases[] = {
        {"missing", false, "", {1, 0, 1048576, 0, 0}, Cfg(1, 0, 1048576, 0, 0)},
        {"empty", true, "", {1, 0, 1048576, 0, 0}, Cfg(1, 0, 1048576, 0, 0)},
        {"six bytes", true, full.substr(0, 6), {0, 1, 1048576, 0, 0}, Cfg(0, 1, 1048576, 0, 0)},
        {"eleven bytes", true, full.substr(0, 11), {0, 1, 1024, 1, 0}, Cfg(0, 1, 500, 1, 0)},
        {"complete, 500", true, full, {0, 1, 1024, 1, 1}, full},
        {"log -1", true, Cfg(1, 0, -1, 0, 0), {1, 0, 1048576, 0, 0}, Cfg(1, 0, -1, 0, 0)},
        {"log 0", true, Cfg(1, 0, 0, 0, 0), {1, 0, 0, 0, 0}, Cfg(1, 0, 0, 0, 0)},
        {"log 1024", true, Cfg(1, 0, 1024, 0, 0), {1, 0, 1024, 0, 0}, Cfg(1, 0, 1024, 0, 0)},
        {"log 1", true, Cfg(1, 0, 1, 0, 0), {1, 0, 1024, 0, 0}, Cfg(1, 0, 1, 0, 0)},
        {"longer file", true, full + "tail", {0, 1, 1024, 1, 1}, full + "tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.File("KORVEX.CFG"));
        if (c.exists) dir.Write("KORVEX.CFG", c.file);
        // Reset for each case, so that a field the load fails to set shows up as 7 and not as the
        // previous case's value.
        g.settings = {7, 7, 7, 7, 7};
        LoadSettings(g);
        EXPECT_EQ(g.settings.vMinToTray, c.want.vMinToTray);
        EXPECT_EQ(g.settings.vSaveWindowPos, c.want.vSaveWindowPos);
        EXPECT_EQ(g.settings.vMaxLogSize, c.want.vMaxLogSize);
        EXPECT_EQ(g.settings.vSaveStats, c.want.vSaveStats);
        EXPECT_EQ(g.settings.vCloseToTaskbar, c.want.vCloseToTaskbar);
        EXPECT_EQ(dir.Read("KORVEX.CFG"), c.after);
    }
    EXPECT_TRUE(report.activity.empty());
}

TEST_F(SettingsTest, SaveDoesNotTruncateAndReportsFailure) {
    // The record covers the first 12 of these 20 bytes, so 8 must remain after the save.
    dir.Write("KORVEX.CFG", std::string(20, 'x'));
    g.settings = {1, 1, 2048, 0, 1};
    SaveSettings(g);
    EXPECT_EQ(dir.Read("KORVEX.CFG"), Cfg(1, 1, 2048, 0, 1) + "xxxxxxxx");

    std::filesystem::remove(dir.File("KORVEX.CFG"));
    // A folder under the file's name makes the open fail, whatever account runs the test. The save
    // must return normally and report the failure in both the activity window and the event log.
    std::filesystem::create_directory(dir.File("KORVEX.CFG"));
    SaveSettings(g);
    // The text, then what failed on which path and why.
    const std::string failure = "Error While Saving KORVEX.CFG: cannot open " + dir.File("KORVEX.CFG") +
                                ": Is a directory";
    EXPECT_EQ(report.activity, std::vector<std::string>{"Error: " + failure});
    EXPECT_NE(dir.Read("KORVEX.LOG").find("  " + failure + "\r\n"), std::string::npos);
}

TEST_F(SettingsTest, PlacementOffKeepsNoFileAndCentres) {
    g.settings.vSaveWindowPos = 0;
    dir.Write("KORVEX.DAT", Dat(1, 2, 1, 1));
    EXPECT_EQ(LoadWindowPlacement(g, geo), kWideWidth);
    EXPECT_FALSE(dir.Exists("KORVEX.DAT"));
    EXPECT_EQ(g.placement.windowTop, 4200);   // (14400 - 6000) / 2
    EXPECT_EQ(g.placement.windowLeft, 4627);  // (19200 - 9945) / 2, truncated
    EXPECT_EQ(g.placement.windowMinimized, 0);
    EXPECT_EQ(g.placement.windowShrunk, 0);
    // Centred for the wide form that now applies, also while the window is narrow.
    ScreenGeometry narrowNow = geo;
    // Centring with the current narrow width would give (19200 - 6825) / 2 = 6187, so 4627 shows
    // that the wide width was used.
    narrowNow.windowWidth = kNarrowWidth;
    EXPECT_EQ(LoadWindowPlacement(g, narrowNow), kWideWidth);
    EXPECT_EQ(g.placement.windowLeft, 4627);

    // Written again because the load above deleted it; a save with the setting off must delete it
    // too.
    dir.Write("KORVEX.DAT", Dat(1, 2, 1, 1));
    SaveWindowPlacement(g, geo);
    EXPECT_FALSE(dir.Exists("KORVEX.DAT"));
    EXPECT_TRUE(report.activity.empty());
}

TEST_F(SettingsTest, PlacementCreatedCentredWhenMissing) {
    g.settings.vSaveWindowPos = 1;
    EXPECT_EQ(LoadWindowPlacement(g, geo), kWideWidth);
    EXPECT_EQ(dir.Read("KORVEX.DAT"), Dat(4200, 4627, 0, 0));
    ScreenGeometry odd{19201, 14401, kWideWidth, 6000};
    // The load before this one created the file. Without the removal its saved position would be
    // used and the new geometry would not be centred.
    std::filesystem::remove(dir.File("KORVEX.DAT"));
    LoadWindowPlacement(g, odd);
    EXPECT_EQ(g.placement.windowTop, 4200);
    EXPECT_EQ(g.placement.windowLeft, 4628);
    ScreenGeometry tiny{3000, 3000, kWideWidth, 6000};  // window larger than the screen
    std::filesystem::remove(dir.File("KORVEX.DAT"));
    LoadWindowPlacement(g, tiny);
    EXPECT_EQ(g.placement.windowTop, -1500);
    EXPECT_EQ(g.placement.windowLeft, -3472);  // -6945 / 2 toward zero
}

TEST_F(SettingsTest, SavedPositionUnlessEntirelyOffScreen) {
    g.settings.vSaveWindowPos = 1;
    // A position is dropped only when it lies past an edge: top above 14400 or below -6000, left
    // above 19200 or below minus the window width. That width follows the shrunk flag in the file,
    // so -6825 is the last left kept for a narrow window, and -6826 is centred at 6187.
    struct Case {
        int32_t top, left;
        int16_t shrunk;
        int32_t wantTop, wantLeft, wantWidth;
    } cases[] = {
        {100, 200, 0, 100, 200, kWideWidth},
        {100, 200, 1, 100, 200, kNarrowWidth},
        {14400, 19200, 0, 14400, 19200, kWideWidth},   // on the edge: stays
        {-6000, -9945, 0, -6000, -9945, kWideWidth},   // on the edge: stays
        {14401, 200, 0, 4200, 4627, kWideWidth},       // below the screen
        {100, 19201, 0, 4200, 4627, kWideWidth},       // right of the screen
        {100, 19201, 1, 4200, 6187, kNarrowWidth},     // centred with the narrow width
        {-6001, 200, 0, 4200, 4627, kWideWidth},
        {100, -9946, 0, 4200, 4627, kWideWidth},
        {100, -6826, 1, 4200, 6187, kNarrowWidth},
        {100, -6825, 1, 100, -6825, kNarrowWidth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + "," + std::to_string(c.left));
        dir.Write("KORVEX.DAT", Dat(c.top, c.left, 1, c.shrunk));
        EXPECT_EQ(LoadWindowPlacement(g, geo), c.wantWidth);
        EXPECT_EQ(g.placement.windowTop, c.wantTop);
        EXPECT_EQ(g.placement.windowLeft, c.wantLeft);
        // Centring replaces the coordinates alone; both flags keep their values from the file.
        EXPECT_EQ(g.placement.windowMinimized, 1);
        EXPECT_EQ(g.placement.windowShrunk, c.shrunk);
    }
    // A short file reads as zero-filled.
    dir.Write("KORVEX.DAT", Dat(300, 400, 0, 0).substr(0, 6));
    LoadWindowPlacement(g, geo);
    EXPECT_EQ(g.placement.windowTop, 300);
    EXPECT_EQ(g.placement.windowLeft, 400 & 0xFFFF);
    EXPECT_TRUE(report.activity.empty());
}

TEST_F(SettingsTest, SaveTakesTheSampledPositionOnlyOnScreen) {
    g.settings.vSaveWindowPos = 1;
    // The shrunk flag is 1 from here on, which is why each expected record ends in 1.
    g.placement = {1000, 2000, 0, 1, 1000, 2000};
    // The rows build on each other: a rejected sample leaves the last accepted position in the
    // record, so 1502, 2501 is expected three times. Top and left are taken or refused together;
    // in the fourth row a left of 100 is valid but is dropped with its top. The left limit uses
    // the width in geo, not the shrunk flag: -9944 passes against -9945, though the narrow width
    // would refuse it.
    struct Case {
        float lastTop, lastLeft;
        int32_t wantTop, wantLeft;
    } cases[] = {
        {1500.5f, 2500.5f, 1500, 2500},   // rounded, halves to even
        {1501.5f, 2501.4f, 1502, 2501},
        {-32000, -32000, 1502, 2501},     // a minimized window's coordinates are never saved
        {14400, 100, 1502, 2501},         // strict comparisons
        {-5999, -9944, -5999, -9944},
        {100, 19200, -5999, -9944},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lastTop));
        g.placement.lastTop = c.lastTop;
        g.placement.lastLeft = c.lastLeft;
        g.placement.windowMinimized = 1;
        SaveWindowPlacement(g, geo);
        EXPECT_EQ(dir.Read("KORVEX.DAT"), Dat(c.wantTop, c.wantLeft, 1, 1));
    }
    // Not truncated.
    dir.Write("KORVEX.DAT", std::string(16, 'z'));
    SaveWindowPlacement(g, geo);
    EXPECT_EQ(FileSize(dir.File("KORVEX.DAT")), 16);
    EXPECT_TRUE(report.activity.empty());
}

TEST_F(SettingsTest, PlacementFailuresAreReported) {
    g.settings.vSaveWindowPos = 1;
    // Zero switches off log rotation, so both failure entries stay in one KORVEX.LOG.
    g.settings.vMaxLogSize = 0;
    std::filesystem::create_directory(dir.File("KORVEX.DAT"));
    // A failed load still returns a usable width and position, so start-up can go on with a
    // centred window.
    EXPECT_EQ(LoadWindowPlacement(g, geo), kWideWidth);
    EXPECT_EQ(g.placement.windowTop, 4200);  // centred before the failure
    SaveWindowPlacement(g, geo);
    const std::string reason = ": cannot open " + dir.File("KORVEX.DAT") + ": Is a directory";
    EXPECT_EQ(report.activity, (std::vector<std::string>{"Error: Error While Loading KORVEX.DAT" + reason,
                                                          "Error: Error While Saving KORVEX.DAT" + reason}));
    const std::string log = dir.Read("KORVEX.LOG");
    EXPECT_NE(log.find("  Error While Loading KORVEX.DAT" + reason + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Error While Saving KORVEX.DAT" + reason + "\r\n"), std::string::npos) << log;
}

TEST_F(SettingsTest, ResetWindowOption) {
    // Written once for all the cases. The row that deletes it has to stay last, since the earlier
    // rows expect it to exist.
    dir.Write("KORVEX.DAT", Dat(10, 20, 1, 1));
    // The option acts only while positions are being saved: it then turns the setting off, deletes
    // the file and centres the window. With the setting already off, it changes nothing and asks
    // for the system's default placement. The last row also shows that letter case, extra spaces
    // and other options do not matter.
    struct Case {
        std::string commandLine;
        int16_t savePos;
        StartPlacement want;
        int16_t savePosAfter;
        bool datAfter;
    } cases[] = {
        {"", 1, StartPlacement::kApplySaved, 1, true},
        {"/other", 0, StartPlacement::kApplySaved, 0, true},
        {"/resetwindow", 0, StartPlacement::kSystemDefault, 0, true},
        {"  /x /ResetWindow  ", 1, StartPlacement::kApplyCentred, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        g.commandLine = c.commandLine;
        g.settings = {};
        g.settings.vSaveWindowPos = c.savePos;
        g.placement = {10, 20, 1, 1, 10, 20};
        EXPECT_EQ(ApplyResetWindowOption(g, geo), c.want);
        EXPECT_EQ(g.settings.vSaveWindowPos, c.savePosAfter);
        EXPECT_EQ(dir.Exists("KORVEX.DAT"), c.datAfter);
        if (c.want == StartPlacement::kApplyCentred) {
            EXPECT_EQ(g.placement.windowTop, 4200);
            EXPECT_EQ(g.placement.windowLeft, 4627);
            EXPECT_EQ(g.placement.windowMinimized, 0);
            // The switched-off setting must reach the disk as well, or the next load would turn
            // position saving on again.
            EXPECT_EQ(dir.Read("KORVEX.CFG"), Cfg(1, 0, 1048576, 0, 0));
        }
    }
}

}  // namespace
}  // namespace kx
