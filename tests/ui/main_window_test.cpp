// The main window: activity window, clock tick, forms, tray decisions with
// DialogOpen, menu commands, closing; and the About box and update launcher.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <unistd.h>

#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdlib>

#include "config/hostbbs.h"
#include "platform/termination_signals.h"
#include "engine/startup.h"
#include "ui/about_dialogs.h"
#include "ui/config_dialog.h"
#include "ui/list_controls.h"
#include "ui/main_window.h"
#include "ui_fixture.h"
#include "util/files.h"

namespace kx::test {
namespace {

// Drives the main window, the About box and the update launcher without a real desktop or user.
// Tests trigger menu actions, buttons or slots by name, then read widget text, recorded desktop
// calls, collected boxes and file bytes. MainWindowTest starts with a gateway marked online and
// replaces the window's hooks, so a close request only counts until the test calls
// ShutdownFinished, which leads to onUnloaded. StartupPlacementTest instead writes saved files
// first and runs the real start-up, so its windows must be built and started after those files are
// in place.
class MainWindowTest : public UiTest {
protected:
    MainWindowTest() : w(g, clock, desktop) {
        // Anything that reports through g now reaches this window, and its boxes land in the
        // vectors filled below instead of waiting for a click.
        g.report = &w;
        g.runState = RunState::Online;
        ui::WebAddresses web{"https://home.example/", "support@example",
                             "https://docs.example/", "https://donate.example/",
                             "ftp://dl.example/kxupdate", "https://home.example/korvex",
                             "https://home.example/korvex/support"};
        w.SetWebAddresses(web);
        w.showBox = [this](const std::string& t, const std::string& x, Reporter::Icon icon) {
            boxes.push_back(t + "|" + x);
            icons.push_back(icon);
        };
        // Only counts the request. The window stays in its shutting-down state until a test calls
        // ShutdownFinished, which lets the steps between be checked one at a time.
        w.requestShutdown = [this] { ++shutdownRequests; };
        w.onUnloaded = [this] { ++unloads; };
    }
    // Text as the widget holds it, with a bare LF at each line end, whereas ActivityText keeps CR
    // LF. Comparing both shows that the stored text and the display stay in step.
    std::string Shown() { return ui::FromQt(w.ActivityWidget()->toPlainText()); }
    QAction* Action(const char* name) { return w.findChild<QAction*>(name); }

