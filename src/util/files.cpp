// File utilities on POSIX: existence tests with wildcards, the exclusive
// whole-file read, small text and record writes.
#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/text.h"

namespace kx {

namespace {
// setfsuid with an invalid id changes nothing and reports the current one.
uid_t& KnownFileUser() {
    static uid_t own = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    return own;
}
}  // namespace

uid_t OwnFileUser() { return KnownFileUser(); }

// setfsuid reports no failure, so the id is read back with an invalid one; after a refused change
// OwnFileUser still gives the id really in force.
void ChangeFileUser(uid_t uid, gid_t gid) {
    ::setfsgid(gid);
    ::setfsuid(uid);
    KnownFileUser() = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

// Null means usable. The link answer needs a st filled by lstat, since stat follows links. With
// ownOnly the owner is compared with the file-system user id, not the effective one.
const char* WhyNotUsable(const struct stat& st, bool ownOnly) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_nlink > 1) return "has more than one link";
    if (ownOnly && st.st_uid != OwnFileUser()) return "belongs to another account";
    return nullptr;
}

namespace {

// Closes the descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Takes its reason from errno, so it must be called right after the failing call; callers that
// find the error themselves set errno first.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

bool HasWildcard(std::string_view s) { return s.find_first_of("?*") != std::string_view::npos; }

// "?" matches one character, "*" any run (including none). No other
// special characters.
bool WildMatch(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            // The latest "*" first stands for nothing; on a mismatch below it takes one more
            // character and matching resumes behind it. "a*c" against "abcc": the star swallows
            // "b", then "bc" once the first "c" proves not to be the last.
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

enum class Want { File, FileOrDir };

// The last component of a path (after the last '/').
std::string_view LastComponent(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folders of the path are taken as named ("?" and "*" are ordinary
// characters in Linux folder names); the last component is the pattern.
bool AnyMatch(const std::string& path, Want want) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (slash == 0) dir = "/";
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    if (pattern.empty()) return false;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!WildMatch(pattern, name)) continue;
        struct stat st{};
        std::string full = dir + "/" + std::string(name);
        if (::stat(full.c_str(), &st) != 0) continue;
        bool hidden = name[0] == '.';
        if (S_ISREG(st.st_mode) && !hidden) {
            found = true;
        } else if (want == Want::FileOrDir && S_ISDIR(st.st_mode)) {
            found = true;
        }
        if (found) break;
    }
    ::closedir(d);
    return found;
}

bool Exists(std::string_view rawPath, Want want) {
    std::string path = Trim(rawPath);
    if (path.empty()) return false;
    if (HasWildcard(LastComponent(path))) return AnyMatch(path, want);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (want == Want::File) return !S_ISDIR(st.st_mode);
    return S_ISDIR(st.st_mode);
}

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
    // write may take only part of the data, so the loop advances by what was taken. An
    // interrupting signal means another try; any other error throws and may leave a partly written
    // file.
    while (size > 0) {
        ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write", path);
        }
        data += w;
        size -= static_cast<size_t>(w);
    }
}

}  // namespace

bool FileExists(std::string_view path) { return Exists(path, Want::File); }

bool DirExists(std::string_view path) { return Exists(path, Want::FileOrDir); }

