// IRC-S.CFG in MainDir: one IRC server per line, "host port flags password".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gateway.h"

namespace kx {

struct IrcServerEntry {
    std::string host;
    std::string port;
    int32_t flags = 0;
};

std::vector<std::string> LoadIrcServers(std::string_view mainDir);
void SaveIrcServers(std::string_view mainDir, const std::vector<std::string>& lines);
IrcServerEntry ParseIrcServerLine(std::string_view line);
// The password of the first line whose host matches (letter case ignored);
// "" when there is none or the file cannot be read.
std::string LookupServerPassword(const Gateway& g, std::string_view host);

}  // namespace kx
