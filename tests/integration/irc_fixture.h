// Building blocks for tests against a real IRC server and the real korvex
// program, all on 127.0.0.1:
//   IrcServer      ngircd on a free port with a generated configuration
//   RawIrcClient   a plain IRC client on QTcpSocket (answers PING)
//   SampleBbs      a sample host BBS installation in a temporary folder
//   KorvexProcess  build/bin/korvex --headless in the BBS main directory
//   RunProgram     one of the built programs to its end (--status, --help)
//   Door           acts as the BBS door of one node through the exchange files
//   RunDoorSimulator  runs build/bin/korvex-door
// Every wait processes Qt events and ends at a deadline; nothing sleeps
// blindly. Use IntegrationTest as the gtest fixture: it makes the
// QCoreApplication and skips the test when ngircd is not installed.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/sample_bbs.h"
#include "door/exchange_door.h"
#include "util/temp_dir.h"

namespace kx::itest {

using kx::test::TempDir;

// Default deadline of every wait: generous, because the tests share a small,
// busy machine; a passing wait ends as soon as its condition holds.
inline constexpr int kWaitMs = 20000;

inline QCoreApplication& EnsureApp() {
    static int argc = 1;
    static char name[] = "test_integration";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Processes events until cond() holds or timeoutMs passed; returns cond().
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() >= timeoutMs) return cond();
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void Pause(int ms) {
    QElapsedTimer t;
    t.start();
    WaitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

inline int FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline QString Q(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }

// Takes the first whole line (ended by LF; a CR before it is dropped) off the
// front of `buf` into *line; false while no whole line is there.
inline bool TakeLine(std::string& buf, std::string* line) {
    const size_t p = buf.find('\n');
    if (p == std::string::npos) return false;
    *line = buf.substr(0, p);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    buf.erase(0, p + 1);
    return true;
}

// ngircd on 127.0.0.1:port, started with -n (no daemon), stopped on destruction.
class IrcServer {
public:
    struct Options {
        int pingTimeout = 120;
        int pongTimeout = 20;
        std::string password;  // server password ("" = none)
        int maxConnectionsIp = 0;  // connections from one address (0 = any number)
        bool floodProtection = false;  // ngircd's penalties for fast clients
        // Also listen with TLS on tlsPort(), with a self-signed certificate
        // for "localhost" and 127.0.0.1 made here with openssl.
        bool tls = false;
    };

    static bool Available() { return !QStandardPaths::findExecutable("ngircd").isEmpty() ||
                                     QFile::exists("/usr/sbin/ngircd"); }

    IrcServer() : IrcServer(Options{}) {}
    explicit IrcServer(const Options& o) {
        EnsureApp();
        port_ = FreePort();
        std::filesystem::create_directory(dir_.File("conf.d"));
        std::string conf = "[Global]\nName = irc.korvex.test\nInfo = KORVEX test server\n"
                           "Listen = 127.0.0.1\nPorts = " + std::to_string(port_) +
                           "\nMotdPhrase = KORVEX test server\nPidFile = " + dir_.File("ngircd.pid") +
                           "\nAdminInfo1 = test\nAdminInfo2 = test\nAdminEMail = test@localhost\n";
        if (!o.password.empty()) conf += "Password = " + o.password + "\n";
        std::string ssl;
        if (o.tls) ssl = MakeTlsSection();
        conf += "[Limits]\nMaxConnectionsIP = " + std::to_string(o.maxConnectionsIp) +
                "\nMaxPenaltyTime = " + std::string(o.floodProtection ? "-1" : "0") + "\nMaxNickLength = 20\nPingTimeout = " +
                std::to_string(o.pingTimeout) + "\nPongTimeout = " + std::to_string(o.pongTimeout) +
                "\n[Options]\nDNS = no\nIdent = no\nPAM = no\nIncludeDir = " + dir_.File("conf.d") + "\n" + ssl;
        confPath_ = dir_.File("ngircd.conf");
        WriteFile(confPath_, conf);

        QProcess check;
        check.start(Program(), {"--configtest", "-f", Q(confPath_)});
        check.waitForFinished(10000);
        const QByteArray out = check.readAllStandardOutput() + check.readAllStandardError();
        if (out.contains("Unknown variable")) error_ += "ngircd configuration: " + out.toStdString();

        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(Program(), {"-n", "-f", Q(confPath_)});
        proc_.waitForStarted(5000);
        const bool up = WaitUntil(
            [&] {
                if (proc_.state() == QProcess::NotRunning) return true;
                for (int p : {port_, tlsPort_}) {
                    if (p == 0) continue;
                    QTcpSocket probe;
                    probe.connectToHost("127.0.0.1", static_cast<quint16>(p));
                    if (!probe.waitForConnected(100)) return false;
                }
                return true;
            },
            kWaitMs);
        if (!up || proc_.state() == QProcess::NotRunning) {
            error_ += "ngircd did not start: " + proc_.readAll().toStdString();
        }
    }
    // The server's process id (to pause it with SIGSTOP, say).
    qint64 pid() const { return proc_.processId(); }

    ~IrcServer() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(3000)) {
                proc_.kill();
                proc_.waitForFinished(3000);
            }
        }
    }
    IrcServer(const IrcServer&) = delete;
    IrcServer& operator=(const IrcServer&) = delete;

    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    // The certificate's SHA-256 fingerprint as openssl prints it
    // ("AB:CD:..."), with tls.
    const std::string& fingerprint() const { return fingerprint_; }
    const std::string& certificatePath() const { return certPath_; }
    // Everything the server has logged so far (it logs to standard output).
    const std::string& Log() {
        log_ += proc_.readAll().toStdString();
        return log_;
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    static QString Program() {
        const QString p = QStandardPaths::findExecutable("ngircd");
        return p.isEmpty() ? QStringLiteral("/usr/sbin/ngircd") : p;
    }
    // Makes the key and certificate and returns ngircd's [SSL] section.
    std::string MakeTlsSection() {
        tlsPort_ = FreePort();
        certPath_ = dir_.File("cert.pem");
        const std::string key = dir_.File("key.pem");
        QProcess req;
        req.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                              "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", Q(key), "-out",
                              Q(certPath_)});
        if (!req.waitForFinished(60000) || req.exitCode() != 0) {
            error_ += "openssl req failed: " + req.readAllStandardError().toStdString();
        }
        QProcess fp;
        fp.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", Q(certPath_)});
        fp.waitForFinished(10000);
        const std::string out = fp.readAllStandardOutput().trimmed().toStdString();  // sha256 Fingerprint=AB:..
        const size_t eq = out.find('=');
        if (eq == std::string::npos) {
            error_ += "openssl x509 printed no fingerprint: " + out;
        } else {
            fingerprint_ = out.substr(eq + 1);
        }
        return "[SSL]\nCertFile = " + certPath_ + "\nKeyFile = " + key + "\nPorts = " + std::to_string(tlsPort_) + "\n";
    }

    TempDir dir_;
    std::string confPath_;
    QProcess proc_;
    int port_ = 0;
    int tlsPort_ = 0;
    std::string certPath_;
    std::string fingerprint_;
    std::string log_;
    std::string error_;
};

