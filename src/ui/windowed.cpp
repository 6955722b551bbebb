#include "ui/windowed.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/gateway_host.h"
#include "platform/single_instance.h"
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
    MainWindow window(host.gateway(), desktop);
    host.setReporter(&window);

    window.requestShutdown = [&host, &window] { host.RequestShutdown(window); };
    QObject::connect(&host, &GatewayHost::shutdownFinished, &window, &MainWindow::ShutdownFinished);
    QObject::connect(&host, &GatewayHost::clockTick, &window, &MainWindow::Timer3_Timer);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::BringToFront);
    // The end of the desktop session closes the window like File, Exit.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.SessionEnding(); });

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
    int rc = app.exec();
    host.setReporter(nullptr);
    return rc;
}

}  // namespace kx::ui
