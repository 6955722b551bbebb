// Delivery runs: received text goes to the door in chunks, each chunk only
// when the door has shown everything written before it.
//
// A run starts when data arrives for an Open node. Each turn of the run
// re-reads the output file's header; when ReadOffset equals WriteOffset the
// turn makes one pass: it takes at most kChunkLimit received characters, cuts
// them at CR LF, cleans and renders every line and appends the result to the
// output ring. The run ends when nothing is left, or after kRunTimeLimit
// seconds; what was not delivered by then is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/gateway.h"

namespace kx {

inline constexpr size_t kChunkLimit = 4096;      // received characters per pass
inline constexpr int kRunTimeLimit = 15;         // seconds: no new pass after this
inline constexpr int kFlushThreshold = 30;       // seconds: a longer run queues "FLUSH"
inline constexpr int kDoorWaitMs = 5;            // sleep between two header reads
// Most undelivered text kept per node; a server sending faster than any door
// can show is cut off here (the run would drop it anyway).
inline constexpr size_t kReceiveLimit = 16u << 20;
// Most bytes handed to the output ring at once (equal offsets mean "nothing
// unread", so the ring holds one byte less than its size).
inline constexpr size_t kDoorWriteLimit = 4095;

// Cuts a chunk at every CR LF pair; the piece after the last pair is a line
// too (empty when the chunk ends with CR LF). Views point into `chunk`.
std::vector<std::string_view> CutLines(std::string_view chunk);

// The text one pass writes: the rendered lines without removal marks, each
// followed by CR LF, line breaks normalised and trailing CR LFs removed; ""
// when nothing is kept or only one blank line.
std::string ComposePassOutput(const std::vector<std::string>& rendered);

// Appends received bytes to the node's buffer (NUL bytes dropped, the
// undelivered text capped at kReceiveLimit).
void AppendReceived(Session& s, std::string_view data);

// True when the text from ReceivePos on holds anything but spaces.
bool HasUndelivered(const Session& s);

// One pass over the next chunk. false when the session ended under it (it
// was closed while events ran).
bool DeliveryPass(Gateway& g, int16_t node, std::time_t runStart);

// A whole run for an Open node with received text.
void DeliveryRun(Gateway& g, int16_t node);

}  // namespace kx
