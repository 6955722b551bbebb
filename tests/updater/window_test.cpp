// Start-up, command line and the windows, offscreen, against a local server.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <gtest/gtest.h>

#include "config/version_record.h"
#include "fixture.h"
#include "tiny_http.h"
#include "updater/kxupdate_app.h"
#include "updater/qt_html_source.h"

using namespace kx::upd;

namespace {

std::string Query(const char* word) {
    return std::string("/products/kxupdate/update.php?type=") + word + "&version=1.1.060118";
}
std::string Text(const QString& s) { return s.toStdString(); }

TEST(CommandLine, ScanTypeAndQuietMode) {
    BbsDir withPref;
    withPref.WriteBramble(2);
    BbsDir withoutFile;
    BbsDir zeroPref;
    zeroPref.WriteBramble(0);
    struct Case {
        const char* line;
        int16_t withPreference;  // BRAMBLE.CFG prefers 2
        int16_t withoutFile;     // no BRAMBLE.CFG
        bool quiet;
    } cases[] = {
        {"", 2, 3, false},
        {"/TYPE", 1, 1, false},          // no value means 1
        {"/TYPE=0", 2, 3, false},
        {"/TYPE=abc", 2, 3, false},
        {"/type=2 /quiet", 2, 2, true},
        {"/TYPE=7", 7, 7, false},        // scanned as 3
        {"/TYPE = 2", 1, 1, false},      // "/TYPE" stands alone
        {"/TYPE=1 /QUIET=1", 1, 1, true},
        {"/QUIET=0 /TYPE=3", 3, 3, false},
        {"/QUIETLY", 2, 3, false},
        {"/TYPE=99999999", 32767, 32767, false},  // does not fit: scanned as 3
        {"/TYPE=", 1, 1, false},         // an empty value is no value
        {"/TYPE=2.5", 2, 2, false},      // halves to the even neighbour
        {"/TYPE=1.5", 2, 2, false},
        {"/TYPE=0.4", 2, 3, false},      // rounds to 0: the preference
        {"/TYPE=-1", -1, -1, false},     // scanned as 3
        {"/TYPE=3 /TYPE=1", 3, 3, false},  // the first one decides
        {"/Type=2x /Quiet", 2, 2, true},
        {"/QUIET=YES", 2, 3, false},
        {"/QUIET=", 2, 3, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanTypeFromCommandLine(c.line, withPref.path), c.withPreference) << c.line;
        EXPECT_EQ(ScanTypeFromCommandLine(c.line, withoutFile.path), c.withoutFile) << c.line;
        EXPECT_EQ(QuietFromCommandLine(c.line), c.quiet) << c.line;
    }
    EXPECT_EQ(ScanTypeFromCommandLine("", zeroPref.path), 3);
    BbsDir shortFile;  // too short to hold the preference: none
    shortFile.Write("BRAMBLE.CFG", "BRAMBLE");
    EXPECT_EQ(ScanTypeFromCommandLine("", shortFile.path), 3);
    EXPECT_EQ(NormalizeScanType(7), 3);
    EXPECT_EQ(NormalizeScanType(32767), 3);
}

// A main directory with SYSPATHS.CFG, the gateway's program and a service on
// loopback named by KXUPDATE_WEB_ROOT.
struct Updater : ::testing::Test {
    TinyHttp server;
    BbsDir bbs;
    QtHtmlFetcher fetcher;
    std::vector<std::string> opened;
    int unloaded = 0;
    std::unique_ptr<KxUpdate> app;