    // Must stay above w: members are built in order of declaration, and w is handed this object in
    // its constructor. It is also destroyed after w for the same reason.
    RecordingDesktop desktop;
    ui::MainWindow w;
    std::vector<std::string> boxes;
    std::vector<Reporter::Icon> icons;
    int shutdownRequests = 0;
    int unloads = 0;
};

TEST_F(MainWindowTest, ActivityWindowClearsAboveTheLimitAndShowsTheNewestLine) {
    // The limit is tested before a line is added, and exactly 65000 characters do not exceed it.
    // So "kept" with its CR LF still goes in and makes 65006, and only the next line finds the
    // text too long and clears it first.
    w.AddActivityLine(std::string(64998, 'a'));  // 65000 with CR LF
    w.AddActivityLine("kept");
    EXPECT_EQ(w.ActivityText().size(), 65006u);
    w.AddActivityLine("fresh");
    EXPECT_EQ(w.ActivityText(), "fresh\r\n");
    EXPECT_EQ(Shown(), "fresh\n");
    // Enough lines to scroll, yet far below the clearing limit, so the cursor check that follows
    // is about scrolling to the newest line.
    for (int i = 0; i < 200; ++i) w.AddActivityLine("line " + std::to_string(i));
    QTextCursor c = w.ActivityWidget()->textCursor();
    EXPECT_TRUE(c.atEnd());
    w.onClearWindowTriggered();
    EXPECT_EQ(w.ActivityText(), "");
    EXPECT_EQ(Shown(), "");
}

TEST_F(MainWindowTest, ClockTickResetsTheDisplayOnANewDay) {
    w.AddActivityLine("yesterday");
    // A tick on the same day leaves the text alone. The day has to change before anything is
    // cleared.
    w.onClockTick();
    EXPECT_EQ(w.ActivityText(), "yesterday\r\n");
    clock.now = 1144022400 + 5;  // 2006-04-03 00:00:05
    w.onClockTick();
    EXPECT_EQ(w.ActivityText(), "00:00:05 : 04/03/2006 : Daily Display Reset.\r\n");
    EXPECT_EQ(g.totalConnections, 0);
    // The reset happens once per day change. A second tick at the same time must not clear again
    // or add another line.
    w.onClockTick();
    EXPECT_EQ(w.ActivityText(), "00:00:05 : 04/03/2006 : Daily Display Reset.\r\n");
}

TEST_F(MainWindowTest, TrayEventsWhileADialogIsOpenOnlyBeep) {
    w.State().dialogOpen = true;
    // Both events that normally act, the menu and the double click, are turned into one beep each
    // while dialogOpen is set, which gives the count of two.
    w.onTrayActivated(QSystemTrayIcon::Context);
    w.onTrayActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(desktop.beeps, 2);
    EXPECT_FALSE(w.findChild<QMenu*>("mnuTray")->isVisible());
    w.State().dialogOpen = false;
    w.show();
    for (auto other : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown})
        w.onTrayActivated(other);  // nothing
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.findChild<QMenu*>("mnuTray")->isVisible());
    w.onTrayActivated(QSystemTrayIcon::DoubleClick);  // visible and normal: minimise and hide
    EXPECT_TRUE(w.isHidden());
    for (int i = 0; i < 100; ++i) w.AddActivityLine("line " + std::to_string(i));
    // Moves the cursor away from the end while the window is hidden, so that finding it at the end
    // afterwards proves that restoring the window scrolled the text.
    w.ActivityWidget()->moveCursor(QTextCursor::Start);
    w.onTrayActivated(QSystemTrayIcon::DoubleClick);  // and back, scrolled to the newest line
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.ActivityWidget()->textCursor().atEnd());
    // Still two, so none of the events after dialogOpen was cleared caused a beep.
    EXPECT_EQ(desktop.beeps, 2);
}

TEST_F(MainWindowTest, SecondStartBringsTheWindowBack) {
    w.show();
    w.onTrayActivated(QSystemTrayIcon::DoubleClick);
    // Stops here if the window did not hide, because the checks below would then pass without
    // BringToFront doing anything.
    ASSERT_TRUE(w.isHidden());
    w.BringToFront();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    // The second starting state: minimised by the window system rather than hidden through the
    // tray. BringToFront has to undo both.
    w.showMinimized();
    w.BringToFront();
    EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, MenusHaveTheirCaptions) {
    struct Item {
        const char* name;
        const char* caption;
        // Null marks items whose caption alone is checked. They are not triggered here, since
        // Exit, for example, would ask for a shut-down.
        const char* page;  // the web page it opens
    } items[] = {{"mnuFileExit", "E&xit", nullptr},
                 {"mnuViewLog", "&View Log", nullptr},
                 {"mnuSettingsConfig", "KORVEX &Configuration", nullptr},
                 {"mnuSettingsIrcServers", "&IRC Servers", nullptr},
                 {"mnuHelpWebsite", "KORVEX &Home Page", "https://home.example/korvex"},
                 {"mnuHelpSupport", "KORVEX &Support", "https://home.example/korvex/support"},
                 {"mnuHelpDocs", "KORVEX &Documentation", "https://docs.example/"},
                 {"mnuHelpUpdate", "&Check for Updates", nullptr},
                 {"mnuHelpDonate", "&Donate", "https://donate.example/"},
                 {"mnuHelpAbout", "&About...", nullptr},
                 {"mnuDebugClear", "Clear Window", nullptr},
                 {"mnuTrayArray", "Exit", nullptr}};
    for (const Item& i : items) {
        ASSERT_NE(Action(i.name), nullptr) << i.name;
        EXPECT_EQ(Action(i.name)->text(), QString::fromLatin1(i.caption));
        if (!i.page) continue;
        // Emptied for each item so that the comparison demands exactly one opened page, not just
        // the right page somewhere in the list.
        desktop.addresses.clear();
        Action(i.name)->trigger();
        EXPECT_EQ(desktop.addresses, std::vector<std::string>{i.page}) << i.name;
    }
    // Separators are written as "-", so the comparison fixes the grouping and order of the menu as
    // well as its captions.
    QStringList help;
    for (QAction* a : w.findChild<QMenu*>("mnuHelp")->actions())
        help << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(help, (QStringList{"KORVEX &Home Page", "KORVEX &Support", "KORVEX &Documentation", "-",
                                 "&Check for Updates", "-", "&Donate", "&About..."}));
    QStringList bar;
    for (QAction* a : w.menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, (QStringList{"&File", "&View", "&Settings", "&Help"}));
    // This menu and the tray menu are not on the menu bar, which holds just the four titles above,
    // so they are looked up by object name.
    EXPECT_EQ(w.findChild<QMenu*>("mnuDebug")->title(), "Debug Menu Options");
    EXPECT_EQ(w.findChild<QMenu*>("mnuTray")->title(), "Tray Options");
}

