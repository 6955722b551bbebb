// The persistent event log.
#include "config/eventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "util/files.h"

namespace kx {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Writes all `n` bytes to `fd`; false (errno set) on failure.
bool WriteAll(int fd, const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// The log tells who talked to whom: the gateway's account writes it, its
// group may read it, nobody else.
constexpr mode_t kLogMode = 0640;

void CopyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) Fail("cannot open", from);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLogMode);
    if (out < 0) {
        int e = errno;
        ::close(in);
        errno = e;
        Fail("cannot create", to);
    }
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int e = errno;
            ::close(in);
            ::close(out);
            errno = e;
            Fail("cannot read", from);
        }
        if (r == 0) break;
        if (!WriteAll(out, buf, static_cast<size_t>(r))) {
            int e = errno;
            ::close(in);
            ::close(out);
            errno = e;
            Fail("cannot write", to);
        }
    }
    ::close(in);
    if (::close(out) != 0) Fail("cannot write", to);
}

void Append(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLogMode);
    if (fd < 0) Fail("cannot open", path);
    if (!WriteAll(fd, bytes.data(), bytes.size())) {
        int e = errno;
        ::close(fd);
        errno = e;
        Fail("cannot write", path);
    }
    if (::close(fd) != 0) Fail("cannot write", path);
}

}  // namespace

std::string EventLogHeader() {
    const std::string rule(79, '-');
    return "KORVEX Event Log\r\n" + rule + "\r\n" + "Date           Time      Description\r\n" + rule +
           "\r\n";
}

void TryWriteEventLog(Gateway& g, std::string_view text) {
    try {
        WriteEventLog(g, text);
        g.eventLogFailureReported = false;
    } catch (const std::exception& e) {
        if (!g.eventLogFailureReported && g.report) {
            g.report->AddActivityLine("Error: " + WithReason("Error While Writing KORVEX.LOG", e));
        }
        g.eventLogFailureReported = true;
    }
}

std::string WithReason(std::string_view text, const std::exception& e) {
    const std::string reason = e.what();
    if (reason.empty()) return std::string(text);
    return std::string(text) + ": " + reason;
}

void ReportError(Gateway& g, std::string_view text) {
    if (g.report) g.report->AddActivityLine("Error: " + std::string(text));
    TryWriteEventLog(g, text);
}

void WriteEventLog(Gateway& g, std::string_view text) {
    const std::string log = PathIn(g.host.mainDir, "KORVEX.LOG");
    const std::string old = PathIn(g.host.mainDir, "KORVEX.OLD");
    const int64_t size = FileSize(log);
    if (g.settings.vMaxLogSize > 0 && size > g.settings.vMaxLogSize) {
        CopyFile(log, old);
        if (::unlink(log.c_str()) != 0) Fail("cannot delete", log);
    }
    std::string bytes;
    if (!FileExists(log)) bytes = EventLogHeader();
    const std::time_t now = g.Now();
    bytes += FormatLogTime(now);
    bytes += "  ";
    bytes.append(text);
    bytes += "\r\n";
    Append(log, bytes);
}

}  // namespace kx
