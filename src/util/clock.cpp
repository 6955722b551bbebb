/*
 * Turns a time_t into fixed-layout text: each formatter splits the time through Local, prints the
 * zero-padded fields into its own buffer and returns them as a string, so the calls share no
 * buffer.
 */
#include "util/clock.h"

#include <cstdio>

namespace kx {

namespace {

// A time localtime_r cannot convert falls back to the epoch in UTC, so the formatters still get
// valid fields.
std::tm Local(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) {
        std::time_t zero = 0;
        gmtime_r(&zero, &tm);
    }
    return tm;
}

}  // namespace

std::string FormatLogTime(std::time_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::tm tm = Local(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %04d-%02d-%02d %02d:%02d:%02d", kDays[tm.tm_wday % 7],
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string FormatClockTime(std::time_t t) {
    const std::tm tm = Local(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string FormatClockDate(std::time_t t) {
    const std::tm tm = Local(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return buf;
}

}  // namespace kx
