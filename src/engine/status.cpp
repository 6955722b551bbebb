/*
 * Turns the gateway's sessions and connection counters into plain text, reading the gateway
 * without changing it. Sessions are walked by index, which is the node number printed, so skipping
 * an idle one does not renumber the rest. Nickname and host pass through Printable before they
 * join the report.
 */
#include "engine/status.h"

#include <cstdint>
#include <cstdio>

#include "util/text.h"

namespace kx {

namespace {

std::string Printable(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the
        // cast keeps them, so UTF-8 text survives.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    return out;
}

std::string LocalDateTime(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "?";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

const char* StateName(SessionState s) {
    switch (s) {
        case SessionState::Open: return "open";
        case SessionState::Delivering: return "delivering";
        case SessionState::Idle: break;
    }
    return "idle";
}

}  // namespace

std::string StatusReport(const Gateway& g, std::time_t now) {
    std::string out;
    int sessions = 0;
    for (size_t node = 0; node < g.sessions.size(); ++node) {
        const Session& s = g.sessions[node];
        if (s.State() == SessionState::Idle) continue;
        ++sessions;
        const size_t waiting = s.WaitingBytes();
        // No opening time, or a clock set back behind it, gives 0 and not a negative uptime.
        long long up = s.openedAt > 0 && now > s.openedAt ? static_cast<long long>(now - s.openedAt) : 0;
        // Clamped before the cast to int32_t below, which could not hold a larger value.
        if (up > INT32_MAX) up = INT32_MAX;
        out += "node " + std::to_string(node) + ": " + (s.irc.nick.empty() ? "-" : Printable(s.irc.nick)) + " on " +
               (s.host.empty() ? "-" : Printable(s.host)) + ":" + std::to_string(s.port) + " (" +
               StateName(s.State()) + ") since " + (s.openedAt > 0 ? LocalDateTime(s.openedAt) : "-") + " (" +
               FormatUptime(static_cast<int32_t>(up), true) + "), " + std::to_string(s.linesDelivered) +
               " lines delivered, " + std::to_string(waiting) + " bytes waiting\n";
    }
    if (sessions == 0) out += "no sessions\n";
    out += "connections: " + std::to_string(g.totalConnections) + " total, " +
           std::to_string(g.activeConnections) + " active\n";
    return out;
}

}  // namespace kx
