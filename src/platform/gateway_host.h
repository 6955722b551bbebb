// The gateway on the Qt event loop: owns the Gateway state, the clock, the
// event pump, the socket set and the three timers of the main window:
//   Timer1  500 ms  SessionPoll
//   Timer2  500 ms  InputPoll
//   Timer3 1000 ms  clockTick() for the window
// The timers follow g.timer1Enabled..timer3Enabled after every tick and after
// Start(); data arriving on a node's socket runs DataArrival. A fourth timer,
// the node timer, runs AdvanceDueNodes at the earliest deadline of any node
// (EarliestDeadlineMs) and stands still when none has one.
#pragma once

#include <QObject>
#include <QTimer>
#include <optional>
#include <string>

#include "core/gateway.h"
#include "engine/startup.h"
#include "platform/folder_watch.h"
#include "platform/qt_ports.h"

namespace kx {

class GatewayHost : public QObject {
    Q_OBJECT
public:
    explicit GatewayHost(QObject* parent = nullptr);
    ~GatewayHost() override;

    Gateway& gateway() { return g_; }
    QtSocketSet& sockets() { return *sockets_; }
    EventPump& pump() { return pump_; }
    Clock& clock() { return clock_; }

    // Must be set before Start(); the reporter must outlive the host's use.
    void setReporter(Reporter* reporter) { g_.report = reporter; }
    // The program's arguments joined by spaces ("/RESETWINDOW" is read here).
    void setCommandLine(const std::string& commandLine) { g_.commandLine = commandLine; }

    // The start-up sequence (StartGateway), then the timers start. Returns the
    // fatal error text (show it titled "KORVEX - Error", end with code 1).
    std::optional<std::string> Start(GatewayWindow& window);

    // The shut-down sequence: runs at once, or, when a poll pass is running,
    // as soon as that pass has ended early. Emits shutdownFinished(ok)
    // exactly once; with ok false the caller shows "An Error Occurred While
    // Unloading!" titled "KORVEX - Error".
    // The window must stay alive until then.
    void RequestShutdown(GatewayWindow& window);
    bool shutdownStarted() const { return shutdownPending_ || shutdownDone_; }
    bool shutdownDone() const { return shutdownDone_; }

    // Starts or stops the QTimers to match g.timerNEnabled.
    void SyncTimers();

signals:
    void clockTick();
    void shutdownFinished(bool ok);

private:
    void OnTimer1();
    void SyncDeliveryTimer();
    void StartWatch();
    void OnTimer2();
    void MaybeRunShutdown();

    Gateway g_;
    QtClock clock_;
    QtEventPump pump_;
    QtSocketSet* sockets_;
    QTimer timer1_;
    QTimer timer2_;
    QTimer timer3_;
    QTimer deliveryTimer_;
    ExchangeFolderWatch watch_;
    GatewayWindow* shutdownWindow_ = nullptr;
    bool shutdownPending_ = false;
    bool shutdownDone_ = false;
};

}  // namespace kx
