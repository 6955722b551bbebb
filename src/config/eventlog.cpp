// The persistent event log.
#include "config/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "util/charset.h"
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

// The log tells who talked to whom and what callers typed: the gateway's
// account alone reads it (the door's account may share its group).
constexpr mode_t kLogMode = 0600;

// A log file (KORVEX.LOG or KORVEX.OLD) opened for writing as the exchange
// files are: never through a link, never waiting on a FIFO, only a regular
// file of the gateway's own account with one link. Anything else under the
// name is set aside (renamed to name + ".FOREIGN") and `notes` says so; the
// log is then created afresh. A log of the gateway's that others may read
// is made the account's alone.
void SetAsideIfForeign(const std::string& path, std::vector<std::string>& notes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    const char* why = WhyNotUsable(st, true);
    if (why == nullptr) return;
    // Never over an earlier one: ".FOREIGN", then ".FOREIGN.2" and on.
    std::string aside = path + ".FOREIGN";
    for (int k = 2;; ++k) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno != EEXIST || k > 100) Fail("cannot set aside", path);
        aside = path + ".FOREIGN." + std::to_string(k);
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    notes.push_back(path + " " + why + " (owner " + std::to_string(st.st_uid) + ", mode " + mode + "): set aside as " +
                    aside + ", a new one started");
}

int OpenLogFile(const std::string& path, int flags, std::vector<std::string>& notes) {
    SetAsideIfForeign(path, notes);
    struct stat st {};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags, kLogMode);
    if (fd < 0) Fail("cannot open", path);
    // What was opened is what was looked at (nothing slipped in between).
    if (::fstat(fd, &st) != 0 || WhyNotUsable(st, true) != nullptr) {
        ::close(fd);
        errno = EPERM;
        Fail("cannot use", path);
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, kLogMode);
    return fd;
}

void CopyFile(const std::string& from, const std::string& to, std::vector<std::string>& notes) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) Fail("cannot open", from);
    int out = -1;
    try {
        out = OpenLogFile(to, O_TRUNC, notes);
    } catch (...) {
        ::close(in);
        throw;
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

void Append(const std::string& path, const std::string& bytes, std::vector<std::string>& notes) {
    int fd = OpenLogFile(path, O_APPEND, notes);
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
    std::vector<std::string> notes;
    // A log that is not the gateway's goes aside before anything is rotated into or out of it.
    SetAsideIfForeign(log, notes);
    const int64_t size = FileSize(log);
    if (g.settings.vMaxLogSize > 0 && size > g.settings.vMaxLogSize) {
        CopyFile(log, old, notes);
        if (::unlink(log.c_str()) != 0) Fail("cannot delete", log);
    }
    std::string bytes;
    if (!FileExists(log)) bytes = EventLogHeader();
    const std::time_t now = g.Now();
    auto entry = [&](std::string_view line) {
        bytes += FormatLogTime(now);
        bytes += "  ";
        // Whatever callers, servers or files put in the text: no control
        // character of theirs reaches a terminal that shows the log.
        bytes += EscapeControls(line, g.extra.network.codePage);
        bytes += "\r\n";
    };
    for (const std::string& note : notes) entry(note);
    entry(text);
    Append(log, bytes, notes);
    if (g.report) {
        for (const std::string& note : notes) g.report->AddActivityLine("Error: " + note);
    }
}

}  // namespace kx