TEST_F(UiTest, ProductPagesLieUnderTheWebSite) {
    ui::WebAddresses web = ui::LoadWebAddresses(bbs.mainDir);
    EXPECT_EQ(web.home, web.website + "products/korvex/index.php");
    EXPECT_EQ(web.supportPage, web.website + "products/korvex/support/index.php");
    EXPECT_EQ(web.docs, web.website + "products/korvex/support/docs/index.php");
    // One key has spaces around the equals sign and the other has none, and both are read. The
    // address lacks a final slash, which has to be supplied before the product path is joined on,
    // as the expected home page shows.
    dir.Write("KORVEX.INI", "WebSiteAddress = http://maker.example\r\nSupportAddress=help@maker.example\r\n");
    web = ui::LoadWebAddresses(bbs.mainDir);
    EXPECT_EQ(web.home, "http://maker.example/products/korvex/index.php");
    EXPECT_EQ(web.support, "help@maker.example");
}

TEST_F(MainWindowTest, ViewLogAndCheckForUpdates) {
    Action("mnuViewLog")->trigger();
    EXPECT_TRUE(desktop.edited.empty());  // no log: nothing
    dir.Write("KORVEX.LOG", "x\r\n");
    Action("mnuViewLog")->trigger();
    EXPECT_EQ(desktop.edited, std::vector<std::string>{File("KORVEX.LOG")});
    EXPECT_TRUE(boxes.empty());
    // Makes the recording desktop answer the next open with this reason. The window puts the
    // file's path in front of it and shows a warning, so the user sees which file failed and why.
    desktop.openFailure = "no program for it.";
    Action("mnuViewLog")->trigger();
    EXPECT_EQ(boxes, std::vector<std::string>{"KORVEX - Error|Cannot open " + File("KORVEX.LOG") +
                                              ": no program for it."});
    EXPECT_EQ(icons, std::vector<Reporter::Icon>{Reporter::Icon::Warning});
    boxes.clear();

    Action("mnuHelpUpdate")->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "KX Update|KX Update is not installed.\r\nRe-install KORVEX using the setup package, "
              "or\r\ndownload it at \"ftp://dl.example/kxupdate\"");
    EXPECT_EQ(w.findChild<ui::UpdateLauncher*>(), nullptr);
    // An empty file is enough to count as installed: the menu command goes by the presence of the
    // name.
    dir.Write("kxupdate", "");
    Action("mnuHelpUpdate")->trigger();
    auto* launcher = w.findChild<ui::UpdateLauncher*>();
    ASSERT_NE(launcher, nullptr);
    EXPECT_TRUE(launcher->isVisible());
    EXPECT_FALSE(launcher->isModal());
    // The launcher is not modal and leaves dialogOpen alone, so tray events keep working while it
    // is open.
    EXPECT_FALSE(w.State().dialogOpen);
    EXPECT_EQ(boxes.size(), 1u);
    launcher->close();
}

