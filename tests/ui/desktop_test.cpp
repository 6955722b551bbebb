// The real desktop adapter: text files go to the desktop's handler
// (xdg-open, here a stand-in script on PATH) and its failures come back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QProcess>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "ui/desktop.h"
#include "ui_fixture.h"

namespace kx::test {
namespace {

// Children of this process that have ended and are not reaped yet.
int DefunctChildren() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (state == 'Z' && ppid == ::getpid()) ++n;
    }
    return n;
}

// PATH holds only the given folder while the guard lives.
class PathGuard {
public:
    explicit PathGuard(const std::string& dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", dir.c_str(), 1);
    }
    ~PathGuard() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST(DesktopHandler, TextFileGoesToTheHandlerAndFailuresComeBack) {
    App();
    TempDir bin;
    TempDir empty;
    TempDir files;
    files.Write("KORVEX.LOG", "log\r\n");
    // Records its arguments, chatters on both outputs, ends with the code asked for.
    bin.Write("xdg-open",
              "#!/bin/sh\n"
              "echo \"no method available for opening '$1'\"\n"
              "echo \"xdg-open: unexpected\" >&2\n"
              "printf '%s' \"$*\" > \"$KX_FAKE_HANDLER_LOG\"\n"
              "exit \"$KX_FAKE_HANDLER_CODE\"\n");
    ASSERT_EQ(::chmod(bin.File("xdg-open").c_str(), 0755), 0);
    setenv("KX_FAKE_HANDLER_LOG", files.File("args").c_str(), 1);

    struct Case {
        const char* code;
        bool installed;
        const char* reason;
    } cases[] = {
        {"0", true, nullptr},
        {"3", true, "the desktop has no program for it (xdg-open ended with code 3)."},
        {"0", false, "the desktop's file handler (xdg-open) could not be started."},
    };
    for (const Case& c : cases) {
        PathGuard path(c.installed ? bin.path() : empty.path());
        setenv("KX_FAKE_HANDLER_CODE", c.code, 1);
        std::remove(files.File("args").c_str());
        ui::Desktop desktop;
        QObject context;
        std::vector<std::string> reasons;
        int defunctAtReport = -1;
        desktop.OpenTextFile(files.File("KORVEX.LOG"), &context, [&](const std::string& r) {
            reasons.push_back(r);
            // A message box would wait here for OK: the handler is reaped already.
            defunctAtReport = DefunctChildren();
        });
        // Done once the handler's process object is gone and a failure has come back.
        QTRY_VERIFY_WITH_TIMEOUT(
            QCoreApplication::instance()->findChildren<QProcess*>().isEmpty() && (!c.reason || !reasons.empty()),
            10000);
        if (c.reason) {
            EXPECT_EQ(defunctAtReport, 0) << c.code;
            EXPECT_EQ(reasons, std::vector<std::string>{c.reason}) << c.code;
        } else {
            EXPECT_TRUE(reasons.empty()) << reasons.front();
        }
        if (c.installed) {
            EXPECT_EQ(files.Read("args"), files.File("KORVEX.LOG")) << c.code;
        }
    }
    unsetenv("KX_FAKE_HANDLER_LOG");
    unsetenv("KX_FAKE_HANDLER_CODE");
}

}  // namespace
}  // namespace kx::test
