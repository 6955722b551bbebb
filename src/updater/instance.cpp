/*
 * Lets one running copy of the utility be found by later starts through a local socket. A start
 * first tries to connect; when that succeeds it sends ACTIVATE and stops, otherwise it takes over
 * the name and answers such messages through onActivate.
 */
#include "updater/instance.h"

#include <QLocalSocket>
#include <unistd.h>

#include "updater/update_logic.h"

namespace kx::upd {

UpdaterInstance::UpdaterInstance(QString name) : name_(std::move(name)) {
    if (name_.isEmpty()) {
        name_ = QString::fromLatin1(kProgramTitle).remove(' ') + "-" +
                QString::number(static_cast<qulonglong>(getuid()));
    }
}

UpdaterInstance::~UpdaterInstance() = default;

// The probe must come before removeServer, which would otherwise delete the socket of an instance
// still listening.
bool UpdaterInstance::BecomeFirst() {
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(1000)) {
            probe.write("ACTIVATE\n");
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket file left by an instance that died is stale.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_)) return true;  // still run; only activation is lost
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting connections, so the queue is
        // emptied.
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("ACTIVATE") && onActivate) onActivate();
            });
        }
    });
    return true;
}

}  // namespace kx::upd
