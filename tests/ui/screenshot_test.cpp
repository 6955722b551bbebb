// Pictures of every window for the documentation. Skipped unless
// KX_SCREENSHOT_DIR names the folder for the PNG files (scripts/screenshots
// runs it under Xvfb); KX_SCREENSHOT_BBS may name a sample BBS to use.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <unistd.h>

#include "config/servers.h"
#include "engine/startup.h"
#include "ui/about_dialogs.h"
#include "ui/config_dialog.h"
#include "ui/main_window.h"
#include "ui/server_dialogs.h"
#include "ui_fixture.h"

namespace kx::test {
namespace {

// Starts a gateway on fake clock, pump and sockets, brings its windows into a presentable state
// one after another and saves each as a PNG file. SetUp settles the output folder, time zone and
// BBS folder, or skips the test; Save does the showing and grabbing. The test body runs in a fixed
// order, since sessions must exist before the main window is taken and the server list must be
// written before the dialogs that read it are built.
class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        const char* out = std::getenv("KX_SCREENSHOT_DIR");
        // An empty variable counts as unset. A skip in SetUp also keeps the test body from
        // running.
        if (!out || !*out) GTEST_SKIP() << "KX_SCREENSHOT_DIR not set";
        outDir_ = out;
        QDir().mkpath(QString::fromStdString(outDir_));
        App();
        // A fixed zone makes local times in the pictures the same on any machine; tzset makes the
        // C library take up the change.
        setenv("TZ", "UTC0", 1);
        tzset();
        const char* bbs = std::getenv("KX_SCREENSHOT_BBS");
        if (bbs && *bbs) {
            mainDir_ = bbs;
        } else {
            SampleBbsOptions opt;
            mainDir_ = WriteSampleInstallation(dir_.path(), opt).mainDir;
        }
        ASSERT_EQ(::chdir(mainDir_.c_str()), 0);
    }

    void Save(QWidget& w, const char* name) {
        w.show();
        w.raise();
        // Ten rounds of at least 20 ms let layout and painting settle before the grab.
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
        const std::string file = outDir_ + "/" + name + ".png";
        ASSERT_TRUE(w.grab().save(QString::fromStdString(file), "PNG")) << file;
    }

    CwdGuard cwd_;
    TempDir dir_;
    std::string outDir_;
    std::string mainDir_;
};

TEST_F(Screenshots, EveryWindow) {
    FakeClock clock;
    FakePump pump(clock);
    FakeSockets sockets;
    RecordingDesktop desktop;
    Gateway g;
    g.clock = &clock;
    g.pump = &pump;
    g.sockets = &sockets;
    ui::MainWindow w(g, clock, desktop);
    g.report = &w;
    w.showBox = [](const std::string&, const std::string&, Reporter::Icon) {};
    ASSERT_FALSE(StartGateway(g, w).has_value());
    // Two callers open sessions, one leaves again.
    clock.Advance(95);
    // Slot 1 is closed again below while slot 2 stays open, so the picture has one live session
    // and the traces of a finished one.
    OpenConnection(g, 1, {"127.0.0.1", "6667", "Rowan", "rowan 0 * :Rowan"});
    clock.Advance(41);
    OpenConnection(g, 2, {"irc.example.org", "6667", "Ivy", "ivy 0 * :Ivy"});
    clock.Advance(610);
    CloseConnection(g, 1);
    // Called by hand, so the window catches up with the fake clock before it is saved.
    w.onClockTick();
    Save(w, "main_window");
    w.onShrinkClicked();
    Save(w, "main_window_narrow");
    w.onExpandClicked();
    w.hide();

    ui::ConfigDialog config(g, &w);
    Save(config, "settings_dialog");
    config.findChild<QTabWidget*>("tabPages")->setCurrentIndex(1);
    Save(config, "settings_dialog_network");

    SaveIrcServers(mainDir_, {"irc.bramblewood.example 6667 0", "irc.libera.example 6697 12",
                              "chat.example.net 7000 3", "127.0.0.1 6667 0 secret"});
    ui::ServerListDialog servers(mainDir_, &w);
    servers.List()->setCurrentRow(1);
    Save(servers, "server_list");
    // Rows count from 0 and servers from 1: row 1 above and server 2 here are the same entry.
    ui::ServerEditDialog edit(mainDir_, 2, &w);
    Save(edit, "server_edit");

    ui::WebAddresses web = w.Web();
    ui::AboutDialog about(g.programVersion, g.startTime, clock.now, web, desktop, &w);
    Save(about, "about_box");
    ui::UpdateLauncher launcher(mainDir_, desktop, &w);
    Save(launcher, "update_launcher");
    ShutdownGateway(g, w);
}

}  // namespace
}  // namespace kx::test