namespace {

std::string ReadWholeFileOrThrow(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return "";  // a missing file is not created
    // Opened for writing too, so a file the process may not change reads as "". O_NOFOLLOW refuses
    // a link as the last component, and O_NONBLOCK keeps the open from waiting on a special file;
    // the regular-file check follows on the descriptor.
    Fd f(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0) return "";
    // The lock is tried once without waiting: if another holder has the file, the result is "".
    // flock is advisory and binds only programs that use it too.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) return "";
    struct stat fst{};
    if (::fstat(f.fd, &fst) != 0 || !S_ISREG(fst.st_mode)) return "";
    const size_t length = static_cast<size_t>(st.st_size);
    std::string bytes(length, '\0');
    size_t got = 0;
    while (got < length) {
        ssize_t r = ::read(f.fd, bytes.data() + got, length - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return "";
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    bytes.resize(got);
    return BytesToText(bytes);  // the lock goes with the descriptor
}

}  // namespace

// "" can mean an empty, missing, locked or unreadable file; callers cannot tell these apart.
std::string ReadWholeFile(std::string_view path) {
    try {
        return ReadWholeFileOrThrow(std::string(path));
    } catch (const std::exception&) {
        return "";  // e.g. no memory for a huge file
    }
}

// Everything from the first zero byte on is dropped: "ab", 0, "cd" gives "ab".
std::string BytesToText(std::string_view bytes) {
    size_t nul = bytes.find('\0');
    return std::string(nul == std::string_view::npos ? bytes : bytes.substr(0, nul));
}

// Path and content are trimmed, and the content gets one CR LF; content that trims to nothing
// leaves an empty file. Failures throw, by which time an existing file may already have been
// emptied.
void WriteTextFile(std::string_view rawPath, std::string_view content) {
    const std::string path = Trim(rawPath);
    const std::string text = Trim(content);
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    Fd f(::open(path.c_str(), kFlags | O_TRUNC));
    if (f.fd < 0 && errno == ENOENT) {
        // Only a file just created gets the folder's group and mode.
        f.fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        if (f.fd >= 0) ShareWithFolderGroup(f.fd, path);
    }
    if (f.fd < 0) Fail("cannot create", path);
    if (!text.empty()) {
        std::string line = text + "\r\n";
        WriteAll(f.fd, line.data(), line.size(), path);
    }
}

namespace {
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

namespace {
// Best effort: an error is not reported to the caller. The uid of -1 in fchown keeps the owner.
// Permission bits are only added: 0644 becomes 0664, 0600 becomes 0660.
void ShareWith(int fd, const struct stat& folder) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return;
    if (st.st_gid != folder.st_gid && ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) == 0) {
        st.st_gid = folder.st_gid;
    }
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 0660) != 0660 && ::fchmod(fd, mode | 0660) != 0) return;  // not ours to change
}
}  // namespace

void ShareWithFolderGroup(int fd, std::string_view rawPath) {
    struct stat folder{};
    if (::stat(FolderOf(std::string(rawPath)).c_str(), &folder) == 0) ShareWith(fd, folder);
}

void ShareWithFolderGroup(int fd, int folderFd) {
    struct stat folder{};
    if (::fstat(folderFd, &folder) == 0) ShareWith(fd, folder);
}

bool WritableForFolderGroup(std::string_view rawPath) {
    const std::string path(rawPath);
    struct stat st{};
    struct stat folder{};
    if (::stat(path.c_str(), &st) != 0 || ::stat(FolderOf(path).c_str(), &folder) != 0) return false;
    if (st.st_mode & S_IWOTH) return true;
    return st.st_gid == folder.st_gid && (st.st_mode & S_IWGRP) != 0;
}

// "" means either that nothing was found to list or that the path is not a folder that can be
// examined. Root as owner is not listed. A folder with mode 0775 owned by another ordinary account
// gives "group, its owner".
std::string FolderWritableByOthers(std::string_view rawDir) {
    const std::string dir = Trim(rawDir);
    struct stat st{};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    std::string who;
    auto add = [&who](const char* w) { who += who.empty() ? w : std::string(", ") + w; };
    if (st.st_mode & S_IWGRP) add("group");
    if (st.st_mode & S_IWOTH) add("others");
    if (st.st_uid != ::geteuid() && st.st_uid != 0) add("its owner");
    return who;
}

