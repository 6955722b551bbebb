// One KORVEX per machine. The running gateway holds the machine-wide name
// "KORVEX": a listening Unix socket in the Linux abstract namespace (no file,
// no folder, shown by `ss -xl` as "@KORVEX"; the name is released by the
// kernel when the process ends, however it ends). Every start tries to take
// the name:
//   - taken: this process is the first instance and keeps the name for its
//     whole life;
//   - in use by a KORVEX: the start asks it to come forward ("ACTIVATE") and
//     ends with exit code 0, reading and writing no other file;
//   - in use by something that does not answer as KORVEX, or not available
//     for another reason: a start-up error (the caller reports it and ends
//     with exit code 1).
// The same socket answers "STATUS" with the gateway's status text (korvex
// --status); every request is taken from the gateway's own user and root
// only (anyone else is refused at once). A holder of the name is trusted only when it runs as this process's
// user or root (SO_PEERCRED); a name held by another account is a start-up
// error that names the account. The holder serves a few clients at a time,
// drops idle ones, and brings its window forward for a few starts in a row,
// then at most once a second.
//
// KXUpdate uses the name "KXUPDATE" the same way.
//
// KORVEX_INSTANCE_NAME (for tests only) replaces the name: the gateway takes
// the given name, KXUpdate the given name + "-KXUPDATE"; tests that run
// gateways side by side give each its own name.
//
// Protocol: the client sends one request line ("ACTIVATE", "WHO" or
// "STATUS"); the holder answers "KXI OK", "KXI DENIED <reason>" or "KXI
// ERROR <reason>" on the first line and closes the connection. After "KXI OK"
// follows, for STATUS, the status text; for ACTIVATE and WHO (WHO asks
// without bringing anything forward) the line "pid <n>" and "main folder
// <path>".
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QLocalServer;
class QSocketNotifier;

namespace kx {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        First,      // the name is ours until the process ends
        Activated,  // another instance holds it and was asked to come forward
        Failed,     // the name could not be taken: see error()
    };

    // name: "KORVEX" for the gateway, "KXUPDATE" for the update utility
    // (before KORVEX_INSTANCE_NAME is applied).
    explicit SingleInstance(const QString& name = QStringLiteral("KORVEX"), QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome Acquire();
    bool IsPrimary() const { return fd_ >= 0; }
    // The reason of Outcome::Failed, one sentence for a box or standard error.
    const std::string& error() const { return error_; }
    // The name actually used (after KORVEX_INSTANCE_NAME), without the "@".
    const QString& name() const { return name_; }

    // The text a STATUS request receives; without a provider STATUS is
    // answered with an error.
    void setStatusProvider(std::function<std::string()> provider) { status_ = std::move(provider); }
    // The folder the holder serves, for the answer to ACTIVATE and WHO.
    void setMainFolderProvider(std::function<std::string()> provider) { mainFolder_ = std::move(provider); }
    // After Outcome::Activated: what the holder said about itself ("pid <n>"
    // and maybe "main folder <path>", one a line).
    const std::string& activationAnswer() const { return activationAnswer_; }

    // The effective name for a base name ("KORVEX", "KXUPDATE").
    static QString EffectiveName(const QString& base);

    // Client side: sends `request` to the holder of `name` (effective name)
    // and returns its answer after the "KXI OK" line. Returns false with
    // *error set when nothing holds the name (*running = false) or the holder
    // refused or did not answer as KORVEX (*running = true).
    static bool Ask(const QString& name, const std::string& request, std::string* answer, std::string* error,
                    bool* running, int timeoutMs = 5000);

signals:
    // A second start asked this instance to bring its window to the front.
    void activationRequested();

private:
    void OnNewConnection();
    // A connection from a client, once it has been accepted.
    void Serve(int fd);
    // Whether an activation may bring the window forward now (and uses it up).
    bool TakeActivation();

    QString name_;
    int fd_ = -1;
    QLocalServer* server_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    int clients_ = 0;                // connections being served
    int64_t lastActivationMs_ = 0;   // steady clock, when the activation tokens were last counted
    int activationTokens_ = 0;       // activations allowed now (a full burst to begin with)
    std::string error_;
    std::function<std::string()> status_;
    std::function<std::string()> mainFolder_;
    std::string activationAnswer_;
};

}  // namespace kx