    void SetUp() override {
        qputenv("KXUPDATE_WEB_ROOT", QByteArray::fromStdString(server.Root()));
        bbs.WriteSysPaths();
        bbs.Touch("korvex");
        bbs.WriteVersions("1.1.000000", "", "", "1.1.060402");
        bbs.Write("KORVEX.INI",
                  "UpdateDownloadRoot=ftp://kxuser:s3cret@127.0.0.1/pub/\r\n"
                  "WebSiteAddress=https://www.example.test/\r\nSupportAddress=help@example.test\r\n");
    }
    void TearDown() override {
        app.reset();
        qunsetenv("KXUPDATE_WEB_ROOT");
    }
    KxUpdate& Start(const std::string& commandLine) {
        app = std::make_unique<KxUpdate>(commandLine, fetcher,
                                         [this](const std::string& a) { opened.push_back(a); }, bbs.path);
        app->window().onUnloaded = [this] { ++unloaded; };
        return *app;
    }
    std::string DateField() { return bbs.Read("KXDATA.DAT").substr(0, 6); }
    static std::string Today() { return kx::FormatScanDate(std::time(nullptr)); }
};

TEST_F(Updater, NoSysPathsEndsSilently) {
    QFile::remove(QString::fromStdString(bbs.File("KXDATA.DAT")));
    // Missing, and present with a blank main directory (which would name the
    // root directory).
    for (const std::string& sysPaths : {std::string(), std::string(400, ' ')}) {
        QFile::remove(QString::fromStdString(bbs.File("SYSPATHS.CFG")));
        if (!sysPaths.empty()) bbs.Write("SYSPATHS.CFG", sysPaths);
        EXPECT_FALSE(Start("").StartUp());
        EXPECT_FALSE(app->window().isVisible());
        EXPECT_FALSE(bbs.Exists("KXDATA.DAT"));
        EXPECT_FALSE(QFile::exists("/KXDATA.DAT"));
        EXPECT_TRUE(server.requests.empty());
    }
}

TEST_F(Updater, QuietWithNothingFoundEndsSilentlyAfterWritingTheVersion) {
    server.Set(Query("official"), {200, "0;0;0;1,KORVEX,,,060402"});
    EXPECT_FALSE(Start("/quiet").StartUp());
    EXPECT_FALSE(app->window().isVisible());
    std::string rec = bbs.Read("KXDATA.DAT");
    ASSERT_EQ(rec.size(), 66u);
    EXPECT_EQ(rec.substr(6, 15), "1.1.060118     ");
    EXPECT_EQ(rec.substr(0, 6), std::string(6, '\0'));
    EXPECT_EQ(rec.substr(51, 15), "1.1.060402     ");

    // Without KXDATA.DAT the start creates it holding only the own version.
    QFile::remove(QString::fromStdString(bbs.File("KXDATA.DAT")));
    server.Set(Query("official"), {200, "0;0;0;0"});
    EXPECT_FALSE(Start("/quiet").StartUp());
    EXPECT_EQ(bbs.Read("KXDATA.DAT"),
              std::string(6, '\0') + "1.1.060118     " + std::string(45, '\0'));
}

TEST_F(Updater, QuietWithAnUpdateShowsTheWindowAndStampsTheDate) {
    server.Set(Query("build"), {200, "0;0;0;1,KORVEX,H.TXT,N.TXT,060501,KORVEX-1.2.ZIP,1001,ABCDEF"});
    KxUpdate& kx = Start("/type=1 /QUIET");
    ASSERT_TRUE(kx.StartUp());
    FrmMain& w = kx.window();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(kx.state().QuietMode);
    EXPECT_FALSE(kx.state().ScanBusy);
    EXPECT_EQ(DateField(), Today());
    // Stamping the date leaves the versions as they were.
    EXPECT_EQ(bbs.Read("KXDATA.DAT").substr(6), "1.1.060118     " + std::string(30, ' ') + "1.1.060402     ");
    EXPECT_EQ(Text(w.windowTitle()), "KX Update");
    EXPECT_EQ(Text(w.lblScanType->text()), "Update Type: Latest Build");
    EXPECT_EQ(Text(w.lblNotice->text()),
              "Updates available!\nChoose an update and click 'Download' to retrieve the update.");
    ASSERT_EQ(w.lstAvailUpdates->count(), 1);
    EXPECT_EQ(w.lstAvailUpdates->currentRow(), 0);
    EXPECT_EQ(Text(w.lstAvailUpdates->item(0)->text()), "KORVEX .060501  (IRC Client)");
    EXPECT_EQ(Text(w.lblFileInfo->text()), "Filename: korvex-1.2.zip\nSize: .98KB\nMD5: abcdef");
    EXPECT_TRUE(w.cmdOK->isEnabled());
    EXPECT_TRUE(w.cmdFileNotes->isEnabled());
    EXPECT_TRUE(w.cmdHistory->isEnabled());
    EXPECT_TRUE(w.cmdCancel->isEnabled());
    EXPECT_TRUE(w.mnuFile->menuAction()->isEnabled());
    EXPECT_TRUE(w.mnuHelp->menuAction()->isEnabled());

    // Download hands the address to the default handler without the user
    // name and password (no other program or user sees them), and says that
    // the server will ask for them; the window never shows them.
    QTest::mouseClick(w.cmdOK, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"ftp://127.0.0.1/pub/KORVEX/files/korvex-1.2.zip"});
    EXPECT_EQ(Text(w.lblNotice->text()), kNoticeDownloadCredentials);
    for (QLabel* l : w.findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains("s3cret"));
}

