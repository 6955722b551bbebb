#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>

namespace kx {

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();  // removes the socket file
    if (lockFd_ >= 0) ::close(lockFd_);  // the lock ends with it; the file stays
}

QString SingleInstance::RuntimeDir() {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists()) return QString::fromLocal8Bit(xdg);
    // A folder of our own under the temporary directory, private to the user.
    const QString dir = QDir::tempPath() + QStringLiteral("/korvex-") + QString::number(::getuid());
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

QString SingleInstance::LockPath() const { return RuntimeDir() + "/" + name_ + ".lock"; }
QString SingleInstance::SocketPath() const { return RuntimeDir() + "/" + name_ + ".sock"; }

bool SingleInstance::Acquire() {
    if (lockFd_ >= 0) return true;
    const QByteArray lock = QFile::encodeName(LockPath());
    int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No lock file possible: there is no way to tell; run as the first.
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ActivatePreviousInstance();
        return false;
    }
    lockFd_ = fd;
    server_ = new QLocalServer(this);
    QLocalServer::removeServer(SocketPath());  // left by an instance that crashed
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (server_->listen(SocketPath())) {
        connect(server_, &QLocalServer::newConnection, this, [this]() {
            while (QLocalSocket* c = server_->nextPendingConnection()) {
                connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
                connect(c, &QLocalSocket::readyRead, this, [this, c]() {
                    if (c->readAll().startsWith("activate")) emit activationRequested();
                    c->disconnectFromServer();
                });
            }
        });
    }
    return true;
}

void SingleInstance::ActivatePreviousInstance() {
    QLocalSocket sock;
    sock.connectToServer(SocketPath());
    if (!sock.waitForConnected(2000)) return;  // still starting: end silently
    sock.write("activate\n");
    sock.waitForBytesWritten(2000);
    sock.disconnectFromServer();
}

}  // namespace kx
