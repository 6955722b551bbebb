// The door's side of a node's four exchange files in the gateway's data
// folder (IRC<n>.A output ring, .B request, .C ready, .D command).
//
// Every file is opened relative to the data folder, without following a
// symbolic link and without waiting on a FIFO (O_NOFOLLOW | O_NONBLOCK), and
// used only when fstat shows a regular file. Nothing here blocks or sleeps:
// the caller of these functions owns the waiting (a poll loop, a test's
// deadline).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::door {

inline constexpr int kOutputFileBytes = 4100;
inline constexpr int kRingBytes = 4096;

// How a door ends its session: a QUIT line in the command file, deleting the
// ready file, or emptying the request file.
enum class HangUpKind { Quit, DeleteReady, EmptyRequest };

// Opens `path` (relative to dirFd, or absolute/cwd-relative with AT_FDCWD)
// without following a link and without blocking; -1 unless it is a regular
// file. `flags` are open(2) access flags (O_RDONLY, O_RDWR, ...); O_CREAT
// creates a missing file with mode 0660 (less the umask).
int OpenRegular(int dirFd, const std::string& path, int flags);

class NodeFiles {
public:
    NodeFiles(std::string dataDir, int node);
    ~NodeFiles();
    NodeFiles(const NodeFiles&) = delete;
    NodeFiles& operator=(const NodeFiles&) = delete;

    int node() const { return node_; }
    const std::string& dataDir() const { return dataDir_; }
    // The file's name within the data folder ("IRC12.A") and its full path.
    std::string Name(char letter) const;
    std::string Path(char letter) const;
    // Whether the data folder could be opened.
    bool FolderOpen() const { return dirFd_ >= 0; }

    // The unread text of the output ring, from ReadOffset forward to
    // WriteOffset; the new ReadOffset is stored before it is returned. ""
    // when nothing is unread or the file is missing, short or unusable. A
    // ReadOffset outside 0..4095 is skipped to WriteOffset (the text behind it
    // cannot be trusted). A file the gateway recreated is opened again.
    std::string TakeOutput();
    // Whether the ring holds unread text (WriteOffset differs from ReadOffset).
    bool OutputPending();

    // The request: host, port, nickname and USER parameters, one per line,
    // each trimmed; CR LF after each. false when the file cannot be written.
    bool WriteRequest(std::string_view host, std::string_view port, std::string_view nick,
                      std::string_view userParams);
    // Size of a usable file; -1 when missing or unusable.
    int64_t Size(char letter) const;
    // The ready file says "Ready".
    bool Ready() const;
    // The gateway's sign that there is no session: request empty or gone.
    bool RequestGone() const { return Size('B') <= 0; }
    // The session the door had has ended: no request, or no ready file.
    bool SessionEnded() const { return RequestGone() || Size('C') < 0; }
    // No session at all: empty request file and no ready file.
    bool NoSession() const { return Size('B') == 0 && Size('C') < 0; }

    // The command file exists and is empty: the next line may go in.
    bool CommandFree() const { return Size('D') == 0; }
    // Puts one line (trimmed, CR LF appended; CR, LF and NUL inside are cut
    // off there) into the command file. With `overwrite` an unsent line is
    // replaced; without it the line goes in only when the file is empty.
    // Never creates the file (the gateway does when the session opens).
    bool WriteCommand(std::string_view line, bool overwrite = false);

    // Ends the session the way `kind` says. A QUIT overwrites an unsent
    // line (the caller is leaving). false when the file could not be changed.
    bool HangUp(HangUpKind kind, std::string_view quitMessage = "Leaving the BBS");

private:
    bool ReplaceContent(char letter, std::string_view content, bool create, bool onlyWhenEmpty);
    void OpenOutput();

    std::string dataDir_;
    int node_;
    int dirFd_ = -1;
    int outFd_ = -1;
};

}  // namespace kx::door
