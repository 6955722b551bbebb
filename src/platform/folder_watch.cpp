#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kx {

namespace {
// Reads per wake-up at most this many buffers; the rest waits for the next
// turn of the event loop.
constexpr int kReadsPerWake = 8;
constexpr size_t kEventBuffer = 16 * 1024;

// File systems whose files another machine (or a user-space server) may
// change without inotify hearing of it.
bool OnThisMachine(const std::string& folder) {
    struct statfs fs{};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    static constexpr uint32_t kElsewhere[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x65735546,  // FUSE (sshfs and the like)
        0x01021997,  // 9P
        0x00C36400,  // Ceph
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x73757245,  // Coda
        0x564C,      // NCP
        0x7461636F,  // OCFS2
        0x01161970,  // GFS2
        0x47504653,  // GPFS
        0x0BD00BD0,  // Lustre
    };
    const auto type = static_cast<uint32_t>(fs.f_type);
    for (uint32_t t : kElsewhere) {
        if (type == t) return false;
    }
    return true;
}

}  // namespace

ExchangeFolderWatch::ExchangeFolderWatch(QObject* parent) : QObject(parent) {}

ExchangeFolderWatch::~ExchangeFolderWatch() { Stop(); }

bool ExchangeFolderWatch::ParseName(const char* name, int maxNode, int* node, char* letter) {
    if (std::strncmp(name, "IRC", 3) != 0) return false;
    const char* p = name + 3;
    if (*p < '0' || *p > '9' || (*p == '0' && p[1] != '.')) return false;  // no leading zero: IRC03.A is not node 3's
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > maxNode) return false;
        ++p;
    }
    if (p[0] != '.' || p[1] < 'A' || p[1] > 'D' || p[2] != '\0') return false;
    *node = n;
    *letter = p[1];
    return true;
}

bool ExchangeFolderWatch::Start(const std::string& folder, int maxNode, bool modifications) {
    Stop();
    error_.clear();
    if (maxNode < 0) {
        error_ = "no nodes to watch";
        return false;
    }
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::string("cannot watch folders: ") + std::strerror(errno);
        return false;
    }
    uint32_t mask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (modifications) mask |= IN_MODIFY;
    // IN_DONT_FOLLOW: a link in place of the folder is not followed.
    wd_ = ::inotify_add_watch(fd_, folder.c_str(), mask | IN_DONT_FOLLOW);
    if (wd_ < 0) {
        error_ = "cannot watch " + folder + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    maxNode_ = maxNode;
    local_ = OnThisMachine(folder);
    seen_.assign(static_cast<size_t>(maxNode) + 1, 0);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this]() { ReadEvents(); });
    return true;
}

void ExchangeFolderWatch::Stop() {
    if (notifier_) {
        // Possibly stopped from its own signal: deleted once that is done.
        notifier_->setEnabled(false);
        notifier_->disconnect(this);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    wd_ = -1;
}

void ExchangeFolderWatch::Lost() {
    Stop();
    if (onUnknown) onUnknown();
}

void ExchangeFolderWatch::ReadEvents() {
    alignas(inotify_event) char buf[kEventBuffer];
    std::vector<std::pair<int, char>> changed;
    bool unknown = false, ended = false;
    for (int i = 0; i < kReadsPerWake && fd_ >= 0; ++i) {
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EAGAIN: all read
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (at > got) break;
            if (e->mask & IN_Q_OVERFLOW) unknown = true;
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) ended = true;
            if (e->len == 0 || e->wd != wd_) continue;
            int node = 0;
            char letter = 0;
            // The name is NUL-padded within len; one past len is never read.
            if (::memchr(e->name, '\0', e->len) == nullptr) continue;
            if (!ParseName(e->name, maxNode_, &node, &letter)) continue;
            const auto bit = static_cast<uint8_t>(1u << (letter - 'A'));
            if (seen_[static_cast<size_t>(node)] & bit) continue;
            seen_[static_cast<size_t>(node)] |= bit;
            changed.emplace_back(node, letter);
        }
        if (static_cast<size_t>(got) < sizeof buf / 2) break;  // a short read: the queue is empty
    }
    for (const auto& [node, letter] : changed) seen_[static_cast<size_t>(node)] = 0;
    // The handlers may stop or restart the watch: nothing of it is used
    // after them.
    if (onChange) {
        for (const auto& [node, letter] : changed) onChange(node, letter);
    }
    if (ended) {
        Lost();
    } else if (unknown && onUnknown) {
        onUnknown();
    }
}

}  // namespace kx
