#include "ui/desktop.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "config/extra_settings.h"
#include "platform/default_handler.h"
#include "ui/list_controls.h"

namespace kx::ui {

void Desktop::OpenAddress(const std::string& address) {
    if (!address.empty()) OpenWithDefaultHandler(address);
}

void Desktop::OpenTextFile(const std::string& path, QObject* context,
                           std::function<void(const std::string& reason)> failed) {
    // The handler normally hands the file to the editor and ends at once; its
    // exit code tells whether it found one. It is not tied to the window:
    // closing the gateway does not end it.
    // Without a handler nothing is started: a start that fails leaves a
    // forked child behind until Qt reaps it, and the failure box would wait
    // on top of that defunct process.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        if (failed) {
            QMetaObject::invokeMethod(
                context, [failed] { failed("the desktop's file handler (xdg-open) could not be started."); },
                Qt::QueuedConnection);
        }
        return;
    }
    auto* handler = new QProcess(QCoreApplication::instance());
    handler->setProgram(QStringLiteral("xdg-open"));
    handler->setArguments({QFileInfo(ToQt(path)).absoluteFilePath()});
    handler->setStandardInputFile(QProcess::nullDevice());
    handler->setStandardOutputFile(QProcess::nullDevice());
    handler->setStandardErrorFile(QProcess::nullDevice());
    // The handler is gone (its process reaped) before the failure is shown:
    // a message box waiting for OK must not keep a defunct child around.
    auto report = [handler, context, failed = std::move(failed)](const std::string& reason) {
        handler->disconnect();
        handler->deleteLater();
        if (failed && !reason.empty()) {
            QMetaObject::invokeMethod(context, [failed, reason] { failed(reason); }, Qt::QueuedConnection);
        }
    };
    QObject::connect(handler, &QProcess::errorOccurred, context, [handler, report](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            report("the desktop's file handler (xdg-open) could not be started.");
    });
    QObject::connect(handler, &QProcess::finished, context,
                     [report](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             report("the desktop's file handler (xdg-open) ended abnormally.");
                         else if (code != 0)
                             report("the desktop has no program for it (xdg-open ended with code " +
                                    std::to_string(code) + ").");
                         else
                             report("");
                     });
    // Without the window the process still ends and is cleaned up.
    QObject::connect(handler, &QProcess::finished, handler, &QObject::deleteLater);
    handler->start();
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
