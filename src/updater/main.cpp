// kxupdate: tells the operator of a host BBS which of the maker's programs
// have newer builds. Run in the BBS main directory; "/TYPE=n" (1 latest
// build, 2 unofficial and official releases, 3 official releases) and
// "/QUIET" (show the window only when updates were found).
#include <QApplication>
#include <string>

#include "platform/single_instance.h"
#include "updater/kxupdate_app.h"
#include "updater/qt_html_source.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(kx::upd::kProgramTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    kx::SingleInstance instance(QStringLiteral("KXUPDATE"));
    if (!instance.Acquire()) return 0;

    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }

    kx::upd::QtHtmlFetcher fetcher;
    // The result of the hand-over is not examined; the download happens
    // outside the utility.
    auto open = [](const std::string& address) { kx::upd::OpenAddressQuietly(address); };
    kx::upd::KxUpdate updater(commandLine, fetcher, open);
    QObject::connect(&instance, &kx::SingleInstance::activationRequested, [&updater] { updater.ActivateWindow(); });
    updater.window().onUnloaded = [] { QCoreApplication::exit(0); };

    if (!updater.StartUp()) return 0;
    return app.exec();
}
