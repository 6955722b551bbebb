// Only one KORVEX per user. The first instance listens on a local socket
// (KORVEX.sock) and holds a lock on KORVEX.lock, both in the runtime folder
// ($XDG_RUNTIME_DIR, else a private folder under the temporary directory).
// The held lock stands for the named "KORVEX" mutex: other programs may test
// it (flock LOCK_EX|LOCK_NB fails while KORVEX runs). A second instance finds
// the lock taken, asks the first to come forward ("activate") and ends; it
// reads and writes no other file.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace kx {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: "KORVEX" for the gateway (socket NAME.sock, lock NAME.lock).
    explicit SingleInstance(const QString& name = QStringLiteral("KORVEX"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance: the lock is held and the
    // activation socket listens. False when another instance runs; it has
    // then been asked to come forward (ActivatePreviousInstance).
    bool Acquire();
    bool IsPrimary() const { return lockFd_ >= 0; }

    // The folder of the socket and the lock file.
    static QString RuntimeDir();
    QString LockPath() const;
    QString SocketPath() const;

signals:
    // A second start asked this instance to bring its window to the front.
    void activationRequested();

private:
    void ActivatePreviousInstance();

    QString name_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace kx
