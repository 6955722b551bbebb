#include "ui/windowed.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <memory>

#include "platform/gateway_host.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "ui/desktop.h"
#include "ui/list_controls.h"
#include "ui/main_window.h"
#include "ui/widgets.h"

namespace kx::ui {

namespace {

// SIGTERM, SIGINT and SIGHUP (the desktop session or the system ending the
// program) run the shut-down sequence like File, Exit.
std::unique_ptr<QSocketNotifier> WatchSignals(MainWindow& window) {
    return WatchTerminationSignals(&window, [&window] {
        window.SessionEnding();
        window.ExitProgram();
    });
}

}  // namespace

int RunWindowed(QApplication& app, GatewayHost& host, SingleInstance& instance) {
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(QStringLiteral("KORVEX"));
    app.setWindowIcon(ProgramIcon());

    Desktop desktop;
    MainWindow window(host.gateway(), desktop);
    host.setReporter(&window);

    window.requestShutdown = [&host, &window] { host.RequestShutdown(window); };
    QObject::connect(&host, &GatewayHost::shutdownFinished, &window, &MainWindow::ShutdownFinished);
    QObject::connect(&host, &GatewayHost::clockTick, &window, &MainWindow::Timer3_Timer);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::BringToFront);
    // The end of the desktop session closes the window like File, Exit.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.SessionEnding(); });
    std::unique_ptr<QSocketNotifier> signalWatch = WatchSignals(window);

    if (std::optional<std::string> fatal = host.Start(window)) {
        QMessageBox::critical(nullptr, QStringLiteral("KORVEX - Error"), ToQtLines(*fatal));
        return 1;
    }
    window.ShowAfterStartup();

    // Quitting the event loop any other way still runs the shut-down.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&host, &window] {
        if (!host.shutdownStarted()) {
            window.SessionEnding();
            window.ExitProgram();
        }
    });
    const int rc = app.exec();
    signalWatch.reset();
    host.setReporter(nullptr);
    return rc;
}

}  // namespace kx::ui
