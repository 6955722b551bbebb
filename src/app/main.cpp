// korvex [--headless] [--main-dir DIR] [/RESETWINDOW]   run the gateway
// korvex --status [--main-dir DIR]      ask the running gateway for its state
// korvex --help | --version
//
// Started in the BBS main directory (SYSPATHS.CFG in the current directory),
// or told it with --main-dir.
// With a display and the window library built in, the main window runs the
// gateway; otherwise it runs headless: every activity line goes to standard
// output, error lines and fatal errors to standard error, one line each, and
// SIGTERM or SIGINT run the normal shut-down. When standard error is the
// systemd journal, error lines carry the journal's error priority.
// A second start says on standard output which gateway runs (pid, main
// folder) and that it brought it forward.
// Exit status: 0 normal end (also a second start that brought the running
// gateway forward); 1 start-up error, no gateway for --status (or one serving
// another main folder than --main-dir names); 2 bad option.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config/eventlog.h"
#include "core/gateway.h"
#include "engine/status.h"
#include "platform/gateway_host.h"
#include "platform/single_instance.h"
#include "platform/startup.h"
#include "platform/termination_signals.h"
#include "util/text.h"

#if defined(KX_HAVE_UI) && __has_include("ui/windowed.h")
#include <QApplication>
#include <QMessageBox>

#include "ui/windowed.h"
#define KX_WINDOWED 1
#endif

namespace {

constexpr const char* kUsage =
    "Usage: korvex [--headless] [--main-dir DIR] [/RESETWINDOW]\n"
    "       korvex --status [--main-dir DIR]\n"
    "       korvex --help | --version\n"
    "\n"
    "KORVEX, the IRC gateway of a Bramblewood BBS. Start it in the BBS main\n"
    "directory (the folder holding SYSPATHS.CFG) or name that with --main-dir.\n"
    "\n"
    "  --headless      run without windows (also when there is no display):\n"
    "                  activity on standard output, errors on standard error\n"
    "  --main-dir DIR  the BBS main directory (default: the current directory);\n"
    "                  with --status: fail unless the running gateway serves it\n"
    "  /RESETWINDOW    centre the main window and forget its saved place\n"
    "  --status        print the running gateway's sessions and counters\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "One gateway runs per machine: a second start brings the running one\n"
    "forward and ends. Exit status: 0 done, 1 start-up error or (--status) no\n"
    "gateway running, 2 bad option. See korvex(1).\n";

struct Options {
    bool headless = false;
    bool status = false;
    bool help = false;
    bool version = false;
    std::string mainDir;      // --main-dir ("" when not given)
    std::string commandLine;  // everything else, for the gateway's own switches
    std::string bad;          // an unknown option
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--status") {
            o.status = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--main-dir" || a.rfind("--main-dir=", 0) == 0) {
            if (a.size() > 10) {
                o.mainDir = a.substr(11);
            } else if (i + 1 < argc) {
                o.mainDir = argv[++i];
            }
            if (o.mainDir.empty() && o.bad.empty()) o.bad = "--main-dir";  // needs a folder
        } else if (!a.empty() && a[0] == '-') {
            if (o.bad.empty()) o.bad = a;
        } else {
            // Slash switches such as /RESETWINDOW are the gateway's own.
            if (!o.commandLine.empty()) o.commandLine += ' ';
            o.commandLine += a;
        }
    }
    return o;
}