TEST_F(Updater, WindowShownDuringTheScanAndErrorNotice) {
    // Nothing set on the server: 404.
    KxUpdate& kx = Start("");
    std::string duringScan;
    server.onRequest = [&] {
        FrmMain& w = kx.window();
        duringScan = (w.isVisible() ? "shown " : "hidden ") + Text(w.lblNotice->text()) +
                     (w.cmdCancel->isEnabled() || w.mnuFile->menuAction()->isEnabled() ? " enabled" : "");
    };
    ASSERT_TRUE(kx.StartUp());
    FrmMain& w = kx.window();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Text(w.lblScanType->text()), "Update Type: Official Releases");
    EXPECT_EQ(Text(w.lblNotice->text()),
              "An error occurred.\nKX Updater could not retrieve update information.");
    EXPECT_EQ(w.lstAvailUpdates->count(), 0);
    EXPECT_FALSE(w.cmdOK->isEnabled());
    EXPECT_FALSE(w.cmdFileNotes->isEnabled());
    EXPECT_FALSE(w.cmdHistory->isEnabled());
    EXPECT_TRUE(w.cmdCancel->isEnabled());
    EXPECT_EQ(DateField(), std::string(6, '\0'));
    EXPECT_EQ(server.requests, std::vector<std::string>{Query("official")});
    EXPECT_EQ(duringScan, "shown Loading... Please wait.");
}

TEST_F(Updater, QuietScanRunsHidden) {
    KxUpdate& kx = Start("/QUIET=1");
    bool visible = true;
    server.onRequest = [&] { visible = kx.window().isVisible(); };
    EXPECT_FALSE(kx.StartUp());
    EXPECT_FALSE(visible);
    EXPECT_EQ(server.requests.size(), 1u);
}

TEST(DefaultHandler, GetsTheAddressAndItsMessagesGoNowhere) {
    // A stand-in for xdg-open that notes its argument and where its output
    // goes, and complains the way xdg-open does.
    BbsDir bin;
    bin.Write("xdg-open",
              "#!/bin/sh\n"
              "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
              "printf '%s\\n%s\\n%s\\n' \"$1\" \"$o\" \"$e\" > \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"$0.out\"\n"
              "echo \"xdg-open: no method available for opening '$1'\" >&2\n");
    QFile::setPermissions(QString::fromStdString(bin.File("xdg-open")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.path) + ":" + path);
    for (const char* refused : {"", "-x", "file:///etc/passwd", "javascript:alert(1)", "ftp//x"}) {
        EXPECT_FALSE(OpenAddressQuietly(refused)) << refused;
    }
    const std::string address = "ftp://kxuser:s3cret@127.0.0.1/pub/KORVEX/files/korvex-1.2.zip";
    EXPECT_TRUE(OpenAddressQuietly(address));
    qputenv("PATH", path);
    QTRY_VERIFY_WITH_TIMEOUT(bin.Exists("xdg-open.out"), 20000);
    // The user name and password never reach another program's command line.
    EXPECT_EQ(bin.Read("xdg-open.out"), "ftp://127.0.0.1/pub/KORVEX/files/korvex-1.2.zip\n/dev/null\n/dev/null\n");
}

