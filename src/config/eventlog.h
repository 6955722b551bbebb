// KORVEX.LOG in MainDir, rotated to KORVEX.OLD above VMaxLogSize bytes. Both
// are the gateway account's alone (mode 0600), opened without following a
// link; one of another account (or a link, a FIFO, a hard link) is set aside
// as KORVEX.LOG.FOREIGN / KORVEX.OLD.FOREIGN (.FOREIGN.2 and on when that
// name is taken, never over an earlier one) and a new one started, and the
// log and the activity window say so. Control characters in the text are
// written as \xHH (EscapeControls).
//
//   KORVEX Event Log
//   -------...  (79 hyphens)
//   Date           Time      Description
//   -------...
//   Sun 2006-04-02 16:03:29  --- KORVEX v1.1.060402 Loaded
#pragma once

#include <ctime>
#include <exception>
#include <string>
#include <string_view>

#include "core/gateway.h"
#include "util/clock.h"

namespace kx {

// The four header lines, each ended by CR LF.
std::string EventLogHeader();
// Rotates (copy to KORVEX.OLD, then delete) when VMaxLogSize > 0 and the log
// is larger than that; creates the log with its header when missing; appends
// "Ddd yyyy-mm-dd hh:nn:ss  " + text + CR LF (local time of g.clock).
// Throws std::runtime_error when the log cannot be rotated or written.
void WriteEventLog(Gateway& g, std::string_view text);
// WriteEventLog that reports a failure as the activity line "Error: Error
// While Writing KORVEX.LOG: <reason>" (once until the log works again)
// instead of throwing.
void TryWriteEventLog(Gateway& g, std::string_view text);
// A failure for the sysop: the activity line "Error: " + text and the event
// log entry `text`. Never throws.
void ReportError(Gateway& g, std::string_view text);
// text + ": " + the failure's own words (what was done to which path, and the
// system's reason: "cannot open /bbs/KORVEX.CFG: Permission denied").
std::string WithReason(std::string_view text, const std::exception& e);

}  // namespace kx