// Whether standard error is the systemd journal ($JOURNAL_STREAM names it).
bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st {};
    if (::fstat(2, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

// One output line per event: line breaks inside become a space, other
// control bytes (a caller's or a server's text may hold terminal escapes)
// become "?".
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool lastBreak = false;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            if (!lastBreak && !out.empty()) out += ' ';
            lastBreak = true;
            continue;
        }
        lastBreak = false;
        out += (b < 0x20 && c != '\t') || b == 0x7F ? '?' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class HeadlessReporter : public kx::Reporter {
public:
    HeadlessReporter() : journal_(StandardErrorIsJournal()) {}
    void AddActivityLine(const std::string& line) override {
        if (line.rfind("Error: ", 0) == 0) {
            Error(line);
            return;
        }
        const std::string out = OneLine(line) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    // Every box a headless gateway shows is an error or a failure notice.
    void MessageBox(const std::string& /*title*/, const std::string& text, Icon) override { Error(text); }
    void Error(const std::string& text) {
        const std::string out = (journal_ ? "<3>" : "") + OneLine(text) + "\n";
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }

private:
    bool journal_;
};

// The banner goes to standard output; every other window step does nothing.
class HeadlessWindow : public kx::GatewayWindow {
public:
    explicit HeadlessWindow(kx::Gateway& g) : g_(g) {}
    void ShowStartupBanner() override {
        std::string text = OneLine(kx::StartupBannerText(g_, "")) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

private:
    kx::Gateway& g_;
};

int RunHeadless(QCoreApplication& app, kx::GatewayHost& host, kx::SingleInstance& instance) {
    HeadlessReporter reporter;
    HeadlessWindow window(host.gateway());
    host.setReporter(&reporter);
    QObject::connect(&instance, &kx::SingleInstance::activationRequested, &app, [&reporter] {
        reporter.AddActivityLine(kx::FormatClockTime(std::time(nullptr)) +
                                 " : Another start of KORVEX found this gateway running (no window to bring "
                                 "forward).");
    });

    const auto signalWatch = kx::WatchTerminationSignals(&app, [&] { host.RequestShutdown(window); });
    if (!signalWatch) {
        reporter.Error(std::string("korvex: cannot watch for termination signals: ") + std::strerror(errno));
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

// A value of the holder's answer to ACTIVATE or WHO ("pid", "main folder").
std::string AnswerValue(const std::string& answer, const std::string& key) {
    size_t at = 0;
    while (at < answer.size()) {
        size_t eol = answer.find('\n', at);
        if (eol == std::string::npos) eol = answer.size();
        const std::string line = answer.substr(at, eol - at);
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        at = eol + 1;
    }
    return "";
}

// The folder the running gateway serves, as the answer to a second start and
// to WHO names it: the BBS's main directory once loaded, else where it runs.
std::string ServedFolder(kx::GatewayHost& host) {
    std::string dir = kx::TrimRight(host.gateway().host.mainDir);
    if (dir.empty()) {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) dir = buf;
    }
    return OneLine(dir);
}

int PrintStatus(const Options& options) {
    const QString name = kx::SingleInstance::EffectiveName(QStringLiteral("KORVEX"));
    std::string answer, error;
    bool running = false;
    if (!options.mainDir.empty()) {
        // The one gateway of the machine must be the one of this BBS.
        std::string who;
        if (kx::SingleInstance::Ask(name, "WHO", &who, &error, &running)) {
            const std::string served = AnswerValue(who, "main folder");
            if (!served.empty() && kx::RealPath(served) != kx::RealPath(options.mainDir)) {
                std::fprintf(stderr, "korvex: the running KORVEX gateway (pid %s) serves %s, not %s\n",
                             AnswerValue(who, "pid").c_str(), served.c_str(), options.mainDir.c_str());
                return 1;
            }
        }
    }
    if (kx::SingleInstance::Ask(name, "STATUS", &answer, &error, &running)) {
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!running) {
        std::fprintf(stderr, "korvex: no KORVEX gateway is running on this machine (%s)\n", error.c_str());
    } else {
        std::fprintf(stderr, "korvex: %s\n", error.c_str());
    }
    return 1;
}

// The instance name; false with the exit code when this process must end.
bool TakeInstanceName(kx::SingleInstance& instance, bool windowed, int& rc) {
    switch (instance.Acquire()) {
        case kx::SingleInstance::Outcome::First:
            return true;
        case kx::SingleInstance::Outcome::Activated: {
            // The running gateway comes forward; this start says which one.
            const std::string& answer = instance.activationAnswer();
            const std::string pid = AnswerValue(answer, "pid");
            const std::string folder = AnswerValue(answer, "main folder");
            std::string which = pid.empty() ? "" : "pid " + pid;
            if (!folder.empty()) which += (which.empty() ? "" : ", ") + ("main folder " + folder);
            const std::string line = "A KORVEX gateway already runs on this machine" +
                                     (which.empty() ? std::string() : " (" + which + ")") +
                                     "; this start brought it forward and ends.\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            rc = 0;
            return false;
        }
        case kx::SingleInstance::Outcome::Failed:
            break;
    }
    const std::string text = instance.error() + " KORVEX does not start.";
    if (windowed) {
        std::fprintf(stderr, "korvex: %s\n", text.c_str());
#ifdef KX_WINDOWED
        QMessageBox::critical(nullptr, QStringLiteral("KORVEX - Error"), QString::fromStdString(text));
#endif
    } else {
        HeadlessReporter().Error("korvex: " + text);
    }
    rc = 1;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Everything the gateway does runs on the one event-loop thread; the
    // helper threads Qt starts need no heap arenas of their own, which would
    // otherwise hold on to memory long after a burst of traffic.
    mallopt(M_ARENA_MAX, 1);
#endif
    const Options options = ParseOptions(argc, argv);
    if (!options.bad.empty()) {
        if (options.bad == "--main-dir") {
            std::fputs("korvex: option '--main-dir' needs a folder\nTry 'korvex --help'.\n", stderr);
        } else {
            std::fprintf(stderr, "korvex: unknown option '%s'\nTry 'korvex --help'.\n", options.bad.c_str());
        }
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("korvex %s\n", kx::kProgramVersion);
        return 0;
    }
    if (options.status) return PrintStatus(options);

    int rc = 0;
    // --main-dir: the gateway runs there, as if started in it. A start that
    // only brings the running gateway forward goes there too (it reads and
    // writes nothing).
    std::string mainDirError;
    if (!options.mainDir.empty() && ::chdir(options.mainDir.c_str()) != 0) {
        mainDirError = "Cannot change to the BBS main directory " + options.mainDir + ": " + std::strerror(errno) +
                       ". KORVEX does not start.";
    }
#ifdef KX_WINDOWED
    if (!options.headless && kx::HasDisplay()) {
        kx::BeginOpeningDisplay("korvex", "use --headless to run without windows");
        QApplication app(argc, argv);
        kx::EndOpeningDisplay();
        if (!mainDirError.empty()) {
            std::fprintf(stderr, "korvex: %s\n", mainDirError.c_str());
            QMessageBox::critical(nullptr, QStringLiteral("KORVEX - Error"), QString::fromStdString(mainDirError));
            return 1;
        }
        kx::SingleInstance instance;
        if (!TakeInstanceName(instance, true, rc)) return rc;
        kx::GatewayHost host;
        host.setCommandLine(options.commandLine);
        instance.setStatusProvider([&host] { return kx::StatusReport(host.gateway(), std::time(nullptr)); });
        instance.setMainFolderProvider([&host] { return ServedFolder(host); });
        return kx::ui::RunWindowed(app, host, instance);
    }
    if (!options.headless) std::fprintf(stderr, "korvex: no display, running headless\n");
#else
    if (!options.headless && kx::HasDisplay()) std::fprintf(stderr, "korvex: built without windows, running headless\n");
#endif

    if (!mainDirError.empty()) {
        HeadlessReporter().Error("korvex: " + mainDirError);
        return 1;
    }
    QCoreApplication app(argc, argv);
    kx::SingleInstance instance;
    if (!TakeInstanceName(instance, false, rc)) return rc;
    kx::GatewayHost host;
    host.setCommandLine(options.commandLine);
    instance.setStatusProvider([&host] { return kx::StatusReport(host.gateway(), std::time(nullptr)); });
    instance.setMainFolderProvider([&host] { return ServedFolder(host); });
    return RunHeadless(app, host, instance);
}