TEST_F(Updater, ControlsCaptionsAndTooltips) {
    KxUpdate& kx = Start("");
    FrmMain& w = kx.window();
    EXPECT_EQ(Text(w.fraAvailUpdates->title()), "Available Updates");
    EXPECT_EQ(Text(w.fraFileInfo->title()), "File Information");
    EXPECT_EQ(Text(w.cmdOK->text()), "Download");
    EXPECT_EQ(Text(w.cmdOK->toolTip()), "Download the selected program.");
    EXPECT_EQ(Text(w.cmdFileNotes->text()), "File Notes");
    EXPECT_EQ(Text(w.cmdFileNotes->toolTip()), "View the beta notes for the selected program.");
    EXPECT_EQ(Text(w.cmdHistory->text()), "View History");
    EXPECT_EQ(Text(w.cmdHistory->toolTip()), "View the complete history for the selected program.");
    EXPECT_EQ(Text(w.cmdCancel->text()), "Close");
    std::vector<std::string> file;
    for (QAction* a : w.mnuFile->actions()) file.push_back(a->isSeparator() ? "-" : Text(a->text()));
    EXPECT_EQ(file, (std::vector<std::string>{"&Rescan", "-", "Scan for &Builds", "Scan for &Unofficial Releases",
                                              "Scan for &Official Releases", "-", "E&xit"}));
    EXPECT_EQ(Text(w.mnuFile->title()), "&File");
    EXPECT_EQ(Text(w.mnuHelp->title()), "&Help");
    EXPECT_EQ(Text(w.mnuHelpAbout->text()), "&About...");
    // Prepared for the scan before anything is read.
    w.PrepareForScan();
    EXPECT_EQ(Text(w.lblNotice->text()), "Loading... Please wait.");
    EXPECT_EQ(Text(w.lblScanType->text()), "Update Type:");
    EXPECT_FALSE(w.cmdCancel->isEnabled());
    EXPECT_FALSE(w.mnuFile->menuAction()->isEnabled());
}

TEST_F(Updater, SelectionNotesHistoryAndTheOneViewer) {
    bbs.Touch("kxupdate");
    server.Set(Query("official"),
               {200, "1,KXUPDATE,HIST.TXT,,060119,,2048,MD;0;0;1,KORVEX,HIST.TXT,NOTES.TXT,060501,K.ZIP,5,X"});
    server.Set("/products/KORVEX/files/NOTES.TXT", {200, "Notes of this build   "});
    server.Set("/products/KORVEX/files/HIST.TXT", {200, "1.1.060501 fixes\r\n1.1.060402 first  "});
    KxUpdate& kx = Start("");
    ASSERT_TRUE(kx.StartUp());
    FrmMain& w = kx.window();
    ASSERT_EQ(w.lstAvailUpdates->count(), 2);

    // Item 0 has no download file and no notes: only the history.
    EXPECT_EQ(Text(w.lblFileInfo->text()), "");
    EXPECT_FALSE(w.cmdOK->isEnabled());
    EXPECT_FALSE(w.cmdFileNotes->isEnabled());
    EXPECT_TRUE(w.cmdHistory->isEnabled());

    w.lstAvailUpdates->setCurrentRow(1);
    EXPECT_EQ(Text(w.lblFileInfo->text()), "Filename: k.zip\nSize: 5 bytes\nMD5: x");
    EXPECT_TRUE(w.cmdOK->isEnabled());
    EXPECT_TRUE(w.cmdFileNotes->isEnabled());

    QTest::mouseClick(w.cmdFileNotes, Qt::LeftButton);
    FrmTextDisplay* v = w.viewer();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(Text(v->windowTitle()), "KX Update - File Notes");
    EXPECT_EQ(Text(v->txtDisplay->toPlainText()), "Notes of this build");
    EXPECT_TRUE(v->txtDisplay->font().fixedPitch());

    QTest::mouseClick(w.cmdHistory, Qt::LeftButton);
    EXPECT_EQ(w.viewer(), v);  // the same viewer
    EXPECT_EQ(Text(v->windowTitle()), "KX Update - Program History");
    EXPECT_EQ(Text(v->txtDisplay->toPlainText()), "1.1.060501 fixes\n1.1.060402 first");

    server.Set("/products/KORVEX/files/NOTES.TXT", {404, ""});
    QTest::mouseClick(w.cmdFileNotes, Qt::LeftButton);
    EXPECT_EQ(Text(v->txtDisplay->toPlainText()), "Error downloading information.");

    // Lines of megabytes are shown broken every kViewerLineLength characters
    // (laying out one such line froze the window); a text beyond the fetch's
    // limit (4 MiB) is not shown at all.
    EXPECT_EQ(Text(ScreenText("abcde\r\nfg\rhijk\nl", 2)), "ab\ncd\ne\nfg\nhi\njk\nl");
    server.Set("/products/KORVEX/files/NOTES.TXT", {200, std::string(3 << 20, 'x')});
    QTest::mouseClick(w.cmdFileNotes, Qt::LeftButton);
    QStringList lines = v->txtDisplay->toPlainText().split('\n');
    EXPECT_EQ(lines.size(), (3 << 20) / static_cast<int>(kViewerLineLength));
    EXPECT_EQ(lines.last().size(), static_cast<int>(kViewerLineLength));
    server.Set("/products/KORVEX/files/NOTES.TXT", {200, std::string(5 << 20, 'x')});
    QTest::mouseClick(w.cmdFileNotes, Qt::LeftButton);
    EXPECT_EQ(Text(v->txtDisplay->toPlainText()), "Error downloading information.");

    // Closing the main window ends the program and closes the viewer.
    QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
    EXPECT_EQ(unloaded, 1);
    EXPECT_FALSE(w.isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.viewer(), nullptr);
}

