// The four exchange files of a node, shared with the BBS's IRC door, in
// DataDir:
//   IRC<n>.A  output ring, exactly 4100 bytes:
//               0  int16  WriteOffset (KORVEX's next byte in the text area)
//               2  int16  ReadOffset  (where the door has read up to)
//               4  4096 bytes of ring text (a fresh file: 4096 spaces)
//   IRC<n>.B  request: host, port, nickname, USER parameters (four lines)
//   IRC<n>.C  ready: "Ready" CR LF while the connection stands
//   IRC<n>.D  command: one IRC line the caller typed, for the server (the
//             door's alone: the gateway only reads and empties it)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

inline constexpr int kOutputFileSize = 4100;
inline constexpr int kRingSize = 4096;

// DataDir + "/IRC" + n + "." + letter, e.g. ExchangeFile(g, 12, 'A') -> ".../IRC12.A"
std::string ExchangeFile(const Gateway& g, int node, char letter);

// Every access below opens the file relative to the data folder the gateway
// holds open (g.exchangeFolder), never follows a link and never waits on a
// FIFO (O_NOFOLLOW | O_NONBLOCK), and uses a file only when fstat shows a
// regular file with one link. The ready and output files (C, A) are the
// gateway's own: they must also belong to the gateway's account, and
// anything else found under their names is deleted. Whatever else is found
// under the door's names (B, D) is treated as absent. Either is reported once
// per node in the event log. Files are created only with O_EXCL after an
// unlink, and only a file just created gets the data folder's group and mode
// (see ShareWithFolderGroup).

// The data folder is first opened at start-up (O_DIRECTORY | O_NOFOLLOW; a
// DataDir that is a link already then is the sysop's and is followed) and
// its device and inode are kept; a folder under DataDir that is not that one
// later (moved away, deleted, a link or another folder in its place) is
// reported once and not used until a restart: every access then fails
// (errno ESTALE). CheckExchangeFolder looks at DataDir itself once (the
// session poll, every pass); false when the folder is not to be used.
bool CheckExchangeFolder(Gateway& g);
// Leaves the node out until a restart (its exchange files could not be put
// in order); the polls pass over it.
void MarkNodeLeftOut(Gateway& g, int16_t node);

// Size of a usable exchange file; -1 when missing or unusable.
int64_t ExchangeFileSize(Gateway& g, int16_t node, char letter);
// Up to `limit` bytes from the start of a usable exchange file ("" when
// missing or unusable). With `exclusive`, read under flock(LOCK_EX|LOCK_NB):
// a file another process holds locked reads as "".
std::string ReadExchangeFile(Gateway& g, int16_t node, char letter, int64_t limit, bool exclusive);
// Empties a usable exchange file in place (length 0), or creates it empty
// when missing. An unusable one is left alone. Throws std::runtime_error when
// the file cannot be emptied or created.
void EmptyExchangeFile(Gateway& g, int16_t node, char letter);
// Replaces the file by a new one holding the trimmed content followed by
// CR LF (nothing for an empty content). Throws std::runtime_error on failure.
void CreateExchangeFile(Gateway& g, int16_t node, char letter, std::string_view content);
// Deletes whatever is under the file's name; true when nothing is left.
bool DeleteExchangeFile(Gateway& g, int16_t node, char letter);

// Deletes and recreates IRC<n>.A: offsets 0, 4096 spaces, shared with the
// data folder's group (see ShareWithFolderGroup). The header reader's open
// file (ReadDoorOffsets) is let go, so it never reads the old one.
// Throws std::runtime_error when the file cannot be written.
void ResetOutputFile(Gateway& g, int16_t node);
// Whether the door can have written IRC<n>.A (its ReadOffset): true when
// the file is writable for the data folder's group (or for everyone) or is
// missing. The first time a file is found that is not, the activity window
// and the event log say so (once per run: g.outputFileAccessReported).
bool CheckOutputFileAccess(Gateway& g, int16_t node);
struct OutputOffsets {
    int16_t writeOffset = 0;
    int16_t readOffset = 0;
    bool ok = false;  // false when the header could not be read
};
// The output file's header, read through the file the node's session holds
// open (opened read-write on first use, and written through by
// SendToCaller): one 4-byte read per look. A failed read lets
// the file go, so the next look opens it again.
OutputOffsets ReadDoorOffsets(Gateway& g, int16_t node);

// The door writer's look at the ring (engine/door_writer.h): the header read
// through the held file after an fstat shows it is still the gateway's
// 4100-byte file. A missing or truncated output file, or one with a
// WriteOffset outside 0..4095, is started afresh (the door's unread text in
// it is gone with it). ok is false when the file cannot be used.
OutputOffsets LookAtRing(Gateway& g, int16_t node);
// Writes text into the ring at WriteOffset `w` (text first, then the new
// WriteOffset) and returns the new WriteOffset, or -1 when the write failed.
// Does not look at ReadOffset: the caller writes only what the door has room
// for. At most 4095 bytes are written.
int16_t WriteRing(Gateway& g, int16_t node, std::string_view text, int16_t w);

}  // namespace kx
