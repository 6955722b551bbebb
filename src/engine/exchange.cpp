// The node exchange files shared with the door: the output ring IRC<n>.A and
// the command file IRC<n>.D. A session holds its output file open for the
// header reads and the ring writes; every other access opens the file, does
// its work and closes it again. The door may hold, truncate or delete any of
// these files at any moment, so nothing here trusts what it finds on disk: a
// held output file that was deleted or cut short is let go and started afresh.
#include "engine/exchange.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/eventlog.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

bool WriteAllAt(int fd, const char* data, size_t len, off_t offset) {
    while (len > 0) {
        ssize_t n = ::pwrite(fd, data, len, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadAllAt(int fd, char* data, size_t len, off_t offset) {
    while (len > 0) {
        ssize_t n = ::pread(fd, data, len, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // short file
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

void PutLe16(char* p, int16_t v) {
    auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<char>(u & 0xFF);
    p[1] = static_cast<char>((u >> 8) & 0xFF);
}

int16_t GetLe16(const char* p) {
    auto u = static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                                   (static_cast<unsigned char>(p[1]) << 8));
    return static_cast<int16_t>(u);
}

// A fresh output file image: both offsets 0, then 4096 spaces.
std::string FreshOutputImage() {
    std::string image(kOutputFileSize, ' ');
    PutLe16(&image[0], 0);
    PutLe16(&image[2], 0);
    return image;
}

std::string LeafName(int node, char letter) {
    return "IRC" + std::to_string(node) + "." + std::string(1, letter);
}

// The ready and output files are the gateway's alone; the request and
// command files are the door's to write, delete and create.
bool GatewaysOwn(char letter) { return letter == 'A' || letter == 'C'; }

constexpr int kExchangeFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::string FolderPath(const Gateway& g) {
    std::string path = Trim(g.host.dataDir);
    if (path.empty()) path = "/";  // as ExchangeFile names it
    return path;
}

// The folder under DataDir is not the one first opened: it is let go, said
// once, and not used again until a restart. errno is ESTALE afterwards.
void FolderReplaced(Gateway& g, const char* how) {
    ExchangeFolder& f = g.exchangeFolder;
    f.fd.Close();
    f.replaced = true;
    ReportError(g, "The data folder " + f.path + " was replaced while KORVEX ran (" + how +
                       "): it is not used until KORVEX is started again");
    errno = ESTALE;
}

// The data folder, held open; -1 (errno set) when it cannot be opened, or
// when the folder under DataDir is no longer the one first opened there.
int Folder(Gateway& g) {
    ExchangeFolder& f = g.exchangeFolder;
    const std::string path = FolderPath(g);
    if (f.path != path) {
        // DataDir changed: its folder is a new one to learn.
        f.fd.Close();
        f.path = path;
        f.known = false;
        f.viaLink = false;
        f.replaced = false;
    }
    if (f.replaced) {
        errno = ESTALE;
        return -1;
    }
    // Opened when not held; never through a link, and only when it is the
    // folder first opened. Whether the folder held is still the one under
    // DataDir is looked at once per session poll (CheckExchangeFolder), not
    // at every access.
    if (!f.fd.ok()) {
        struct stat st{};
        // A DataDir that is itself a link (the sysop's own, found at the
        // first open) is followed; the folder it leads to is still compared.
        const int follow = f.known && f.viaLink ? 0 : O_NOFOLLOW;
        f.fd = FileHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | follow | O_CLOEXEC));
        if (!f.fd.ok() && !f.known && (errno == ELOOP || errno == ENOTDIR)) {
            f.fd = FileHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            f.viaLink = f.fd.ok();
        }
        if (!f.fd.ok()) {
            const int err = errno;
            struct stat link{};
            if (f.known && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                FolderReplaced(g, "a symbolic link is in its place");
            } else {
                errno = err;
            }
            return -1;
        }
        if (::fstat(f.fd.get(), &st) != 0) return -1;
        if (f.known && (static_cast<uint64_t>(st.st_dev) != f.device || static_cast<uint64_t>(st.st_ino) != f.inode)) {
            FolderReplaced(g, "another folder is in its place");
            return -1;
        }
        f.known = true;
        f.device = static_cast<uint64_t>(st.st_dev);
        f.inode = static_cast<uint64_t>(st.st_ino);
    }
    return f.fd.get();
}

// Why the file behind st must not be used; nullptr when it may.
const char* Unusable(const struct stat& st, char letter) { return WhyNotUsable(st, GatewaysOwn(letter)); }

// Removes whatever is under the name; errno set when something is left.
bool RemoveName(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno == EISDIR || errno == EPERM) return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
    return false;
}

// Whether a failed delete (errno `err`) means that something the gateway
// cannot remove sits under the name (a folder with files in it, a file of
// another account in a sticky folder), rather than a failure of the moment.
bool InTheWay(int err) { return err == ENOTEMPTY || err == EEXIST || err == EPERM; }

// What cannot be cleared from a name the gateway must clear leaves the node
// out until a restart; said once, with what is there and why it stays.
void LeaveOut(Gateway& g, int16_t node, char letter, int err) {
    if (node < 0 || g.exchangeFolder.LeftOut(node)) return;
    MarkNodeLeftOut(g, node);
    struct stat st{};
    const char* what = "is in the way";
    if (::fstatat(Folder(g), LeafName(node, letter).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char* why = Unusable(st, letter)) what = why;
    }
    ReportError(g, ExchangeFile(g, node, letter) + " " + what + " and cannot be deleted (" + std::strerror(err) +
                       "): node " + std::to_string(node) + " is left out until KORVEX is started again");
}

// Removes what is under a name the gateway must clear; false (errno set)
// when something is left; what cannot be removed leaves the node out.
bool Clear(Gateway& g, int16_t node, char letter) {
    if (RemoveName(Folder(g), LeafName(node, letter))) return true;
    const int err = errno;
    if (InTheWay(err)) LeaveOut(g, node, letter, err);
    errno = err;
    return false;
}

// Something not to be used is under the file's name: the gateway's own
// names are cleared, the door's are left as they are. The event log hears
// of it once per node.
void Reject(Gateway& g, int16_t node, char letter, const char* why) {
    const bool own = GatewaysOwn(letter);
    if (own && !Clear(g, node, letter)) return;  // said by Clear when it stays
    std::vector<bool>& reported = g.exchangeFolder.reported;
    if (node < 0) return;
    if (reported.size() <= static_cast<size_t>(node)) reported.resize(static_cast<size_t>(node) + 1);
    if (reported[static_cast<size_t>(node)]) return;
    reported[static_cast<size_t>(node)] = true;
    ReportError(g, ExchangeFile(g, node, letter) + " " + why + ": " +
                       (own ? "deleted" : "not used") + " (reported once for node " + std::to_string(node) + ")");
}

enum class Found { Usable, Missing, Unusable, Failed };

struct Opened {
    Found found = Found::Failed;
    FileHandle file;
    int64_t size = 0;
};

// The file opened with `flags` when it is usable. Looked at before it is
// opened (no device or FIFO is ever opened) and again after (what was opened
// is what was checked).
Opened OpenUsable(Gateway& g, int16_t node, char letter, int flags) {
    Opened r;
    const int dir = Folder(g);
    if (dir < 0) {
        r.found = errno == ENOENT ? Found::Missing : Found::Failed;
        return r;
    }
    const std::string name = LeafName(node, letter);
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        r.found = errno == ENOENT ? Found::Missing : Found::Failed;
        return r;
    }
    if (const char* why = Unusable(st, letter)) {
        Reject(g, node, letter, why);
        r.found = Found::Unusable;
        return r;
    }
    r.file = FileHandle(::openat(dir, name.c_str(), flags | kExchangeFlags));
    if (!r.file.ok()) {
        const int err = errno;
        if (err == ELOOP || err == ENXIO || err == EISDIR || err == ENODEV) {
            Reject(g, node, letter, "was replaced while it was being opened");
            r.found = Found::Unusable;
        } else {
            r.found = err == ENOENT ? Found::Missing : Found::Failed;
        }
        errno = err;
        return r;
    }
    if (::fstat(r.file.get(), &st) != 0) {
        r.file.Close();
        r.found = Found::Failed;
        return r;
    }
    if (const char* why = Unusable(st, letter)) {
        r.file.Close();
        Reject(g, node, letter, why);
        r.found = Found::Unusable;
        return r;
    }
    r.found = Found::Usable;
    r.size = static_cast<int64_t>(st.st_size);
    return r;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// A new, empty file under the name (whatever was there is removed first),
// shared with the data folder's group.
FileHandle CreateFresh(Gateway& g, int16_t node, char letter, int access) {
    const std::string path = ExchangeFile(g, node, letter);
    const int dir = Folder(g);
    if (dir < 0) Fail("cannot create", path, errno);
    const std::string name = LeafName(node, letter);
    if (!Clear(g, node, letter)) Fail("cannot delete", path, errno);
    FileHandle fd(::openat(dir, name.c_str(), access | O_CREAT | O_EXCL | kExchangeFlags, 0666));
    if (!fd.ok()) Fail("cannot create", path, errno);
    ShareWithFolderGroup(fd.get(), dir);
    return fd;
}

// The node's output file as its session holds it open (read-write), opened
// on first use; not open when it cannot be, or when what is there is not a
// file of the gateway's.
FileHandle& HeldOutputFile(Gateway& g, int16_t node) {
    FileHandle& file = g.sessions[node].outputFile;
    if (!file.ok()) file = std::move(OpenUsable(g, node, 'A', O_RDWR).file);
    return file;
}

// The held output file let go of: the next look opens and checks it again.
void LetGoOfOutputFile(Session& s) {
    s.outputMap.Unmap();
    s.outputFile.Close();
    s.outputChecked = false;
}

// The output file's first page is mapped: the header and all of the ring
// but its last four bytes, which are written through the file (a second
// page, resident for every node, for a write in a thousand).
constexpr size_t kMappedOutputBytes = 4096;

// The ring's bytes read or written at `at`: through the mapping where there
// is one (no system call), else through the file.
bool ReadOutput(Session& s, char* out, size_t n, off_t at) {
    const size_t mapped = s.outputMap.size(), from = static_cast<size_t>(at);
    if (from + n <= mapped) return s.outputMap.Read(from, out, n);
    return ReadAllAt(s.outputFile.get(), out, n, at);
}

bool WriteOutput(Session& s, const char* in, size_t n, off_t at) {
    const size_t mapped = s.outputMap.size(), from = static_cast<size_t>(at);
    if (from >= mapped) return WriteAllAt(s.outputFile.get(), in, n, at);
    const size_t inMap = std::min(n, mapped - from);
    if (!s.outputMap.Write(from, in, inMap)) {
        s.outputChecked = false;  // cut short under the mapping: the next look sees how
        return false;
    }
    return inMap == n || WriteAllAt(s.outputFile.get(), in + inMap, n - inMap, at + static_cast<off_t>(inMap));
}

}  // namespace

void MarkNodeLeftOut(Gateway& g, int16_t node) {
    if (node < 0) return;
    std::vector<bool>& out = g.exchangeFolder.leftOut;
    if (out.size() <= static_cast<size_t>(node)) out.resize(static_cast<size_t>(node) + 1);
    out[static_cast<size_t>(node)] = true;
}

bool CheckExchangeFolder(Gateway& g) {
    ExchangeFolder& f = g.exchangeFolder;
    if (f.path != FolderPath(g) || !f.known) return Folder(g) >= 0 || !f.replaced;
    if (f.replaced) return false;
    struct stat st{};
    if ((f.viaLink ? ::stat(f.path.c_str(), &st) : ::lstat(f.path.c_str(), &st)) != 0) {
        if (errno != ENOENT) return true;  // cannot look: the next open decides
        FolderReplaced(g, "it was moved away or deleted");
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        FolderReplaced(g, "a symbolic link is in its place");
        return false;
    }
    if (static_cast<uint64_t>(st.st_dev) != f.device || static_cast<uint64_t>(st.st_ino) != f.inode) {
        FolderReplaced(g, "another folder is in its place");
        return false;
    }
    return true;
}

std::string ExchangeFile(const Gateway& g, int node, char letter) {
    std::string name = "IRC";
    name += std::to_string(node);
    name += '.';
    name += letter;
    return PathIn(g.host.dataDir, name);
}

int64_t ExchangeFileSize(Gateway& g, int16_t node, char letter) {
    const int dir = Folder(g);
    if (dir < 0) return -1;
    struct stat st{};
    if (::fstatat(dir, LeafName(node, letter).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (const char* why = Unusable(st, letter)) {
        Reject(g, node, letter, why);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

std::string ReadExchangeFile(Gateway& g, int16_t node, char letter, int64_t limit, bool exclusive) {
    Opened o = OpenUsable(g, node, letter, O_RDONLY);
    if (o.found != Found::Usable || limit <= 0) return "";
    if (exclusive && ::flock(o.file.get(), LOCK_EX | LOCK_NB) != 0) return "";
    std::string bytes(static_cast<size_t>(std::min(limit, o.size)), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t r = ::read(o.file.get(), bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    bytes.resize(got);
    return bytes;  // the lock goes with the descriptor
}

void EmptyExchangeFile(Gateway& g, int16_t node, char letter) {
    Opened o = OpenUsable(g, node, letter, O_WRONLY);
    switch (o.found) {
        case Found::Usable:
            if (o.size != 0 && ::ftruncate(o.file.get(), 0) != 0) Fail("cannot empty", ExchangeFile(g, node, letter), errno);
            return;
        case Found::Missing:
            CreateFresh(g, node, letter, O_WRONLY);
            return;
        case Found::Unusable:
            return;  // the door's name holds something else: treated as absent
        case Found::Failed:
            Fail("cannot open", ExchangeFile(g, node, letter), errno);
    }
}

void CreateExchangeFile(Gateway& g, int16_t node, char letter, std::string_view content) {
    FileHandle fd = CreateFresh(g, node, letter, O_WRONLY);
    const std::string text = Trim(content);
    if (text.empty()) return;
    const std::string line = text + "\r\n";
    if (!WriteAllAt(fd.get(), line.data(), line.size(), 0)) Fail("cannot write", ExchangeFile(g, node, letter), errno);
}

bool DeleteExchangeFile(Gateway& g, int16_t node, char letter) {
    const int dir = Folder(g);
    if (dir < 0) return errno == ENOENT;  // no data folder: nothing to delete
    return Clear(g, node, letter);
}

void ResetOutputFile(Gateway& g, int16_t node) {
    if (g.HasNode(node)) LetGoOfOutputFile(g.sessions[node]);
    // Deleted and created anew: a door that still holds the old file open
    // keeps reading its own copy and never sees a half-written header.
    FileHandle fd = CreateFresh(g, node, 'A', O_WRONLY);
    const std::string image = FreshOutputImage();
    if (!WriteAllAt(fd.get(), image.data(), image.size(), 0)) Fail("cannot write", ExchangeFile(g, node, 'A'), errno);
}

bool CheckOutputFileAccess(Gateway& g, int16_t node) {
    const int dir = Folder(g);
    struct stat st{};
    struct stat folder{};
    if (dir < 0 || ::fstatat(dir, LeafName(node, 'A').c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (::fstat(dir, &folder) != 0) return true;
    if ((st.st_mode & S_IWOTH) || (st.st_gid == folder.st_gid && (st.st_mode & S_IWGRP))) return true;
    if (!g.outputFileAccessReported) {
        g.outputFileAccessReported = true;
        const std::string text = "The door cannot write " + ExchangeFile(g, node, 'A') +
                                 ": the file is not writable for the group of " + Trim(g.host.dataDir) +
                                 " (see README: gateway and BBS under different accounts)";
        ReportError(g, text);
    }
    return false;
}

OutputOffsets LookAtRing(Gateway& g, int16_t node) {
    OutputOffsets result;
    if (!g.HasNode(node)) return result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Looked at through the file the session holds open (no open and
        // close per look); a file the door deleted or cut short shows in fstat.
        // While the data folder's watch sees every change, the file is
        // checked after each change of its name the watch saw (deleted,
        // replaced, opened and written) and once per whole look of the
        // polls, instead of at every look; and it is read and written
        // through a mapping.
        Session& s = g.sessions[node];
        FileHandle& fd = HeldOutputFile(g, node);
        struct stat st{};
        char header[4];
        const bool checked = g.folderWatched && s.outputChecked;
        const bool sound = fd.ok() && (checked || (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0 &&
                                                   st.st_size == kOutputFileSize));
        if (sound && !g.folderWatched) {
            s.outputMap.Unmap();
        } else if (sound && !s.outputMap.ok()) {
            s.outputMap.Map(fd.get(), kMappedOutputBytes);  // else read and written as a file
        }
        if (sound && ReadOutput(s, header, sizeof header, 0)) {
            result.writeOffset = GetLe16(header);
            result.readOffset = GetLe16(header + 2);
            if (result.writeOffset >= 0 && result.writeOffset < kRingSize) {
                s.outputChecked = g.folderWatched;
                result.ok = true;
                return result;
            }
        }
        LetGoOfOutputFile(s);
        // Missing, truncated, or an offset no writer of ours could have
        // left: the ring is started afresh instead of written at a wild offset.
        if (attempt > 0) break;
        try {
            ResetOutputFile(g, node);
        } catch (const std::exception&) {
            break;  // the next poll repairs the file
        }
    }
    return OutputOffsets{};
}

int16_t WriteRing(Gateway& g, int16_t node, std::string_view text, int16_t w) {
    if (!g.HasNode(node) || w < 0 || w >= kRingSize) return -1;
    Session& s = g.sessions[node];
    FileHandle& fd = HeldOutputFile(g, node);
    if (!fd.ok()) return -1;
    if (text.size() > static_cast<size_t>(kRingSize - 1)) text = text.substr(0, kRingSize - 1);
    const size_t len = text.size();
    int16_t newW;
    if (static_cast<size_t>(w) + len <= static_cast<size_t>(kRingSize - 1)) {
        if (!WriteOutput(s, text.data(), len, 4 + w)) return -1;
        newW = static_cast<int16_t>(w + len);
    } else {
        const size_t first = static_cast<size_t>(kRingSize - w);
        if (!WriteOutput(s, text.data(), first, 4 + w)) return -1;
        const size_t rest = len - first;
        if (rest > 0 && !WriteOutput(s, text.data() + first, rest, 4)) return -1;
        newW = static_cast<int16_t>(rest);
    }
    // The text is in place before the door can see the new WriteOffset,
    // which is written through the file: a write to a mapping is no change
    // to inotify, and doors wait on their output file with it.
    std::atomic_thread_fence(std::memory_order_release);
    char offset[2];
    PutLe16(offset, newW);
    if (!WriteAllAt(fd.get(), offset, sizeof offset, 0)) return -1;
    return newW;
}

OutputOffsets ReadDoorOffsets(Gateway& g, int16_t node) {
    OutputOffsets result;
    if (!g.HasNode(node)) return result;
    Session& s = g.sessions[node];
    if (!HeldOutputFile(g, node).ok()) return result;
    char header[4];
    if (!ReadOutput(s, header, sizeof header, 0)) {
        LetGoOfOutputFile(s);
        return result;
    }
    result.writeOffset = GetLe16(header);
    result.readOffset = GetLe16(header + 2);
    result.ok = true;
    return result;
}

}  // namespace kx