TEST_F(MainWindowTest, CheckForUpdatesKeepsOneLauncherAndBringsItForward) {
    dir.Write("kxupdate", "");
    w.show();
    Action("mnuHelpUpdate")->trigger();
    // A QPointer turns null when its object is deleted, so the test can tell later that closing
    // really destroyed the launcher. A plain pointer would be left dangling.
    QPointer<ui::UpdateLauncher> first = w.findChild<ui::UpdateLauncher*>();
    ASSERT_TRUE(first);
    first->showMinimized();
    Action("mnuHelpUpdate")->trigger();
    EXPECT_EQ(w.findChildren<ui::UpdateLauncher*>().size(), 1);
    EXPECT_EQ(w.findChild<ui::UpdateLauncher*>(), first.data());
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isMinimized());
    first->close();  // closed (and deleted): the next click opens a new one
    // Closing only schedules the deletion, and no event loop runs here to carry it out, so the
    // deferred delete is delivered by hand. Without this the old launcher would still exist at the
    // next click.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    Action("mnuHelpUpdate")->trigger();
    EXPECT_EQ(w.findChildren<ui::UpdateLauncher*>().size(), 1);
    w.findChild<ui::UpdateLauncher*>()->close();
}

TEST_F(UiTest, CheckForUpdatesFindsTheUtilityUnderEachOfItsNames) {
    for (const char* name : {"kxupdate", "KXUpdate", "KXUpdate.exe", "kxupdate.exe"}) {
        dir.Write(name, "");
        RecordingDesktop desktop;
        // A new window and desktop for each name, so a launcher or a recorded start from an
        // earlier pass cannot satisfy the checks.
        ui::MainWindow w(g, clock, desktop);
        std::vector<std::string> boxes;
        w.showBox = [&boxes](const std::string& t, const std::string&, Reporter::Icon) {
            boxes.push_back(t);
        };
        w.findChild<QAction*>("mnuHelpUpdate")->trigger();
        EXPECT_TRUE(boxes.empty()) << name;
        auto* launcher = w.findChild<ui::UpdateLauncher*>();
        ASSERT_NE(launcher, nullptr) << name;
        QTest::mouseClick(launcher->findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        ASSERT_EQ(desktop.started.size(), 1u) << name;
        EXPECT_EQ(desktop.started[0].program, File(name));
        // Removed before the next pass, which must find the utility under its own name alone.
        ASSERT_EQ(::unlink(File(name).c_str()), 0);
    }
}

TEST_F(MainWindowTest, SettingsDialogThenTrayAndStatistics) {
    ASSERT_EQ(::chdir(bbs.mainDir.c_str()), 0);
    ASSERT_FALSE(LoadConfiguration(g).has_value());
    // Stands in for saved statistics. Accepting the dialog with saving switched off has to delete
    // this file, which is checked below.
    dir.Write("KORVSTAT.DAT", std::string(4, '\x05'));
    bool openWhileShown = false;
    // Takes the place of the dialog's modal loop: it acts as the user, clicks OK and returns the
    // result. The dialogOpen flag is sampled inside, because it is set only while the dialog runs
    // and is clear again once the command returns.
    w.runModal = [&](QDialog& d) {
        openWhileShown = w.State().dialogOpen;
        d.findChild<QCheckBox*>("VSaveStats")->setChecked(false);
        d.findChild<QCheckBox*>("VMinToTray")->setChecked(false);
        QTest::mouseClick(d.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        return d.result();
    };
    Action("mnuSettingsConfig")->trigger();
    EXPECT_TRUE(openWhileShown);
    EXPECT_FALSE(w.State().dialogOpen);
    EXPECT_FALSE(dir.Exists("KORVSTAT.DAT"));
    EXPECT_FALSE(w.TrayIconShown());
    EXPECT_EQ(GetInt16(ReadBytesAt(File("KORVEX.CFG"), 0, 12), 0), 0);
}

TEST_F(MainWindowTest, ShrinkAndExpandSwitchFormsAndSavePlacement) {
    // Switching forms writes KORVEX.DAT in this test because keeping the placement is on.
    g.settings.vSaveWindowPos = 1;
    w.show();
    const int wide = w.width();
    EXPECT_TRUE(w.findChild<QToolButton*>("picShrink")->isVisible());
    QTest::mouseClick(w.findChild<QToolButton*>("picShrink"), Qt::LeftButton);
    EXPECT_LT(w.width(), wide);
    // The forms are 9945 and 6825 twips wide. At 96 dots per inch a pixel is 15 twips, giving 663
    // and 455, and 455 * 9945 / 6825 is 663 again. The tolerance covers rounding of the two widths
    // at other resolutions.
    EXPECT_NEAR(w.width() * 9945.0 / 6825.0, wide, 2.0);  // the narrow form
    EXPECT_FALSE(w.findChild<QToolButton*>("picShrink")->isVisible());
    EXPECT_TRUE(w.findChild<QToolButton*>("picExpand")->isVisible());
    // The two bytes at offset 10 hold the narrow flag, and they are written at the switch itself,
    // not at closing.
    EXPECT_EQ(GetInt16(ReadBytesAt(File("KORVEX.DAT"), 0, 12), 10), 1);
    QTest::mouseClick(w.findChild<QToolButton*>("picExpand"), Qt::LeftButton);
    EXPECT_EQ(w.width(), wide);
    EXPECT_EQ(GetInt16(ReadBytesAt(File("KORVEX.DAT"), 0, 12), 10), 0);
}

TEST_F(MainWindowTest, CloseBoxMinimisesWithCloseToTaskbarElseShutsDown) {
    g.settings.vCloseToTaskbar = 1;
    w.show();
    w.close();
    EXPECT_EQ(shutdownRequests, 0);
    // The close was turned into minimising, so neither a shut-down nor an unload may have started.
    EXPECT_FALSE(w.Unloaded());
    g.settings.vCloseToTaskbar = 0;
    w.close();
    EXPECT_EQ(shutdownRequests, 1);
    w.close();  // a second request while shutting down does nothing
    EXPECT_EQ(shutdownRequests, 1);
    // A failed shut-down shows the error box but still unloads, so the program cannot be left
    // hanging in a half-closed state.
    w.ShutdownFinished(false);
    EXPECT_EQ(boxes, std::vector<std::string>{"KORVEX - Error|An Error Occurred While Unloading!"});
    EXPECT_TRUE(w.Unloaded());
    EXPECT_EQ(unloads, 1);
}

TEST_F(MainWindowTest, FileExitShutsDownEvenWithCloseToTaskbar) {
    g.settings.vCloseToTaskbar = 1;
    // Close to Taskbar applies to the close box only. An explicit Exit goes straight to the
    // shut-down request.
    Action("mnuTrayArray")->trigger();
    EXPECT_EQ(shutdownRequests, 1);
    w.ShutdownFinished(true);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(unloads, 1);
}

TEST_F(MainWindowTest, StatisticsAndCaption) {
    w.StatisticsChanged(12, 3);
    EXPECT_EQ(w.findChild<QLabel*>("lblTotalConnectionsValue")->text(), "12");
    EXPECT_EQ(w.findChild<QLabel*>("lblActiveConnectionsValue")->text(), "3");
    w.ShowStartupBanner();
    // The second line is the web site address given to the window, and the time comes from the
    // test clock.
    EXPECT_EQ(w.findChild<QLabel*>("lblInfo")->text(),
              "KORVEX [1.1.060402] executed @ 16:03:29 04/02/2006\nhttps://home.example/");
}

// Start-up of the window with a saved placement: KORVEX.CFG keeps it (no
// tray), KORVEX.DAT holds the narrow window at top 1500, left 3000 twips.
class StartupPlacementTest : public UiTest {
protected:
    // Both files have to exist before a window is started, because the start-up reads them. The
    // members filled here, dat among them, are already constructed when this body runs.
    StartupPlacementTest() {
        EXPECT_EQ(::chdir(bbs.mainDir.c_str()), 0);
        std::string cfg(12, '\0');
        PutInt16(cfg, 2, 1);  // keep the placement
        PutInt32(cfg, 4, 1048576);
        WriteBytesAt(File("KORVEX.CFG"), 0, cfg);
        PutInt32(dat, 0, 1500);  // top
        PutInt32(dat, 4, 3000);  // left
        PutInt16(dat, 10, 1);    // narrow
        WriteBytesAt(File("KORVEX.DAT"), 0, dat);
        g.pump = &pump;
        g.sockets = &sockets;
    }
    // The start-up sequence and the first show of `w`.
    void Start(ui::MainWindow& w) {
        // The reporter is set before the start-up so that warnings raised while loading reach this
        // window. An ASSERT failure in this helper leaves only the helper, not the test that
        // called it.
        g.report = &w;
        w.showBox = [](const std::string&, const std::string&, Reporter::Icon) {};
        ASSERT_FALSE(StartGateway(g, w).has_value());
        w.ShowAfterStartup();
    }

    // Kept as a member because a test later compares the first eight bytes, top and left, with
    // what closing writes back.
    std::string dat = std::string(12, '\0');
    FakePump pump{clock};
    FakeSockets sockets;
    RecordingDesktop desktop;
};

// What the loading reports (a KORVEX.INI warning) stays in the activity
// window after the start-up has cleared it; a later Clear Window clears it.
TEST_F(StartupPlacementTest, LoadingWarningsStayInTheActivityWindow) {
    WriteBytesAt(File("KORVEX.INI"), 0, "[Network]\r\nBogus=1\r\n");
    ui::MainWindow w(g, clock, desktop);
    Start(w);
    EXPECT_EQ(w.ActivityText(), "16:03:29 : KORVEX.INI line 2: unknown key \"Bogus\" in [Network] ignored\r\n");
    w.ClearActivityWindow();
    EXPECT_EQ(w.ActivityText(), "");
}

TEST_F(StartupPlacementTest, StartUpAppliesTheSavedPlacementAndTheNarrowForm) {
    ui::MainWindow w(g, clock, desktop);
    Start(w);
    const double dpi = w.screen()->logicalDotsPerInchX();
    // The file stores top before left, while QPoint takes left first. At 96 dots per inch, 3000
    // and 1500 twips become 200 and 100 pixels.
    EXPECT_EQ(w.pos(), QPoint(ui::TwipsToPixels(3000, dpi), ui::TwipsToPixels(1500, dpi)));
    EXPECT_EQ(w.width(), ui::TwipsToPixels(6825, dpi));
    EXPECT_TRUE(w.findChild<QToolButton*>("picExpand")->isVisible());
    EXPECT_FALSE(w.findChild<QToolButton*>("picShrink")->isVisible());
    EXPECT_EQ(w.windowTitle(), "KORVEX - Bramblewood Sample BBS");
    EXPECT_TRUE(w.findChild<QLabel*>("lblInfo")->text().startsWith("KORVEX [1.1.060402] executed @ 16:03:29 04/02/2006\n"));
    EXPECT_EQ(w.ActivityText(), "");
    EXPECT_FALSE(w.TrayIconShown());
    w.showMinimized();  // no tray: stays on the taskbar
    // Lets the window handle its change of state, which is where minimising would hide it if the
    // tray were in use.
    QApplication::processEvents();
    EXPECT_FALSE(w.isHidden());
    EXPECT_EQ(g.placement.windowMinimized, 1);
    // Ticking while minimised must not spoil the saved position: the bytes read after closing
    // still begin with the original top and left.
    w.onClockTick();  // samples the position of the minimised window
    // The close box (Close to Taskbar off) runs the shut-down and unloads.
    int unloads = 0;
    w.onUnloaded = [&unloads] { ++unloads; };
    // No requestShutdown hook is set in this test, so closing carries the shut-down through to the
    // unload before it returns, and the counts can be read at once.
    w.close();
    EXPECT_EQ(unloads, 1);
    EXPECT_TRUE(w.Unloaded());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(g.runState, RunState::ShuttingDown);
    // Kept: the last position on the screen, minimised, narrow.
    EXPECT_EQ(ReadBytesAt(File("KORVEX.DAT"), 0, 12), dat.substr(0, 8) + std::string("\x01\0\x01\0", 4));
    EXPECT_FALSE(FileExists(bbs.dataDir + "/IRC0.A"));
}

TEST_F(StartupPlacementTest, ResetWindowCentresTheWideFormAfterANarrowOne) {
    // Set before Start, so that the start-up sees it and drops the saved narrow placement.
    g.commandLine = "/resetwindow";
    ui::MainWindow w(g, clock, desktop);
    Start(w);
    const double dpi = w.screen()->logicalDotsPerInchX();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w.width(), ui::TwipsToPixels(9945, dpi));  // the wide form
    EXPECT_TRUE(w.findChild<QToolButton*>("picShrink")->isVisible());
    // Halving the widths as integers can shift the centre by a pixel, hence the tolerance of one.
    EXPECT_LE(std::abs(w.x() + w.width() / 2 - screen.width() / 2), 1) << w.x();
    EXPECT_FALSE(FileExists(File("KORVEX.DAT")));
    // Offset 2 is the switch for keeping the placement. The reset turns it off in the file as well
    // as deleting KORVEX.DAT.
    EXPECT_EQ(GetInt16(ReadBytesAt(File("KORVEX.CFG"), 0, 12), 2), 0);
    // The window is never closed here, so the gateway is shut down directly while w, which it
    // reports to, still exists.
    ShutdownGateway(g, w);
}

// A termination signal while a modal message box is up: the box goes, and
// the shut-down follows once the box's event loop has returned.
TEST_F(MainWindowTest, TerminationSignalEndsAModalBox) {
    // Removes the fixture's hook so that a real modal box opens. With the hook in place the call
    // would return at once and there would be nothing to end.
    w.showBox = nullptr;
    w.show();
    std::vector<int> order;  // 1 box returned, 2 shut-down requested
    w.requestShutdown = [&] { order.push_back(2); };
    // Ending the box only asks its nested event loop to finish. The exit is queued with a zero
    // timer so that it runs after that loop has returned and the stack below it has unwound, which
    // the expected order of 1 then 2 checks.
    auto watch = WatchTerminationSignals(&w, [this] {
        w.EndModalWindowsForTermination();
        QTimer::singleShot(0, &w, &ui::MainWindow::ExitProgram);
    });
    ASSERT_TRUE(watch);
    // Delayed so that the signal arrives while the box is waiting. The timer fires inside the
    // box's own event loop, as the call that opens it blocks.
    QTimer::singleShot(50, [] { ::raise(SIGTERM); });
    w.MessageBox("KORVEX - Error", "waiting for a click", Reporter::Icon::Critical);
    order.push_back(1);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t{2}, 5000);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(w.Terminating());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Later boxes no longer wait for a click.
    w.MessageBox("KORVEX - Error", "An Error Occurred While Unloading!", Reporter::Icon::Information);
    // Signal handling belongs to the whole process, so the watch is dropped and the default
    // actions are put back before later tests run.
    watch.reset();
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

TEST_F(UiTest, AboutBoxShowsUptimeAtLoad) {
    RecordingDesktop desktop;
    ui::WebAddresses web;
    web.website = "https://home.example/";
    web.support = "support@example";
    // A start 605 seconds before the load time gives 10 minutes and 5 seconds, since 600 seconds
    // make the minutes and 5 are left over.
    ui::AboutDialog about("1.1.060402", clock.now - 605, clock.now, web, desktop);
    EXPECT_EQ(about.windowTitle(), "KORVEX - About");
    EXPECT_EQ(about.findChild<QLabel*>("lblProduct")->text(), "KORVEX");
    EXPECT_EQ(about.findChild<QLabel*>("lblTitle")->text(), "- 32-bit IRC Client for Bramblewood");
    EXPECT_EQ(about.findChild<QLabel*>("lblWebLink")->text(), "https://home.example/");
    EXPECT_EQ(about.findChild<QLabel*>("lblDisclaimer")->text(),
              "If you have any suggestions or comments regarding KORVEX, please contact us at "
              "support@example.");
    EXPECT_EQ(about.findChild<QPushButton*>("cmdSysInfo")->text(), "System Info...");
    EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->text(), "Version 1.1.060402");
    EXPECT_EQ(about.findChild<QLabel*>("lblUptime")->text(),
              "Uptime: 0 days, 0 hours, 10 minutes, 5 seconds");
    // The recording desktop has no system information program at this point, so the button is
    // disabled.
    EXPECT_FALSE(about.findChild<QPushButton*>("cmdSysInfo")->isEnabled());
    QTest::mouseDClick(about.findChild<QLabel*>("lblWebLink"), Qt::LeftButton);
    EXPECT_EQ(desktop.addresses, std::vector<std::string>{"https://home.example/"});

    // Set before the second box is built, whose button is then enabled and starts this program.
    desktop.sysInfo = "/usr/bin/hardinfo";
    ui::AboutDialog about2("1.1.060402", clock.now, clock.now, web, desktop);
    auto* sys = about2.findChild<QPushButton*>("cmdSysInfo");
    EXPECT_TRUE(sys->isEnabled());
    QTest::mouseClick(sys, Qt::LeftButton);
    ASSERT_EQ(desktop.started.size(), 1u);
    EXPECT_EQ(desktop.started[0].program, "/usr/bin/hardinfo");
}

