#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>

#include "util/instance_request.h"

namespace kx {

namespace {

constexpr const char* kOk = "KXI OK";
constexpr int kMaxClients = 8;               // served at once; more are closed at once
constexpr int kIdleMs = 3000;                // a client that has not asked by then is dropped
constexpr int kAcceptRestMs = 250;           // out of descriptors: accept rests this long
// The window comes forward for a few starts in a row, then at most once a
// second (a token bucket): a flood of activations cannot keep it busy.
constexpr int kActivationBurst = 3;
constexpr int64_t kActivationGapMs = 1000;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// sockaddr_un for an abstract name: a NUL, then the name, no terminator.
socklen_t AbstractAddress(const QString& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const QByteArray bytes = name.toUtf8();
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes.size()), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, bytes.constData(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

std::string UserName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

// Who holds the other end of a connected Unix socket; cred.pid 0 when unknown.
ucred PeerCred(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return ucred{0, 0, 0};
    return cred;
}

std::string PeerText(const ucred& cred) {
    if (cred.pid <= 0) return "an unknown process";
    return "process " + std::to_string(cred.pid) + " of user " + TerminalSafeText(UserName(cred.uid)) + " (uid " +
           std::to_string(cred.uid) + ")";
}

// This process's own user and root are trusted; anyone else is not.
bool Trusted(const ucred& cred) { return cred.pid > 0 && (cred.uid == 0 || cred.uid == ::geteuid()); }

enum class Connect { Ok, Nobody, Failed };

// A blocking, close-on-exec connection to the abstract name.
Connect ConnectTo(const QString& name, int& fd, std::string& error) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create a local socket: ") + std::strerror(errno);
        return Connect::Failed;
    }
    sockaddr_un addr;
    const socklen_t len = AbstractAddress(name, addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return Connect::Ok;
    const int err = errno;
    ::close(fd);
    fd = -1;
    if (err == ECONNREFUSED || err == ENOENT) return Connect::Nobody;
    error = "cannot connect to @" + name.toStdString() + ": " + std::strerror(err);
    return Connect::Failed;
}

enum class Reply { Complete, TimedOut, Broken };

// Writes everything and reads until the peer closes, within the deadline.
Reply Exchange(int fd, const std::string& request, std::string& reply, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    size_t sent = 0;
    while (sent < request.size()) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, left());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r == 0 ? Reply::TimedOut : Reply::Broken;
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EPIPE || errno == ECONNRESET) break;  // answered before it asked (a refusal): read it
            return Reply::Broken;
        }
        sent += static_cast<size_t>(n);
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r == 0 ? Reply::TimedOut : Reply::Broken;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Reply::Broken;  // what came so far is kept: a refusal still shows
        }
        if (n == 0) return Reply::Complete;
        reply.append(chunk, static_cast<size_t>(n));
        if (reply.size() > (16u << 20)) return Reply::Broken;
    }
}

}  // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), name_(EffectiveName(name)), activationTokens_(kActivationBurst) {}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);  // the kernel releases the name with it
}

QString SingleInstance::EffectiveName(const QString& base) {
    const QString over = qEnvironmentVariable("KORVEX_INSTANCE_NAME");
    if (over.isEmpty()) return base;
    return base == QStringLiteral("KORVEX") ? over : over + QStringLiteral("-") + base;
}

SingleInstance::Outcome SingleInstance::Acquire() {
    if (fd_ >= 0) return Outcome::First;
    error_.clear();
    const std::string at = "@" + name_.toStdString();
    // A holder that is just ending may refuse the connection and leave the
    // name free a moment later; try a few times before calling it taken.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error_ = "Cannot create the instance socket " + at + ": " + std::strerror(errno);
            return Outcome::Failed;
        }
        sockaddr_un addr;
        const socklen_t len = AbstractAddress(name_, addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            if (::listen(fd, 16) != 0) {
                error_ = "Cannot listen on the instance name " + at + ": " + std::strerror(errno);
                ::close(fd);
                return Outcome::Failed;
            }
            fd_ = fd;
            notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, &SingleInstance::OnNewConnection);
            return Outcome::First;
        }
        const int bindError = errno;
        ::close(fd);
        if (bindError != EADDRINUSE) {
            error_ = "Cannot take the instance name " + at + ": " + std::strerror(bindError);
            return Outcome::Failed;
        }

        std::string answer, askError;
        bool running = false;
        if (Ask(name_, "ACTIVATE", &answer, &askError, &running)) {
            activationAnswer_ = answer;
            return Outcome::Activated;
        }
        if (running) {
            error_ = askError;
            return Outcome::Failed;
        }
        ::usleep(100000);  // refused: the holder is ending; try again
    }
    error_ = "The instance name " + at + " is in use but refuses connections.";
    return Outcome::Failed;
}

