// One update utility at a time: the first instance listens on a local socket
// named after the program title and the user; a second start connects to it,
// asks it to bring its window to the front and ends. No named mutex.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace kx::upd {

class UpdaterInstance : public QObject {
    Q_OBJECT
public:
    // `name` defaults to the program title plus the user id.
    explicit UpdaterInstance(QString name = QString());
    ~UpdaterInstance() override;

    // True when no other instance runs; this one then answers later starts.
    // False when another instance was found and has been asked to come to
    // the front.
    bool BecomeFirst();

    // Called in the first instance when a later start asks for the window.
    std::function<void()> onActivate;

    const QString& name() const { return name_; }

private:
    QString name_;
    QLocalServer server_;
};

}  // namespace kx::upd