TEST_F(UiTest, UpdateLauncherStartsTheUtilityWithTheType) {
    struct Case {
        // An index to select, or -2 to leave the preselected entry alone. The argument is the
        // index plus one: the preset last entry gives 3, and no selection at all, index -1, gives
        // 0.
        int select;
        const char* arg;
    } cases[] = {{-2, "/TYPE=3"}, {0, "/TYPE=1"}, {1, "/TYPE=2"}, {-1, "/TYPE=0"}};
    for (const Case& c : cases) {
        RecordingDesktop desktop;
        ui::UpdateLauncher l(bbs.mainDir, desktop);
        QComboBox* type = l.UpdateType();
        ASSERT_EQ(type->count(), 3);
        EXPECT_EQ(type->itemText(0), "Latest Build");
        EXPECT_EQ(type->itemText(1), "Unofficial and Official Releases");
        EXPECT_EQ(type->itemText(2), "Official Releases");
        EXPECT_EQ(type->itemData(2).toInt(), 2);
        if (c.select != -2) type->setCurrentIndex(c.select);
        QTest::mouseClick(l.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        ASSERT_EQ(desktop.started.size(), 1u);
        // The utility was not created in this test, yet the launcher still asks for the plain
        // lower-case name in the main folder.
        EXPECT_EQ(desktop.started[0].program, bbs.mainDir + "/kxupdate");
        EXPECT_EQ(desktop.started[0].args, std::vector<std::string>{c.arg});
        EXPECT_EQ(desktop.started[0].workingDir, bbs.mainDir);
    }
}

}  // namespace
}  // namespace kx::test
