/*
 * Looks up a server's own settings by host name, with the defaults as the fallback.
 */
#include "core/network_settings.h"

#include "util/text.h"

namespace kx {

bool SameServerHost(std::string_view a, std::string_view b) { return Upper(TrimBlanks(a)) == Upper(TrimBlanks(b)); }

const ServerSettings* ExtraSettings::FindServer(std::string_view host) const {
    for (const auto& [name, s] : servers) {
        // The first match wins; the pointer refers into servers and may dangle once that list
        // changes.
        if (SameServerHost(name, host)) return &s;
    }
    return nullptr;
}

ServerSettings ExtraSettings::ForServer(std::string_view host) const {
    const ServerSettings* s = FindServer(host);
    return s ? *s : ServerSettings{};
}

}  // namespace kx
