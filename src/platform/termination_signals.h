// SIGTERM, SIGINT and SIGHUP (the system or the desktop session ending the
// program, Ctrl-C) turned into a call on the Qt event loop, so the gateway
// runs its normal shut-down sequence instead of dying mid-way. SIGPIPE is
// ignored: a reader of standard output that went away must not end the
// gateway in the middle of its shut-down.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kx {

// Calls onSignal (on the event loop, in the context of `context`) for every
// termination signal. Keep the returned notifier alive; null on failure.
std::unique_ptr<QSocketNotifier> WatchTerminationSignals(QObject* context, std::function<void()> onSignal);

}  // namespace kx
