// The main window's decisions without a screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/gateway.h"
#include "ui/window_logic.h"

namespace kx::ui {
namespace {

class LogicTest : public ::testing::Test {
protected:
    LogicTest() {
        setenv("TZ", "UTC0", 1);
        tzset();
        g.startTime = 1143993809;  // Sun 2006-04-02 16:03:29
        g.lastDisplayReset = g.startTime;
        g.runState = RunState::Online;
    }
    Gateway g;
    MainWindowState st;
};

TEST(ActivityText, ClearRuleAt65000Characters) {
    struct Case {
        size_t before;
        bool cleared;
    } cases[] = {{0, false}, {64999, false}, {65000, false}, {65001, true}, {70000, true}};
    for (const Case& c : cases) {
        std::string content(c.before, 'x');
        EXPECT_EQ(AppendActivityText(content, "line"), c.cleared) << c.before;
        if (c.cleared)
            EXPECT_EQ(content, "line\r\n");
        else
            EXPECT_EQ(content, std::string(c.before, 'x') + "line\r\n");
    }
}

TEST_F(LogicTest, ClockTickCountsSamplesAndResetsOncePerDay) {
    // Tooltip counter: 0..10, then back to 0.
    for (int i = 1; i <= 10; ++i) {
        ClockTick(g, st, 0, 0, g.startTime);
        EXPECT_EQ(st.tooltipRefreshCounter, i);
    }
    ClockTick(g, st, 0, 0, g.startTime);
    EXPECT_EQ(st.tooltipRefreshCounter, 0);

    // Position sampling.
    ClockTickResult r = ClockTick(g, st, 1500, 2250, g.startTime);
    EXPECT_TRUE(r.positionSampled);
    EXPECT_EQ(g.placement.lastTop, 1500);
    EXPECT_EQ(g.placement.lastLeft, 2250);
    EXPECT_FALSE(ClockTick(g, st, 1500, 2250, g.startTime).positionSampled);

    // Same day until midnight; the first tick of the next day resets once.
    const std::time_t midnight = 1144022400;  // 2006-04-03 00:00:00
    EXPECT_FALSE(ClockTick(g, st, 1500, 2250, midnight - 1).dailyReset);
    r = ClockTick(g, st, 1500, 2250, midnight + 2);
    EXPECT_TRUE(r.dailyReset);
    EXPECT_EQ(r.resetLine, "00:00:02 : 04/03/2006 : Daily Display Reset.");
    EXPECT_FALSE(ClockTick(g, st, 1500, 2250, midnight + 3).dailyReset);
    // The clock set back a day resets too.
    EXPECT_TRUE(ClockTick(g, st, 1500, 2250, midnight - 3600).dailyReset);
}

TEST_F(LogicTest, TrayEventsAndDialogOpen) {
    struct Case {
        TrayEvent event;
        bool dialogOpen;
        bool minimized;
        int16_t counter;
        TrayAction want;
    } cases[] = {
        {TrayEvent::PointerRests, false, false, 0, TrayAction::Ignore},
        {TrayEvent::PointerRests, false, false, 1, TrayAction::RefreshTooltip},
        {TrayEvent::PointerRests, true, false, 3, TrayAction::RefreshTooltip},
        {TrayEvent::DoubleClick, false, true, 0, TrayAction::RestoreWindow},
        {TrayEvent::DoubleClick, false, false, 0, TrayAction::HideWindow},
        {TrayEvent::DoubleClick, true, true, 0, TrayAction::BeepAndRaise},
        {TrayEvent::ContextMenu, false, false, 0, TrayAction::PopupTrayMenu},
        {TrayEvent::ContextMenu, true, false, 0, TrayAction::BeepAndRaise},
    };
    for (const Case& c : cases) {
        st.dialogOpen = c.dialogOpen;
        st.tooltipRefreshCounter = c.counter;
        EXPECT_EQ(DecideTrayEvent(c.event, st, c.minimized), c.want) << static_cast<int>(c.event);
    }
}

TEST_F(LogicTest, TooltipTextAndCut) {
    g.activeConnections = 2;
    EXPECT_EQ(TrayTooltip(g, g.startTime + 93784),
              "KORVEX - Online\r\nActive Connections: 2\r\nUptime: 1d 2h 3m 4s");
    g.runState = RunState::ShuttingDown;
    EXPECT_EQ(TrayTooltip(g, g.startTime), "KORVEX - \r\nActive Connections: 2\r\nUptime: 0d 0h 0m 0s");
    g.runState = RunState::Online;
    g.activeConnections = 2000000000;
    std::string t = TrayTooltip(g, g.startTime + 999999999);
    EXPECT_EQ(t.size(), kTooltipMax);
}

TEST_F(LogicTest, ResizeAndCloseDecisions) {
    g.settings.vMinToTray = 1;
    EXPECT_TRUE(DecideResize(g, true, true).hideWindow);
    EXPECT_FALSE(DecideResize(g, true, false).hideWindow);  // no tray: stays on the taskbar
    EXPECT_FALSE(DecideResize(g, false, true).hideWindow);
    g.settings.vMinToTray = 0;
    ResizeDecision d = DecideResize(g, true, true);
    EXPECT_FALSE(d.hideWindow);
    EXPECT_TRUE(d.updateMinimized);
    g.runState = RunState::Loading;
    EXPECT_FALSE(DecideResize(g, true, true).updateMinimized);

    g.settings.vCloseToTaskbar = 1;
    EXPECT_EQ(DecideClose(g, true), CloseAction::MinimizeInstead);
    EXPECT_EQ(DecideClose(g, false), CloseAction::ShutDown);
    g.settings.vCloseToTaskbar = 2;
    EXPECT_EQ(DecideClose(g, true), CloseAction::ShutDown);
}

TEST(Twips, ConvertThroughLogicalDpi) {
    EXPECT_EQ(TwipsToPixels(9945, 96), 663);
    EXPECT_EQ(TwipsToPixels(6825, 96), 455);
    EXPECT_EQ(TwipsToPixels(9945, 144), 995);
    EXPECT_EQ(PixelsToTwips(663, 96), 9945);
    EXPECT_EQ(PixelsToTwips(1024, 96), 15360);
}

TEST(HelpMenu, UpdateLauncherAndTexts) {
    UpdateLaunch l = UpdateLaunchFor(" /bbs/main ", 0);
    EXPECT_EQ(l.program, "/bbs/main/kxupdate");
    EXPECT_EQ(l.argument, "/TYPE=1");
    EXPECT_EQ(l.workingDir, "/bbs/main");
    EXPECT_EQ(UpdateLaunchFor("/bbs", 2).argument, "/TYPE=3");
    EXPECT_EQ(UpdateLaunchFor("/bbs", -1).argument, "/TYPE=0");

    EXPECT_EQ(UpdaterMissingText("ftp://x/kxupdate"),
              "KX Update is not installed.\r\nRe-install KORVEX using the setup package, or\r\n"
              "download it at \"ftp://x/kxupdate\"");
    EXPECT_EQ(AboutUptimeText(1000, 1000 + 605), "Uptime: 0 days, 0 hours, 10 minutes, 5 seconds");
    EXPECT_EQ(AboutVersionText("1.1.060402"), "Version 1.1.060402");
    EXPECT_EQ(AboutDisclaimerText("support@x"),
              "If you have any suggestions or comments regarding KORVEX, please contact us at "
              "support@x.");
    EXPECT_EQ(MainCaption("  Bramblewood BBS  "), "KORVEX - Bramblewood BBS");
}

}  // namespace
}  // namespace kx::ui
