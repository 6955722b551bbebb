// Dates and times as the gateway writes them, in local time.
#pragma once

#include <ctime>
#include <string>

namespace kx {

// "Sun 2006-04-02 16:03:29", local time, English weekday names whatever the
// locale: the event log's time stamp.
std::string FormatLogTime(std::time_t t);
// "hh:nn:ss", local time: the time stamp of activity-window lines.
std::string FormatClockTime(std::time_t t);
// "mm/dd/yyyy", local time: the date form of the main window.
std::string FormatClockDate(std::time_t t);

}  // namespace kx
