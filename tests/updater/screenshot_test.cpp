// Pictures of KXUpdate's windows for the documentation. Skipped unless
// KX_SCREENSHOT_DIR names the folder for the PNG files
// (scripts/screenshots-kxupdate runs it under Xvfb). The utility runs in a
// sample main directory against a sample answer of the update service on
// loopback.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

#include "fixture.h"
#include "tiny_http.h"
#include "updater/kxupdate_app.h"
#include "updater/qt_html_source.h"

using namespace kx::upd;

namespace {

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        const char* out = std::getenv("KX_SCREENSHOT_DIR");
        if (!out || !*out) GTEST_SKIP() << "KX_SCREENSHOT_DIR not set";
        outDir_ = out;
        QDir().mkpath(QString::fromStdString(outDir_));

        bbs_.WriteSysPaths();
        std::string rec(66, '\0');
        rec.replace(21, 15, "2.4.060101     ");
        rec.replace(51, 15, "1.1.060402     ");
        bbs_.Write("KXDATA.DAT", rec);
        for (const char* program : {"kxupdate", "BRAMBLE.EXE", "korvex"}) bbs_.Touch(program);
        bbs_.Write("KORVEX.INI",
                   "# Addresses of the maker's services (sample values).\n"
                   "WebSiteAddress=https://www.bramblewood-bbs.example/\n"
                   "SupportAddress=support@bramblewood-bbs.example\n"
                   "UpdateDownloadRoot=ftp://sample-user:sample-password@127.0.0.1/pub/\n");
        service_.Set("/products/kxupdate/update.php?type=official&version=1.1.060118",
                     {200,
                      "1,KXUPDATE,HISTORY.TXT,NOTES.TXT,060301,KXUPDATE-1.1.060301.ZIP,1843200,"
                      "9E107D9D372BB6826BD81D3542A419D6;"
                      "1,BRAMBLE,HISTORY.TXT,,060415,BRAMBLE-2.4.060415.ZIP,2621440,"
                      "E4D909C290D0FB1CA068FFADDF22CBD0;"
                      "0;"
                      "1,KORVEX,HISTORY.TXT,NOTES.TXT,060510,KORVEX-1.1.060510.ZIP,1001,"
                      "D41D8CD98F00B204E9800998ECF8427E"});
        service_.Set("/products/KORVEX/files/NOTES.TXT",
                     {200, "KORVEX 1.1.060510\r\n\r\n- Sessions close cleanly when the door hangs up.\r\n"
                           "- Names lists are grouped by channel status.\r\n"});
    }
    void TearDown() override { qunsetenv("KXUPDATE_WEB_ROOT"); }

    // Runs the utility with the web root and the command line given.
    KxUpdate& Start(const std::string& webRoot, const std::string& commandLine) {
        qputenv("KXUPDATE_WEB_ROOT", QByteArray::fromStdString(webRoot));
        app_ = std::make_unique<KxUpdate>(commandLine, fetcher_, [](const std::string&) {}, bbs_.path);
        EXPECT_TRUE(app_->StartUp());
        return *app_;
    }
    void Save(QWidget& w, const std::string& name) {
        w.show();
        w.raise();
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
        const std::string file = outDir_ + "/kxupdate-" + name + ".png";
        ASSERT_TRUE(w.grab().save(QString::fromStdString(file), "PNG")) << file;
    }

    std::string outDir_;
    BbsDir bbs_;
    TinyHttp service_;
    QtHtmlFetcher fetcher_;
    std::unique_ptr<KxUpdate> app_;
};

TEST_F(Screenshots, EveryWindow) {
    // 1. Updates found: the list with the first update's file information.
    FrmMain& w = Start(service_.Root(), "/TYPE=3").window();
    ASSERT_EQ(w.lstAvailUpdates->count(), 3);
    Save(w, "main");
    // 2. The gateway's release notes in the text viewer.
    w.lstAvailUpdates->setCurrentRow(2);
    w.lstAvailUpdates_Click();
    w.cmdFileNotes_Click();
    ASSERT_NE(w.viewer(), nullptr);
    Save(*w.viewer(), "notes");
    w.viewer()->close();
    {  // 3. The About box.
        FrmAbout about(&w, app_->state(), [](const std::string&) {});
        Save(about, "about");
    }
    w.close();
    // 4. The service cannot be reached (nothing listens on port 1).
    FrmMain& failed = Start("http://127.0.0.1:1/", "/TYPE=2").window();
    Save(failed, "error");
    failed.close();
}

}  // namespace
