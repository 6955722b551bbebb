// The node exchange files shared with the door: the output ring IRC<n>.A and
// the command file IRC<n>.D. A session holds its output file open for the
// header reads and the ring writes; every other access opens the file, does
// its work and closes it again. The door may hold, truncate or delete any of
// these files at any moment, so nothing here trusts what it finds on disk: a
// held output file that was deleted or cut short is let go and started afresh.
#include "engine/exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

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

// The node's output file as its session holds it open (read-write), opened
// on first use; not open when it cannot be.
FileHandle& HeldOutputFile(Gateway& g, int16_t node) {
    FileHandle& file = g.sessions[node].outputFile;
    if (!file.ok()) file = FileHandle(::open(ExchangeFile(g, node, 'A').c_str(), O_RDWR | O_CLOEXEC));
    return file;
}

}  // namespace

std::string ExchangeFile(const Gateway& g, int node, char letter) {
    std::string name = "IRC";
    name += std::to_string(node);
    name += '.';
    name += letter;
    return PathIn(g.host.dataDir, name);
}

void ResetOutputFile(Gateway& g, int16_t node) {
    if (g.HasNode(node)) g.sessions[node].outputFile.Close();
    const std::string path = ExchangeFile(g, node, 'A');
    // Deleted and created anew: a door that still holds the old file open
    // keeps reading its own copy and never sees a half-written header.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("cannot delete " + path + ": " + std::strerror(errno));
    }
    FileHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.ok()) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    ShareWithFolderGroup(fd.get(), path);
    const std::string image = FreshOutputImage();
    if (!WriteAllAt(fd.get(), image.data(), image.size(), 0)) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

bool CheckOutputFileAccess(Gateway& g, int16_t node) {
    const std::string path = ExchangeFile(g, node, 'A');
    if (!FileExists(path) || WritableForFolderGroup(path)) return true;
    if (!g.outputFileAccessReported) {
        g.outputFileAccessReported = true;
        const std::string text = "The door cannot write " + path +
                                 ": the file is not writable for the group of " + Trim(g.host.dataDir) +
                                 " (see README: gateway and BBS under different accounts)";
        ReportError(g, text);
    }
    return false;
}

void SendToCaller(Gateway& g, int16_t node, std::string_view text) {
    if (text.empty()) return;
    if (!g.HasNode(node) || g.sessions[node].state == SessionState::Idle) return;

    // The ring holds at most 4095 unread bytes (equal offsets mean "nothing
    // unread"); a longer text would overrun its own beginning, so only its
    // first 4095 bytes are written.
    if (text.size() > static_cast<size_t>(kRingSize - 1)) text = text.substr(0, kRingSize - 1);

    for (int attempt = 0; attempt < 2; ++attempt) {
        // Written through the file the session holds open (no open and close
        // per write); a file the door deleted or cut short shows in fstat.
        FileHandle& fd = HeldOutputFile(g, node);
        int16_t w = -1;
        bool sound = false;
        struct stat st{};
        if (fd.ok() && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0 && st.st_size == kOutputFileSize) {
            char header[4];
            if (ReadAllAt(fd.get(), header, sizeof header, 0)) {
                w = GetLe16(header);
                sound = w >= 0 && w < kRingSize;
            }
        }
        if (!sound) {
            fd.Close();
            // Missing, truncated, or an offset no writer of ours could have
            // left: start the ring afresh instead of writing at a wild offset.
            if (attempt > 0) return;
            try {
                ResetOutputFile(g, node);
            } catch (const std::exception&) {
                return;  // the text is dropped; the next poll repairs the file
            }
            continue;
        }

        const size_t len = text.size();
        int16_t newW;
        if (static_cast<size_t>(w) + len <= static_cast<size_t>(kRingSize - 1)) {
            if (!WriteAllAt(fd.get(), text.data(), len, 4 + w)) return;
            newW = static_cast<int16_t>(w + len);
        } else {
            const size_t first = static_cast<size_t>(kRingSize - w);
            if (!WriteAllAt(fd.get(), text.data(), first, 4 + w)) return;
            const size_t rest = len - first;
            if (rest > 0 && !WriteAllAt(fd.get(), text.data() + first, rest, 4)) return;
            newW = static_cast<int16_t>(rest);
        }
        // The text is in place before the door can see the new WriteOffset.
        char offset[2];
        PutLe16(offset, newW);
        WriteAllAt(fd.get(), offset, sizeof offset, 0);
        return;
    }
}

OutputOffsets ReadDoorOffsets(Gateway& g, int16_t node) {
    OutputOffsets result;
    if (!g.HasNode(node)) return result;
    FileHandle& file = HeldOutputFile(g, node);
    if (!file.ok()) return result;
    char header[4];
    if (!ReadAllAt(file.get(), header, sizeof header, 0)) {
        file.Close();
        return result;
    }
    result.writeOffset = GetLe16(header);
    result.readOffset = GetLe16(header + 2);
    result.ok = true;
    return result;
}

}  // namespace kx
