// Delivery to the door: each node's received text goes to its output file in
// passes, each pass only when the door has shown everything written before.
//
// Nothing here waits. A node is advanced by two events: data arriving on its
// connection (DataArrival) and its deadline coming (AdvanceDelivery, run by
// engine/session.h AdvanceDueNodes; DeliveryDeadlineMs says when).
//
// Arrival: the data is cut into lines at LF (a CR before it belongs to the
// line end); each whole line goes through the protocol layer at once
// (irc/protocol.h, applied by engine/reaction.h: PING answered, CTCP replies
// sent, nickname followed) and waits, rendered, for the door (in a
// LineQueue). A piece of a line waits for the rest of it; it is taken as it
// is once it reaches kChunkLimit characters, or when no data has come for
// kPartialLineWaitMs. A line longer than kChunkLimit is cut into pieces of
// kChunkLimit characters.
//
// Run: from the moment text is waiting until all of it is in the output
// file. At every look at the door the node's door writer
// (engine/door_writer.h) writes what the door has room for; whenever the
// door has caught up (WriteOffset equals ReadOffset) and the writer holds
// nothing, a pass takes the waiting lines of at most kChunkLimit received
// characters (at least one line) and hands what they render to, composed as
// one text, to the writer. When the door has not read for kRunTimeLimit
// seconds (counted from the run's start or the door's last read, whichever
// is later), everything waiting is dropped. A run that ends more than
// kFlushThreshold seconds after its start sends "FLUSH".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gateway.h"

namespace kx {

inline constexpr size_t kChunkLimit = 4096;      // received characters per pass
inline constexpr int kRunTimeLimit = 15;         // seconds a door may fall behind
inline constexpr int kFlushThreshold = 30;       // seconds: a longer run sends "FLUSH"
inline constexpr int kPartialLineWaitMs = 2000;  // a line's end is waited for this long
// How often the door of a node with text waiting is looked at: at once after
// it caught up, then less often while it does not, up to the longest delay.
inline constexpr int kDoorCheckMinMs = 10;
inline constexpr int kDoorCheckMaxMs = 100;
// An open session's socket that had data when it was read is read again at
// the next multiple of this time, and so on until a read finds nothing;
// only then is new data announced again. A busy channel's text is read in
// one go per interval for all nodes at once (fewer reads, wake-ups and
// passes); a line after a quiet spell is read when it arrives, and before
// the session is open (registration, SASL) every arrival is read at once.
inline constexpr int kReadIntervalMs = 100;
// Most undelivered text kept per node; a server sending faster than any door
// can show is cut off here.
inline constexpr size_t kReceiveLimit = 16u << 20;
// Most memory the waiting lines of a node may take, per-line overhead
// included (LineQueue::MemoryCost): a flood of tiny lines costs more than
// its characters.
inline constexpr size_t kWaitingMemoryLimit = 24u << 20;
// The most memory the waiting text of all nodes together may take is
// Gateway::waitingLimit: when it is reached, the largest backlogs are
// dropped first, each caller told, until at most three quarters of it are
// taken.

// The memory a node's waiting text takes (its lines and its door writer's text).
size_t WaitingCost(const Session& s);
// The same for every node together.
size_t GatewayWaitingCost(const Gateway& g);
// Drops the largest backlogs first until the whole gateway's waiting text
// takes at most `target` bytes; each caller whose text went is told.
void DropLargestBacklogs(Gateway& g, size_t target);

// The text one pass writes: the rendered lines without the ones the caller
// does not see, each followed by CR LF, line breaks normalised and trailing
// CR LFs removed; "" when nothing is kept or only one blank line.
std::string ComposePassOutput(const std::vector<std::optional<std::string_view>>& rendered);

// The socket set's data-arrival event for `node`. Data for a node whose
// connection is being made waits in Session::earlyData until the session
// is open. A session's socket with a read due (Session::readDueMs) is
// read then, not at the announcement.
void DataArrival(Gateway& g, int node);
// Reads what the node's socket holds now and takes it; after data on an
// open session the next read is due at the next multiple of kReadIntervalMs.
void ReadSocket(Gateway& g, int16_t node);
// Received data for a node with a session, as if it had just arrived.
void TakeReceived(Gateway& g, int16_t node, std::string_view data);

// How long the door gets to show the last text of a connection the server
// ended, before the output file is started afresh.
inline constexpr int64_t kDrainMs = 5000;

// Starts a run for the node (its door is looked at until everything
// waiting, in the queue or in the writer, is in the output file).
void StartDeliveryRun(Gateway& g, int16_t node);

// The node's delivery, when its deadline has come: a piece of a line
// waited for long enough is taken, and the door is looked at when it is due.
void AdvanceDelivery(Gateway& g, int16_t node);

// When the node's delivery next needs AdvanceDelivery; nothing when no text
// waits.
std::optional<int64_t> DeliveryDeadlineMs(const Session& s);

// Connection gone: takes a waiting piece of a line as it is, so that the
// rest (the server's ERROR among it) can still reach the door.
void TakePartialLine(Gateway& g, int16_t node);

// A line of the gateway's own for the caller (rendered, without CR LF): it
// waits behind what the server sent, like a received line.
void QueueForCaller(Gateway& g, int16_t node, std::string text);

// True while anything received for the node has not reached the output file.
bool HasUndelivered(const Session& s);

// Drops everything waiting for the node's door (the session is closing).
void DropUndelivered(Session& s);

}  // namespace kx
