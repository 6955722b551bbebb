// kxupdate: tells the operator of a host BBS which of the maker's programs
// have newer builds. Run in the BBS main directory; "/TYPE=n" (1 latest
// build, 2 unofficial and official releases, 3 official releases) and
// "/QUIET" (show the window only when updates were found). --help and
// --version print and end before any window; another option starting with
// "-" is an error (exit status 2).
// KXUpdate needs a display, also with /QUIET (the list of updates is a
// window): without one, or when the display cannot be opened, it says so in
// one line on standard error and ends with exit status 1. Outside a BBS main
// directory it says why on standard error and ends with exit status 1.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "platform/single_instance.h"
#include "platform/startup.h"
#include "updater/kxupdate_app.h"
#include "updater/qt_html_source.h"
#include "updater/update_logic.h"

namespace {

constexpr const char* kUsage =
    "Usage: kxupdate [/TYPE=1|2|3] [/QUIET]\n"
    "       kxupdate --help | --version\n"
    "\n"
    "KXUpdate lists newer builds of the programs installed in a Bramblewood BBS.\n"
    "Start it in the BBS main directory (the folder holding SYSPATHS.CFG).\n"
    "\n"
    "  /TYPE=n    1 latest build, 2 unofficial and official releases,\n"
    "             3 official releases (default: the BBS's preference, else 3)\n"
    "  /QUIET     show the window only when updates were found\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "KXUPDATE_WEB_ROOT overrides the update service's address. See kxupdate(1).\n";

}  // namespace

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("kxupdate %s\n", kx::upd::kVersionText);
            return 0;
        }
        if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kxupdate: unknown option '%s'\nTry 'kxupdate --help'.\n", a.c_str());
            return 2;
        }
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += a;
    }

    if (!kx::HasDisplay()) {
        std::fputs("kxupdate: no display (DISPLAY and WAYLAND_DISPLAY are not set); KXUpdate shows its list in a "
                   "window and needs a graphical session\n",
                   stderr);
        return 1;
    }
    kx::BeginOpeningDisplay("kxupdate", "KXUpdate needs a graphical session");
    QApplication app(argc, argv);
    kx::EndOpeningDisplay();
    QApplication::setApplicationName(kx::upd::kProgramTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    kx::SingleInstance instance(QStringLiteral("KXUPDATE"));
    switch (instance.Acquire()) {
        case kx::SingleInstance::Outcome::First:
            break;
        case kx::SingleInstance::Outcome::Activated:
            return 0;  // the running utility comes forward
        case kx::SingleInstance::Outcome::Failed: {
            const std::string text = instance.error() + " KXUpdate does not start.";
            std::fprintf(stderr, "kxupdate: %s\n", text.c_str());
            QMessageBox::critical(nullptr, QString::fromUtf8(kx::upd::kProgramTitle), QString::fromStdString(text));
            return 1;
        }
    }

    kx::upd::QtHtmlFetcher fetcher;
    // The result of the hand-over is not examined; the download happens
    // outside the utility.
    auto open = [](const std::string& address) { kx::upd::OpenAddressQuietly(address); };
    kx::upd::KxUpdate updater(commandLine, fetcher, open);
    QObject::connect(&instance, &kx::SingleInstance::activationRequested, [&updater] { updater.ActivateWindow(); });
    updater.window().onUnloaded = [] { QCoreApplication::exit(0); };

    if (!updater.StartUp()) {
        if (updater.noBbsReason().empty()) return 0;  // quiet, nothing found
        std::fprintf(stderr, "kxupdate: %s\n", updater.noBbsReason().c_str());
        return 1;
    }
    return app.exec();
}