bool SingleInstance::Ask(const QString& name, const std::string& request, std::string* answer, std::string* error,
                         bool* running, int timeoutMs) {
    const std::string at = "@" + name.toStdString();
    *running = false;
    int fd = -1;
    std::string connectError;
    switch (ConnectTo(name, fd, connectError)) {
        case Connect::Nobody:
            *error = "no program holds the instance name " + at;
            return false;
        case Connect::Failed:
            *running = true;
            *error = connectError;
            return false;
        case Connect::Ok:
            break;
    }
    *running = true;
    const ucred cred = PeerCred(fd);
    const std::string holder = PeerText(cred);
    if (!Trusted(cred)) {
        // Another account took the name first: its answers mean nothing,
        // and the start must fail (a service manager then tries again).
        ::close(fd);
        *error = "The instance name " + at + " is held by " + holder +
                 ", another account than this program's (uid " + std::to_string(::geteuid()) +
                 "): not an instance to trust";
        return false;
    }
    std::string reply;
    const Reply how = Exchange(fd, request + "\n", reply, timeoutMs);
    ::close(fd);
    const size_t eol = reply.find('\n');
    const std::string first = reply.substr(0, eol);
    if (first == kOk) {
        // Shown on a terminal: no control sequence of the holder's gets through.
        *answer = eol == std::string::npos ? std::string() : TerminalSafeText(reply.substr(eol + 1));
        if (how == Reply::Complete) return true;
    }
    if (first.rfind("KXI DENIED", 0) == 0 || first.rfind("KXI ERROR", 0) == 0) {
        *error = "the instance holding " + at + " (" + holder +
                 ") refused: " + TerminalSafeText(first.substr(first.find(' ', 4) + 1));
        return false;
    }
    *error = "The instance name " + at + " is held by " + holder + ", which does not answer as an instance of " +
             "this program" +
             (how == Reply::TimedOut ? " within " + std::to_string(timeoutMs / 1000) + " seconds." : ".");
    return false;
}

void SingleInstance::OnNewConnection() {
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting connection keeps the socket readable: without a
                // rest the notifier would fire again at once, for ever.
                notifier_->setEnabled(false);
                QTimer::singleShot(kAcceptRestMs, this, [this] { notifier_->setEnabled(true); });
            }
            return;  // EAGAIN: all taken; other errors: the next one may do
        }
        Serve(fd);
    }
}

bool SingleInstance::TakeActivation() {
    const int64_t now = SteadyMs();
    if (const int64_t earned = (now - lastActivationMs_) / kActivationGapMs; earned > 0) {
        activationTokens_ = static_cast<int>(std::min<int64_t>(kActivationBurst, activationTokens_ + earned));
        lastActivationMs_ = now;
    }
    if (activationTokens_ == 0) return false;
    --activationTokens_;
    return true;
}

void SingleInstance::Serve(int fd) {
    if (!Trusted(PeerCred(fd))) {
        // Nothing is taken from another account: it learns why at once and
        // holds no place among the clients.
        const std::string reply = "KXI DENIED requests are taken from the gateway's own user (" +
                                  UserName(::geteuid()) + ") and root only\n";
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    if (clients_ >= kMaxClients) {
        ::close(fd);  // busy (only the own account can keep it so): the asking side sees no answer
        return;
    }
    auto* sock = new QLocalSocket(this);
    if (!sock->setSocketDescriptor(fd)) {
        ::close(fd);
        delete sock;
        return;
    }
    sock->setReadBufferSize(static_cast<qint64>(InstanceRequestReader::kMaxLine) * 2);  // a request is short
    ++clients_;
    connect(sock, &QObject::destroyed, this, [this] { --clients_; });
    connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
    auto answer = [this, sock](InstanceRequest request) {
        std::string reply;
        bool activate = false;
        if (request == InstanceRequest::Unknown) {
            reply = "KXI ERROR unknown request\n";
        } else if (request == InstanceRequest::Activate || request == InstanceRequest::Who) {
            reply = std::string(kOk) + "\npid " + std::to_string(::getpid()) + "\n";
            if (mainFolder_) reply += "main folder " + mainFolder_() + "\n";
            activate = request == InstanceRequest::Activate && TakeActivation();
        } else if (!status_) {
            reply = "KXI ERROR no status here\n";
        } else {
            reply = std::string(kOk) + "\n" + status_();
        }
        sock->write(reply.data(), static_cast<qint64>(reply.size()));
        sock->disconnectFromServer();  // after the pending bytes are written
        // The second start has its answer before the window comes forward.
        if (activate) emit activationRequested();
    };
    auto reader = std::make_shared<InstanceRequestReader>();
    connect(sock, &QLocalSocket::readyRead, this, [sock, reader, answer] {
        const QByteArray bytes = sock->readAll();
        const InstanceRequest request = reader->Take(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        if (request != InstanceRequest::Incomplete) answer(request);
    });
    // A client that connects and never asks is dropped.
    QTimer::singleShot(kIdleMs, sock, [sock] { sock->abort(); });
}

}  // namespace kx