// A plain IRC client: registers, collects every line, answers PING.
class RawIrcClient {
public:
    RawIrcClient() {
        EnsureApp();
        QObject::connect(&sock_, &QTcpSocket::readyRead, [this] { OnRead(); });
    }
    // Connects and registers; true once the welcome (001) has come.
    bool Connect(int port, const std::string& nick, const std::string& password = "") {
        nick_ = nick;
        sock_.connectToHost("127.0.0.1", static_cast<quint16>(port));
        if (!sock_.waitForConnected(5000)) return false;
        if (!password.empty()) Send("PASS " + password);
        Send("NICK " + nick);
        Send("USER raw 0 * :Raw Client");
        return WaitFor(" 001 ", kWaitMs);
    }
    void Send(const std::string& line) {
        const std::string out = line + "\r\n";
        sock_.write(out.data(), static_cast<qint64>(out.size()));
        sock_.flush();
    }
    // Waits for a line (after the cursor) containing `text`; moves the cursor
    // past it and returns it in *found.
    bool WaitFor(const std::string& text, int timeoutMs = kWaitMs, std::string* found = nullptr) {
        bool hit = WaitUntil(
            [&] {
                for (; cursor_ < lines_.size(); ++cursor_) {
                    if (lines_[cursor_].find(text) != std::string::npos) {
                        if (found) *found = lines_[cursor_];
                        ++cursor_;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return hit;
    }
    // Waits for a line (after the cursor) for which `match` holds; moves the
    // cursor past it.
    bool WaitUntilLine(const std::function<bool(const std::string&)>& match, int timeoutMs = kWaitMs) {
        return WaitUntil(
            [&] {
                for (; cursor_ < lines_.size(); ++cursor_) {
                    if (match(lines_[cursor_])) {
                        ++cursor_;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }
    // Whether any line received so far contains `text`.
    bool Seen(const std::string& text) const {
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // How many lines received so far contain `text`.
    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    const std::vector<std::string>& lines() const { return lines_; }
    QTcpSocket& socket() { return sock_; }
    bool connected() const { return sock_.state() == QAbstractSocket::ConnectedState; }

private:
    void OnRead() {
        buf_ += sock_.readAll().toStdString();
        std::string line;
        while (TakeLine(buf_, &line)) {
            if (line.rfind("PING", 0) == 0) Send("PONG" + line.substr(4));
            lines_.push_back(line);
        }
    }
    QTcpSocket sock_;
    std::string nick_;
    std::string buf_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
};

// An instance name no other test (nor a real gateway) uses.
inline std::string UniqueInstanceName() {
    static int counter = 0;
    return "KXTEST-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++counter);
}

// The environment of the built programs: the test's own in UTC, without a
// display, with the instance name when one is given (KORVEX_INSTANCE_NAME).
inline QProcessEnvironment ProgramEnvironment(const std::string& instanceName) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!instanceName.empty()) env.insert("KORVEX_INSTANCE_NAME", Q(instanceName));
    env.insert("TZ", "UTC");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

// A sample host BBS installation (nodes 0..nodes) pointing at the server.
class SampleBbs {
public:
    explicit SampleBbs(int port, int nodes = 3) {
        kx::SampleBbsOptions o;
        o.nodes = nodes;
        o.ircHost = "127.0.0.1";
        o.ircPort = port;
        result_ = kx::WriteSampleInstallation(dir_.File("bbs"), o);
    }
    const std::string& mainDir() const { return result_.mainDir; }
    const std::string& dataDir() const { return result_.dataDir; }
    std::string Exchange(int node, char letter) const {
        return result_.dataDir + "/IRC" + std::to_string(node) + "." + letter;
    }
    std::string Log() const { return ReadFile(result_.mainDir + "/KORVEX.LOG"); }
    // Every exchange file that exists.
    std::vector<std::string> ExchangeFiles() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(result_.dataDir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("IRC", 0) == 0) out.push_back(name);
        }
        return out;
    }
    // The gateway's machine-wide instance name for this installation, unique
    // per test so that tests can run side by side (KORVEX_INSTANCE_NAME).
    const std::string& instanceName() const { return instanceName_; }

private:
    TempDir dir_;
    kx::SampleBbsResult result_;
    std::string instanceName_ = UniqueInstanceName();
};

// build/bin/korvex --headless, standard output and error collected.
class KorvexProcess {
public:
    KorvexProcess() { EnsureApp(); }
    ~KorvexProcess() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    static std::string Program() { return std::string(KX_BIN_DIR) + "/korvex"; }

    // Starts in `workDir` with the instance name `instanceName`
    // (KORVEX_INSTANCE_NAME); waits for the banner unless waitForBanner is
    // false.
    bool Start(const std::string& workDir, const std::string& instanceName, const QStringList& args = {},
               bool waitForBanner = true) {
        proc_.setProcessEnvironment(ProgramEnvironment(instanceName));
        proc_.setWorkingDirectory(Q(workDir));
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput,
                         [this] { out_ += proc_.readAllStandardOutput().toStdString(); });
        QObject::connect(&proc_, &QProcess::readyReadStandardError,
                         [this] { err_ += proc_.readAllStandardError().toStdString(); });
        proc_.start(Q(Program()), QStringList{"--headless"} + args);
        if (!proc_.waitForStarted(5000)) return false;
        return !waitForBanner || WaitForOutput("executed @", kWaitMs);
    }
    bool WaitForOutput(const std::string& text, int timeoutMs = kWaitMs) {
        return WaitUntil([&] { return out_.find(text) != std::string::npos; }, timeoutMs);
    }
    // Sends SIGTERM (or `sig`) and waits for the end; returns the exit code
    // (-1: none).
    int Terminate(int timeoutMs = 20000, int sig = SIGTERM) {
        if (proc_.state() == QProcess::NotRunning) return exitCode();
        ::kill(static_cast<pid_t>(proc_.processId()), sig);
        return WaitForExit(timeoutMs);
    }
    int WaitForExit(int timeoutMs = 20000) {
        WaitUntil([&] { return proc_.state() == QProcess::NotRunning; }, timeoutMs);
        return exitCode();
    }
    int exitCode() const {
        if (proc_.state() != QProcess::NotRunning || proc_.exitStatus() != QProcess::NormalExit) return -1;
        return proc_.exitCode();
    }
    qint64 pid() const { return proc_.processId(); }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    QProcess proc_;
    std::string out_;
    std::string err_;
};

// Plays the BBS door of one node directly through the exchange files.
class Door {
public:
    Door(const SampleBbs& bbs, int node) : bbs_(bbs), node_(node), files_(bbs.dataDir(), node) {}
    std::string File(char letter) const { return bbs_.Exchange(node_, letter); }

    void Request(int port, const std::string& nick, const std::string& user = "guest host server Joe Caller",
                 const std::string& host = "127.0.0.1") {
        WriteFile(File('B'), host + "\r\n" + std::to_string(port) + "\r\n" + nick + "\r\n" + user + "\r\n");
    }
    bool WaitReady(int timeoutMs = kWaitMs) {
        return WaitUntil([&] { return ReadFile(File('C')) == "Ready\r\n"; }, timeoutMs);
    }
    // Hands one line over, after the previous one has been taken.
    bool Say(const std::string& line, int timeoutMs = kWaitMs) {
        if (!WaitUntil([&] { return Exists(File('D')) && ReadFile(File('D')).empty(); }, timeoutMs)) return false;
        WriteFile(File('D'), line + "\r\n");
        return true;
    }
    // Consumes the unread output (ReadOffset := WriteOffset); returns it and
    // adds it to seen().
    std::string Consume() {
        std::string text = files_.TakeOutput();
        seen_ += text;
        return text;
    }
    // Keeps consuming until the caller's text contains `text`.
    bool WaitForText(const std::string& text, int timeoutMs = kWaitMs) {
        return WaitUntil(
            [&] {
                Consume();
                return seen_.find(text) != std::string::npos;
            },
            timeoutMs);
    }
    // The door's view of "no session": empty request file, no ready file.
    bool NoSession() const { return Exists(File('B')) && ReadFile(File('B')).empty() && !Exists(File('C')); }
    bool WaitNoSession(int timeoutMs = kWaitMs) {
        return WaitUntil([&] { return NoSession(); }, timeoutMs);
    }
    const std::string& seen() const { return seen_; }
    void ClearSeen() { seen_.clear(); }

private:
    const SampleBbs& bbs_;
    int node_;
    door::NodeFiles files_;
    std::string seen_;
};

struct DoorRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs build/bin/<program> with the arguments in `env` to its end, with
// `stdinText` on its standard input; killed after timeoutMs.
inline DoorRun RunProgramWith(const QProcessEnvironment& env, const std::string& program, const QStringList& args,
                              const std::string& workDir = "", int timeoutMs = 30000,
                              const std::string& stdinText = "") {
    EnsureApp();
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.empty()) p.setWorkingDirectory(Q(workDir));
    p.start(Q(std::string(KX_BIN_DIR) + "/" + program), args);
    DoorRun run;
    if (!p.waitForStarted(5000)) return run;
    p.write(stdinText.data(), static_cast<qint64>(stdinText.size()));
    p.closeWriteChannel();
    WaitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(3000);
    }
    run.out = p.readAllStandardOutput().toStdString();
    run.err = p.readAllStandardError().toStdString();
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

// Runs build/bin/<program> with the arguments to its end (korvex --status,
// --help, the door simulator, ...), with the instance name when one is given
// and `stdinText` on its standard input; Qt draws off screen.
inline DoorRun RunProgram(const std::string& program, const QStringList& args,
                          const std::string& instanceName = "", const std::string& workDir = "",
                          int timeoutMs = 30000, const std::string& stdinText = "") {
    QProcessEnvironment env = ProgramEnvironment(instanceName);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return RunProgramWith(env, program, args, workDir, timeoutMs, stdinText);
}

// Runs build/bin/korvex-door with the arguments, feeding `stdinText`.
inline DoorRun RunDoorSimulator(const QStringList& args, const std::string& stdinText = "",
                                int timeoutMs = 60000) {
    return RunProgram("korvex-door", args, "", "", timeoutMs, stdinText);
}

// The usual fixture: skips when ngircd is missing.
class IntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        if (!IrcServer::Available()) GTEST_SKIP() << "ngircd is not installed";
    }
};

}  // namespace kx::itest