TEST_F(Updater, HostileNamesAreListedWithoutActions) {
    bbs.Touch("kxupdate");
    server.Set(Query("official"),
               {200, "1,../../ETC,PASSWD,SHADOW,060119,EVIL.ZIP,1,M;0;0;"
                     "1,KORVEX,../HIST,NO@TES,060501,USER@EVIL.EXAMPLE:21,5,M"});
    KxUpdate& kx = Start("");
    ASSERT_TRUE(kx.StartUp());
    FrmMain& w = kx.window();
    ASSERT_EQ(w.lstAvailUpdates->count(), 2);
    for (int row : {0, 1}) {
        w.lstAvailUpdates->setCurrentRow(row);
        EXPECT_FALSE(w.cmdOK->isEnabled()) << row;
        EXPECT_FALSE(w.cmdFileNotes->isEnabled()) << row;
        EXPECT_FALSE(w.cmdHistory->isEnabled()) << row;
        w.cmdOK_Click();
        w.cmdFileNotes_Click();
        w.cmdHistory_Click();
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(server.requests, std::vector<std::string>{Query("official")});
}

TEST_F(Updater, OversizedFieldsAreShownCutAndKeepTheWindowsSize) {
    std::string build(1 << 20, '9');
    std::string name(1 << 20, 'F');
    server.Set(Query("official"), {200, "0;0;0;1,KORVEX,H,N," + build + "," + name + ",1," + name});
    KxUpdate& kx = Start("");
    ASSERT_TRUE(kx.StartUp());
    FrmMain& w = kx.window();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.lstAvailUpdates->count(), 1);
    EXPECT_EQ(Text(w.lstAvailUpdates->item(0)->text()),
              "KORVEX ." + std::string(kMaxShownField - 3, '9') + "...  (IRC Client)");
    EXPECT_EQ(Text(w.lblFileInfo->text()), "Filename: " + std::string(kMaxShownField - 3, 'f') +
                                               "...\nSize: 1 bytes\nMD5: " +
                                               std::string(kMaxShownField - 3, 'f') + "...");
    EXPECT_EQ(w.size(), QSize(520, 400));
    EXPECT_TRUE(w.cmdOK->isEnabled());
    QTest::mouseClick(w.cmdOK, Qt::LeftButton);  // the address uses the whole name
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].size(), std::string("ftp://127.0.0.1/pub/KORVEX/files/").size() + name.size());
}

