/*
 * Exchanges text with the gateway through the node's files IRC<n>.A to IRC<n>.D in the data
 * folder. Output arrives in a ring in A, which TakeOutput drains by moving the read offset;
 * requests and commands leave by rewriting B and D, and C tells whether the gateway is ready. The
 * methods reach the files through one directory descriptor held for the object's life, and report
 * failure or no data if it could not be opened.
 */
#include "door/exchange_door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.h"

namespace kx::door {

namespace {

// Low byte first. The int16_t makes 0xFFFF come out as -1, so callers can refuse such offsets as
// negative.
int Le16(const unsigned char* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Repeats short reads until n bytes are in; reaching the end of the file earlier counts as
// failure.
bool PreadAll(int fd, char* buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buf + done, n - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, std::string_view s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t r = ::write(fd, s.data() + done, s.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// The line up to the first CR, LF or NUL, trimmed.
std::string OneLine(std::string_view s) {
    // The length 3 keeps the NUL in the set. Cutting here holds each value to one line, so it
    // cannot shift the lines after it.
    const size_t end = s.find_first_of(std::string_view("\r\n\0", 3));
    return Trim(s.substr(0, end));
}

}  // namespace

// O_NONBLOCK keeps the open from waiting on a FIFO, and the type is then checked on the descriptor
// itself, so the file tested is the file used. The caller closes it.
int OpenRegular(int dirFd, const std::string& path, int flags) {
    const int fd = ::openat(dirFd, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

NodeFiles::NodeFiles(std::string dataDir, int node) : dataDir_(Trim(dataDir)), node_(node) {
    if (dataDir_.empty()) dataDir_ = ".";
    dirFd_ = ::open(dataDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

NodeFiles::~NodeFiles() {
    if (outFd_ >= 0) ::close(outFd_);
    if (dirFd_ >= 0) ::close(dirFd_);
}

std::string NodeFiles::Name(char letter) const {
    return "IRC" + std::to_string(node_) + "." + letter;
}

std::string NodeFiles::Path(char letter) const { return dataDir_ + "/" + Name(letter); }

// A failed open leaves -1, so the next call tries again.
void NodeFiles::OpenOutput() {
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = dirFd_ < 0 ? -1 : OpenRegular(dirFd_, Name('A'), O_RDWR);
}

// Bytes 0-1 hold the write offset w, bytes 2-3 the read offset r, and the ring starts at byte 4.
// An empty result means no text or a failure.
std::string NodeFiles::TakeOutput() {
    struct stat st;
    // A file the gateway deleted (and recreated) has no links left.
    if (outFd_ < 0 || ::fstat(outFd_, &st) != 0 || st.st_nlink == 0) OpenOutput();
    if (outFd_ < 0) return {};
    unsigned char h[4];
    if (!PreadAll(outFd_, reinterpret_cast<char*>(h), 4, 0)) return {};
    const int w = Le16(h), r = Le16(h + 2);
    if (w < 0 || w >= kRingBytes || w == r) return {};
    std::string text;
    // With r outside the ring no text is taken, but r is still set to w below, so the next call
    // starts from a valid offset.
    if (r >= 0 && r < kRingBytes) {
        // With r = 10 and w = 30, 20 bytes are read from file byte 14. If r is 5 short of the
        // ring's end and w = 3, those 5 come first and 3 more from byte 4.
        const size_t first = static_cast<size_t>(r < w ? w - r : kRingBytes - r);
        text.resize(first);
        if (!PreadAll(outFd_, text.data(), first, 4 + r)) return {};
        if (r > w && w > 0) {
            std::string rest(static_cast<size_t>(w), '\0');
            if (!PreadAll(outFd_, rest.data(), rest.size(), 4)) return {};
            text += rest;
        }
    }
    const unsigned char off[2] = {static_cast<unsigned char>(w & 0xFF), static_cast<unsigned char>((w >> 8) & 0xFF)};
    // Done last, so a failed read leaves the text to be fetched again. Text added since w was read
    // stays pending.
    if (::pwrite(outFd_, off, 2, 2) != 2) return {};
    return text;
}

bool NodeFiles::OutputPending() {
    struct stat st;
    if (outFd_ < 0 || ::fstat(outFd_, &st) != 0 || st.st_nlink == 0) OpenOutput();
    if (outFd_ < 0) return false;
    unsigned char h[4];
    if (!PreadAll(outFd_, reinterpret_cast<char*>(h), 4, 0)) return false;
    return Le16(h) != Le16(h + 2);
}

// -1 means absent or not a regular file, which keeps 0 for a file that exists and is empty.
int64_t NodeFiles::Size(char letter) const {
    if (dirFd_ < 0) return -1;
    // fstatat without following a link: a FIFO or device is never opened.
    struct stat st;
    if (::fstatat(dirFd_, Name(letter).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool NodeFiles::Ready() const {
    if (dirFd_ < 0) return false;
    const int fd = OpenRegular(dirFd_, Name('C'), O_RDONLY);
    if (fd < 0) return false;
    char buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    // Only the first five bytes count, so a line end after the word does no harm.
    return n >= 5 && std::string_view(buf, 5) == "Ready";
}

bool NodeFiles::ReplaceContent(char letter, std::string_view content, bool create, bool onlyWhenEmpty) {
    if (dirFd_ < 0) return false;
    const int fd = OpenRegular(dirFd_, Name(letter), O_WRONLY | (create ? O_CREAT : 0));
    if (fd < 0) return false;
    struct stat st;
    // The size is tested before the truncation; O_TRUNC at the open would have emptied the file
    // too early.
    bool ok = ::fstat(fd, &st) == 0 && (!onlyWhenEmpty || st.st_size == 0);
    ok = ok && ::ftruncate(fd, 0) == 0 && WriteAll(fd, content);
    ::close(fd);
    return ok;
}

bool NodeFiles::WriteRequest(std::string_view host, std::string_view port, std::string_view nick,
                             std::string_view userParams) {
    const std::string text = OneLine(host) + "\r\n" + OneLine(port) + "\r\n" + OneLine(nick) + "\r\n" +
                             OneLine(userParams) + "\r\n";
    return ReplaceContent('B', text, true, false);
}

// The file must already exist. Without `overwrite`, false can mean that an earlier command is
// still in it.
bool NodeFiles::WriteCommand(std::string_view line, bool overwrite) {
    const std::string l = OneLine(line);
    if (l.empty()) return false;
    return ReplaceContent('D', l + "\r\n", false, !overwrite);
}

bool NodeFiles::HangUp(HangUpKind kind, std::string_view quitMessage) {
    switch (kind) {
        case HangUpKind::DeleteReady:
            // A file that is already gone counts as success.
            return dirFd_ >= 0 && (::unlinkat(dirFd_, Name('C').c_str(), 0) == 0 || errno == ENOENT);
        case HangUpKind::EmptyRequest:
            // Size gives -1 for a missing request file, which also counts as done.
            return ReplaceContent('B', "", false, false) || Size('B') < 0;
        case HangUpKind::Quit:
            break;
    }
    // Overwrites, so a command still waiting in the file cannot hold up the QUIT.
    return WriteCommand("QUIT :" + std::string(quitMessage), true);
}

}  // namespace kx::door
