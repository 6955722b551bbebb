#include "ui/desktop.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include "config/extra_settings.h"
#include "platform/default_handler.h"
#include "ui/list_controls.h"

namespace kx::ui {

void Desktop::OpenAddress(const std::string& address) {
    if (!address.empty()) OpenWithDefaultHandler(address);
}

void Desktop::OpenInTextEditor(const std::string& path) {
    const QString visual = qEnvironmentVariable("VISUAL").trimmed();
    if (!visual.isEmpty()) {
        QStringList cmd = QProcess::splitCommand(visual);
        if (!cmd.isEmpty()) {
            std::vector<std::string> args;
            for (int i = 1; i < cmd.size(); ++i) args.push_back(FromQt(cmd.at(i)));
            args.push_back(path);
            if (kx::StartProgram(FromQt(cmd.at(0)), args, std::string())) return;
        }
    }
    OpenWithDefaultHandler(path);
}

bool Desktop::StartProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingDir) {
    return kx::StartProgram(program, args, workingDir);
}

void Desktop::Beep() { QApplication::beep(); }

std::string Desktop::SystemInfoProgram() {
    for (const char* name : {"hardinfo", "gnome-system-monitor", "kinfocenter"}) {
        QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) return FromQt(path);
    }
    return {};
}

WebAddresses LoadWebAddresses(std::string_view mainDir) {
    WebAddresses w;
    w.website = ReadExtraSetting(mainDir, "WebSiteAddress", kDefaultWebSiteAddress);
    w.support = ReadExtraSetting(mainDir, "SupportAddress", kDefaultSupportAddress);
    std::string base = w.website;
    if (!base.empty() && base.back() != '/') base += '/';
    w.home = ReadExtraSetting(mainDir, "HomePageAddress", base + "products/korvex/index.php");
    w.supportPage =
        ReadExtraSetting(mainDir, "SupportPageAddress", base + "products/korvex/support/index.php");
    w.docs = ReadExtraSetting(mainDir, "DocsAddress", base + "products/korvex/support/docs/index.php");
    w.donate = ReadExtraSetting(mainDir, "DonateAddress", kDefaultDonateAddress);
    w.updaterDownload =
        ReadExtraSetting(mainDir, "UpdaterDownloadAddress", std::string(kDefaultUpdateDownloadRoot) + "kxupdate");
    return w;
}

}  // namespace kx::ui
