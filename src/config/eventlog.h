// KORVEX.LOG in MainDir, rotated to KORVEX.OLD above VMaxLogSize bytes.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

// Appends "Ddd yyyy-mm-dd hh:nn:ss  " + text + CR LF (local time of
// g.clock). Throws std::runtime_error when the log cannot be written.
void WriteEventLog(Gateway& g, std::string_view text);
// "Sun 2006-04-02 16:03:29"
std::string FormatLogTime(std::time_t t);
// "hh:nn:ss", local time: the time stamp of activity-window lines.
std::string FormatClockTime(std::time_t t);

}  // namespace kx