TEST_F(Updater, ScanMenuRescansWithItsType) {
    server.Set(Query("official"), {200, "0;0;0;1,KORVEX,,,060402"});
    server.Set(Query("unofficial"), {200, "0;0;0;1,KORVEX,,,060403,K.ZIP,1,M"});
    KxUpdate& kx = Start("");
    ASSERT_TRUE(kx.StartUp());
    FrmMain& w = kx.window();
    EXPECT_EQ(Text(w.lblNotice->text()),
              "No available updates.\nYou are running the most current versions available.");
    EXPECT_FALSE(kx.state().UpdatesFound);

    w.mnuFileScanUnofficial->trigger();
    EXPECT_EQ(kx.state().ScanType, 2);
    EXPECT_EQ(Text(w.lblScanType->text()), "Update Type: Unofficial and Official Releases");
    ASSERT_EQ(w.lstAvailUpdates->count(), 1);
    EXPECT_TRUE(kx.state().UpdatesFound);
    EXPECT_TRUE(w.cmdCancel->isEnabled());
    EXPECT_TRUE(w.mnuFile->menuAction()->isEnabled());

    w.mnuFileRescan->trigger();  // same type again
    EXPECT_EQ(w.lstAvailUpdates->count(), 1);
    EXPECT_EQ(kx.state().list.entries.size(), 1u);

    w.mnuFileScanOfficial->trigger();
    EXPECT_EQ(w.lstAvailUpdates->count(), 0);
    EXPECT_EQ(Text(w.lblFileInfo->text()), "");
    EXPECT_EQ(server.requests, (std::vector<std::string>{Query("official"), Query("unofficial"),
                                                         Query("unofficial"), Query("official")}));
    // Menu scans do not stamp the date; only the start-up does.
    EXPECT_EQ(DateField(), std::string(6, '\0'));
}

TEST_F(Updater, ClosingDuringAMenuScanEndsTheProgram) {
    server.Set(Query("official"), {200, "0;0;0;1,KORVEX,,,060403,K.ZIP,1,M"});
    KxUpdate& kx = Start("");
    ASSERT_TRUE(kx.StartUp());
    FrmMain& w = kx.window();
    bool closedDuringScan = false;
    server.onRequest = [&] {
        w.close();  // the title bar's close box: a menu scan does not refuse it
        closedDuringScan = !w.isVisible();
    };
    w.mnuFileRescan->trigger();
    EXPECT_TRUE(closedDuringScan);
    EXPECT_EQ(unloaded, 1);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(Updater, ClosingIsRefusedWhileTheStartUpScanRuns) {
    KxUpdate& kx = Start("");
    FrmMain& w = kx.window();
    w.show();
    ASSERT_TRUE(kx.state().ScanBusy);
    w.close();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(unloaded, 0);
    kx.state().ScanBusy = false;
    w.mnuFileExit->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(unloaded, 1);
}

TEST_F(Updater, AboutBox) {
    KxUpdate& kx = Start("");
    ASSERT_TRUE(kx.StartUp());
    FrmAbout about(&kx.window(), kx.state(), [this](const std::string& a) { opened.push_back(a); });
    EXPECT_EQ(Text(about.windowTitle()), "KX Update - About");
    EXPECT_EQ(Text(about.lblProduct->text()), "KX Update");
    EXPECT_EQ(Text(about.lblTitle->text()), "- KX Update Notification Utility");
    EXPECT_EQ(Text(about.lblVersion->text()), "Version 1.1.060118");
    EXPECT_EQ(Text(about.lblWebLink->text()), "https://www.example.test/");
    EXPECT_EQ(Text(about.lblDisclaimer->text()),
              "If you have any suggestions or comments regarding KX Update, please contact us at "
              "help@example.test.");
    EXPECT_EQ(Text(about.cmdOK->text()), "OK");
    QTest::mouseDClick(about.lblWebLink, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.test/"});

    // From the Help menu it is modal; OK closes it.
    bool seen = false;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<FrmAbout*>(QApplication::activeModalWidget());
        seen = box != nullptr && box->isModal();
        if (box) QTest::mouseClick(box->cmdOK, Qt::LeftButton);
    });
    kx.window().mnuHelpAbout->trigger();
    EXPECT_TRUE(seen);
}

}  // namespace
