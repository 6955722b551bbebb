#include "ui/windowed.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "platform/gateway_host.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "ui/desktop.h"
#include "ui/list_controls.h"
#include "ui/main_window.h"
#include "ui/widgets.h"

namespace kx::ui {

int RunWindowed(QApplication& app, GatewayHost& host, SingleInstance& instance) {
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(QStringLiteral("KORVEX"));
    app.setWindowIcon(ProgramIcon());

    Desktop desktop;
    MainWindow window(host.gateway(), host.clock(), desktop);
    host.setReporter(&window);

    window.requestShutdown = [&host, &window] { host.RequestShutdown(window); };
    QObject::connect(&host, &GatewayHost::shutdownFinished, &window, &MainWindow::ShutdownFinished);
    QObject::connect(&host, &GatewayHost::clockTick, &window, &MainWindow::onClockTick);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::BringToFront);
    // The end of the desktop session closes the window like File, Exit.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.SessionEnding(); });

    // SIGTERM, SIGINT and SIGHUP (the desktop session or the system ending the
    // program) end it like File, Exit, also while a modal window or message
    // box is up: those are closed first, and the shut-down runs once their
    // event loops have returned. Before the gateway has started there is
    // nothing to shut down.
    enum class Stage { Starting, Running, Failed } stage = Stage::Starting;
    std::unique_ptr<QSocketNotifier> signalWatch = WatchTerminationSignals(&window, [&window, &stage] {
        window.EndModalWindowsForTermination();
        if (stage == Stage::Running) QTimer::singleShot(0, &window, &MainWindow::ExitProgram);
    });

    std::optional<std::string> fatal = host.Start(window);
    if (fatal) {
        stage = Stage::Failed;
        if (!window.Terminating()) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("KORVEX - Error"), ToQtLines(*fatal),
                            QMessageBox::Ok);
            box.exec();
        }
        return 1;
    }
    stage = Stage::Running;
    if (window.Terminating()) {  // a signal came during the start-up
        window.ExitProgram();
    } else {
        window.ShowAfterStartup();
    }

    // Quitting the event loop any other way still runs the shut-down.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&host, &window] {
        if (!host.shutdownStarted()) {
            window.SessionEnding();
            window.ExitProgram();
        }
    });
    const int rc = window.Unloaded() ? 0 : app.exec();
    signalWatch.reset();
    host.setReporter(nullptr);
    return rc;
}

}  // namespace kx::ui
