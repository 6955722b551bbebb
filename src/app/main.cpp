// korvex [--headless] [/RESETWINDOW]
//
// Started in the BBS main directory (SYSPATHS.CFG in the current directory).
// With a display and the window library built in, the main window runs the
// gateway; otherwise it runs headless: every activity line goes to standard
// output, message boxes and fatal errors to standard error, and SIGTERM or
// SIGINT run the normal shut-down.
#include <malloc.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/gateway_host.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"

#if defined(KX_HAVE_UI) && __has_include("ui/windowed.h")
#include <QApplication>

#include "ui/windowed.h"
#define KX_WINDOWED 1
#endif

namespace {

class HeadlessReporter : public kx::Reporter {
public:
    void AddActivityLine(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void MessageBox(const std::string& /*title*/, const std::string& text, Icon) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
};

// The banner goes to standard output; every other window step does nothing.
class HeadlessWindow : public kx::GatewayWindow {
public:
    explicit HeadlessWindow(kx::Gateway& g) : g_(g) {}
    void ShowStartupBanner() override {
        std::string text = kx::StartupBannerText(g_, "");
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

private:
    kx::Gateway& g_;
};

bool HasDisplay() {
    for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(var);
        if (v && *v) return true;
    }
    return false;
}

int RunHeadless(QCoreApplication& app, kx::GatewayHost& host) {
    HeadlessReporter reporter;
    HeadlessWindow window(host.gateway());
    host.setReporter(&reporter);

    const auto signalWatch = kx::WatchTerminationSignals(&app, [&] { host.RequestShutdown(window); });
    if (!signalWatch) {
        std::perror("korvex: cannot watch for termination signals");
        return 1;
    }
    QObject::connect(&host, &kx::GatewayHost::shutdownFinished, &app, [&](bool ok) {
        if (!ok) reporter.MessageBox("KORVEX - Error", "An Error Occurred While Unloading!",
                                     kx::Reporter::Icon::Information);
        app.quit();
    });

    if (auto fatal = host.Start(window)) {
        reporter.MessageBox("KORVEX - Error", *fatal, kx::Reporter::Icon::Critical);
        return 1;
    }
    const int rc = app.exec();
    host.setReporter(nullptr);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Everything the gateway does runs on the one event-loop thread; the
    // helper threads Qt starts need no heap arenas of their own, which would
    // otherwise hold on to memory long after a burst of traffic.
    mallopt(M_ARENA_MAX, 1);
#endif
    bool headless = false;
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
            continue;
        }
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += argv[i];
    }

#ifdef KX_WINDOWED
    if (!headless && HasDisplay()) {
        QApplication app(argc, argv);
        kx::SingleInstance instance;
        if (!instance.Acquire()) return 0;  // the running gateway comes forward
        kx::GatewayHost host;
        host.setCommandLine(commandLine);
        return kx::ui::RunWindowed(app, host, instance);
    }
    if (!headless) std::fprintf(stderr, "korvex: no display, running headless\n");
#else
    if (!headless && HasDisplay()) std::fprintf(stderr, "korvex: built without windows, running headless\n");
#endif

    QCoreApplication app(argc, argv);
    kx::SingleInstance instance;
    if (!instance.Acquire()) return 0;  // the running gateway comes forward
    kx::GatewayHost host;
    host.setCommandLine(commandLine);
    return RunHeadless(app, host);
}
