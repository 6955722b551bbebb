// The gateway with its main window: start-up, the event loop, shut-down.
#pragma once

class QApplication;

namespace kx {
class GatewayHost;
class SingleInstance;
}  // namespace kx

namespace kx::ui {

// Runs the gateway windowed until it is shut down. Returns the exit code
// (1 when the host BBS could not be found).
int RunWindowed(QApplication& app, GatewayHost& host, SingleInstance& instance);

}  // namespace kx::ui
