// The windowed gateway and termination signals: SIGTERM ends the program also
// while a modal box waits for a click (drawn offscreen, so nobody can click).
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/sample_bbs.h"
#include "irc_fixture.h"
#include "util/files.h"
#include "util/temp_dir.h"

namespace kx {
namespace {

using itest::EnsureApp;
using itest::WaitUntil;
using test::TempDir;

// Whether the process has its own handler for SIGTERM (SigCgt in
// /proc/<pid>/status), i.e. is far enough to turn the signal into a shut-down.
bool CatchesSigterm(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1)) & 1;
    }
    return false;
}

class WindowedKorvex : public ::testing::Test {
protected:
    WindowedKorvex() { EnsureApp(); }
    ~WindowedKorvex() override {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
    void Start(const std::string& workDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
        const std::string unique = runtime.path().substr(runtime.path().rfind('/') + 1);
        env.insert("KORVEX_INSTANCE_NAME", QString::fromStdString("KORVEX-test-" + unique));
        env.insert("TZ", "UTC");
        proc.setProcessEnvironment(env);
        proc.setWorkingDirectory(QString::fromStdString(workDir));
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.start(QString::fromStdString(std::string(KX_BIN_DIR) + "/korvex"), {});
        ASSERT_TRUE(proc.waitForStarted(5000));
    }
    // Sends SIGTERM once the program handles it; the exit code, -1 when it
    // did not end normally within 15 seconds.
    int TerminateWhen(const std::function<bool()>& ready) {
        const qint64 pid = proc.processId();
        if (!WaitUntil([&] { return CatchesSigterm(pid) && ready(); }, 15000)) return -1;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        WaitUntil([&] { return proc.state() == QProcess::NotRunning; }, 15000);
        if (proc.state() != QProcess::NotRunning || proc.exitStatus() != QProcess::NormalExit) return -1;
        return proc.exitCode();
    }

    TempDir runtime;
    TempDir work;
    QProcess proc;
};

TEST_F(WindowedKorvex, SigtermEndsTheStartUpErrorBox) {
    // No SYSPATHS.CFG: the fatal error box comes up and waits for a click.
    // With no gateway started there is nothing to shut down (a shut-down
    // would write its last event-log line to /KORVEX.LOG).
    const int64_t rootLog = FileSize("/KORVEX.LOG");
    Start(work.path());
    EXPECT_EQ(TerminateWhen([] { return true; }), 1);
    EXPECT_EQ(FileSize("/KORVEX.LOG"), rootLog);
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

TEST_F(WindowedKorvex, SigtermShutsTheRunningGatewayDown) {
    SampleBbsOptions opt;
    opt.nodes = 1;
    const SampleBbsResult bbs = WriteSampleInstallation(work.path(), opt);
    Start(bbs.mainDir);
    const std::string output = bbs.dataDir + "/IRC0.A";
    EXPECT_EQ(TerminateWhen([&] { return FileExists(output); }), 0);
    EXPECT_FALSE(FileExists(output));  // the shut-down ran
}

}  // namespace
}  // namespace kx
