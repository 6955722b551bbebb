// The values of KORVEX.INI's [Network] and [Server <host>] sections, as the
// gateway holds them (config/extra_settings.h reads and writes the file).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/charset.h"

namespace kx {

struct NetworkSettings {
    CodePage codePage = CodePage::None;
    int floodBurst = 5;          // 0: no pacing
    int floodIntervalMs = 1000;
    int pingIdleSeconds = 120;    // nothing from the server this long: a PING
    int pingTimeoutSeconds = 60;  // no answer to it this long: the session ends

    bool operator==(const NetworkSettings&) const = default;
};

struct ServerSettings {
    std::optional<bool> tls;     // not set: by port (UseTls)
    std::string tlsFingerprint;  // 64 upper-case hex digits, no colons; "" = not pinned
    std::string saslUser;        // "" = no SASL
    std::string saslPassword;    // never logged, never shown
    std::string password;        // the server password (PASS) in place of IRC-S.CFG's; never logged, never shown
    std::string charset = "UTF-8";

    bool operator==(const ServerSettings&) const = default;
};

struct ExtraSettings {
    NetworkSettings network;
    // One entry per host section, in the order of the file; the host as
    // written in the section header, trimmed.
    std::vector<std::pair<std::string, ServerSettings>> servers;

    // The section of `host` (trimmed, letter case ignored), or null.
    const ServerSettings* FindServer(std::string_view host) const;
    // The section of `host`, or the defaults when it has none.
    ServerSettings ForServer(std::string_view host) const;
};

// Host names as the server list and KORVEX.INI compare them: blanks and
// tabs around them ignored, letter case ignored.
bool SameServerHost(std::string_view a, std::string_view b);

}  // namespace kx
