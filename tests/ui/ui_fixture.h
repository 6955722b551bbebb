// Shared pieces of the window tests: one QApplication for the whole program
// (offscreen), a gateway over a private sample BBS, and a desktop that
// records what the windows ask of it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config/sample_bbs.h"
#include "core/gateway.h"
#include "fakes.h"
#include "ui/desktop.h"
#include "util/temp_dir.h"

namespace kx::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

class RecordingDesktop : public ui::Desktop {
public:
    std::vector<std::string> addresses;
    std::vector<std::string> edited;
    struct Start {
        std::string program;
        std::vector<std::string> args;
        std::string workingDir;
    };
    std::vector<Start> started;
    int beeps = 0;
    std::string sysInfo;

    void OpenAddress(const std::string& a) override { addresses.push_back(a); }
    void OpenTextFile(const std::string& p, QObject*,
                      std::function<void(const std::string&)> failed) override {
        edited.push_back(p);
        if (!openFailure.empty() && failed) failed(openFailure);
    }
    std::string openFailure;  // the reason OpenTextFile reports, "" for none
    bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDir) override {
        started.push_back({program, args, workingDir});
        return true;
    }
    void Beep() override { ++beeps; }
    std::string SystemInfoProgram() override { return sysInfo; }
};

// Answers every message box that comes up while it lives (it runs inside
// the box's own event loop), recording "title|text" with the text's line
// ends as Qt shows them ("\n").
class BoxWatcher {
public:
    BoxWatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    std::vector<std::string> texts;

private:
    QTimer timer_;
};

// A gateway whose MainDir is a fresh sample BBS (the current directory is
// restored afterwards; LoadConfiguration changes it).
class UiTest : public ::testing::Test {
protected:
    UiTest() {
        App();
        setenv("TZ", "UTC0", 1);
        tzset();
        SampleBbsOptions opt;
        bbs = WriteSampleInstallation(dir.path(), opt);
        g.clock = &clock;
        g.report = &report;
        g.host.mainDir = bbs.mainDir;
        g.host.dataDir = bbs.dataDir;
        g.host.bbsName = opt.name;
        g.startTime = clock.now;
        g.lastDisplayReset = clock.now;
    }

    std::string File(const std::string& name) const { return bbs.mainDir + "/" + name; }

    CwdGuard cwd;
    TempDir dir;
    SampleBbsResult bbs;
    FakeClock clock;
    RecordingReporter report;
    Gateway g;
};

}  // namespace kx::test
