#include "core/network_settings.h"

#include "util/text.h"

namespace kx {

namespace {

std::string_view StripBlanks(std::string_view s) {
    size_t a = 0, z = s.size();
    while (a < z && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (z > a && (s[z - 1] == ' ' || s[z - 1] == '\t')) --z;
    return s.substr(a, z - a);
}

}  // namespace

bool SameServerHost(std::string_view a, std::string_view b) { return Upper(StripBlanks(a)) == Upper(StripBlanks(b)); }

const ServerSettings* ExtraSettings::FindServer(std::string_view host) const {
    for (const auto& [name, s] : servers) {
        if (SameServerHost(name, host)) return &s;
    }
    return nullptr;
}

ServerSettings ExtraSettings::ForServer(std::string_view host) const {
    const ServerSettings* s = FindServer(host);
    return s ? *s : ServerSettings{};
}

}  // namespace kx