// Without overwrite, an existing file counts as success and keeps its content; with it the file is
// emptied. mode applies only to a newly created file and is reduced by the umask.
bool CreateEmptyFile(std::string_view rawPath, bool overwrite, unsigned mode) {
    const std::string path = Trim(rawPath);
    if (path.empty()) return false;
    if (!overwrite && FileExists(path)) return true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                    static_cast<mode_t>(mode));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool DeleteFileIfExists(std::string_view rawPath) {
    const std::string path(rawPath);
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return true;
    // The file may have disappeared although unlink failed for another reason; what counts is
    // whether the name is gone. lstat, unlike stat, still sees a dangling link.
    struct stat st{};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// lstat makes a symbolic link count as no regular file, so it gives -1 like a missing file; an
// empty file gives 0.
int64_t FileSize(std::string_view rawPath) {
    const std::string path(rawPath);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string ReadBytesAt(std::string_view rawPath, int64_t offset, int64_t length) {
    const std::string path(rawPath);
    Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd < 0) Fail("cannot open", path);
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) Fail("cannot read", path);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        Fail("not a file:", path);
    }
    if (offset < 0 || length <= 0 || offset >= st.st_size) return "";
    int64_t avail = st.st_size - offset;
    // The request is cut to what the file holds: with 10 bytes, offset 8 and length 5 give 2
    // bytes. Comparing with the remainder avoids adding offset and length, which could overflow.
    size_t want = static_cast<size_t>(length < avail ? length : avail);
    std::string out(want, '\0');
    size_t got = 0;
    while (got < want) {
        ssize_t r = ::pread(f.fd, out.data() + got, want - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            Fail("cannot read", path);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

// There is no O_TRUNC, so bytes outside the written range stay. An offset past the end leaves a
// gap that reads as zeros. Empty bytes still create a missing file. Failures throw, perhaps after
// part was written.
void WriteBytesAt(std::string_view rawPath, int64_t offset, std::string_view bytes) {
    const std::string path(rawPath);
    if (offset < 0) {
        errno = EINVAL;
        Fail("bad offset for", path);
    }
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666));
    if (f.fd < 0) Fail("cannot open", path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::pwrite(f.fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write", path);
        }
        done += static_cast<size_t>(w);
    }
}

namespace {
// Little-endian unsigned value of `n` bytes at `offset`; bytes past the end read as 0.
uint32_t GetLittle(std::string_view rec, size_t offset, size_t n) {
    // Bytes 34 12 give 0x1234: the byte at i is shifted up by 8 * i. n may be at most 4, the width
    // of v.
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = offset + i < rec.size() ? static_cast<uint8_t>(rec[offset + i]) : 0;
        v |= static_cast<uint32_t>(b) << (8 * i);
    }
    return v;
}
}  // namespace

int16_t GetInt16(std::string_view rec, size_t offset) {
    // FF FF gives -1. With a single FF left in the record the missing byte is 0 and the value is
    // 255.
    return static_cast<int16_t>(static_cast<uint16_t>(GetLittle(rec, offset, 2)));
}

int32_t GetInt32(std::string_view rec, size_t offset) {
    return static_cast<int32_t>(GetLittle(rec, offset, 4));
}

std::string GetText(std::string_view rec, size_t offset, size_t width) {
    // The result has exactly width characters; those past the record's end are zero bytes, not the
    // blanks PutText pads with.
    std::string out(width, '\0');
    for (size_t i = 0; i < width; ++i) {
        if (offset + i < rec.size()) out[i] = rec[offset + i];
    }
    return out;
}

namespace {
void Fit(std::string& rec, size_t end) {
    // Only grows the record, so writing an early field does not cut off later ones.
    if (rec.size() < end) rec.resize(end, '\0');
}

// Writes the low `n` bytes of `u` little-endian at `offset`, growing the record as needed.
void PutLittle(std::string& rec, size_t offset, size_t n, uint32_t u) {
    Fit(rec, offset + n);
    for (size_t i = 0; i < n; ++i) rec[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}
}  // namespace

void PutInt16(std::string& rec, size_t offset, int16_t v) {
    PutLittle(rec, offset, 2, static_cast<uint16_t>(v));
}

void PutInt32(std::string& rec, size_t offset, int32_t v) {
    PutLittle(rec, offset, 4, static_cast<uint32_t>(v));
}

void PutText(std::string& rec, size_t offset, size_t width, std::string_view text) {
    Fit(rec, offset + width);
    // A longer text is cut at width and a shorter one padded: "ab" in width 4 is stored as "ab"
    // and two blanks.
    for (size_t i = 0; i < width; ++i) rec[offset + i] = i < text.size() ? text[i] : ' ';
}

}  // namespace kx

namespace kx {
std::string PathIn(std::string_view dir, std::string_view name) {
    // No folder is the current one, never the root of the file system.
    const std::string d = Trim(dir);
    // An empty dir with "a.ini" gives "./a.ini"; without the "." it would become "/a.ini".
    return (d.empty() ? std::string(".") : d) + "/" + std::string(name);
}
}  // namespace kx
