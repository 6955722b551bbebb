#include "engine/outbound.h"

namespace kx {

namespace {
constexpr size_t kMaxLineBytes = 510;
}

std::string ProtocolLine(std::string_view line) {
    const size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
    std::string out(line.substr(0, end));
    if (out.size() > kMaxLineBytes) out.resize(kMaxLineBytes);
    out += "\r\n";
    return out;
}

void SendToServer(Gateway& g, int16_t node, std::string_view line) {
    if (g.sockets == nullptr || !g.HasNode(node)) return;
    g.sockets->SendData(node, ProtocolLine(line));
}

}  // namespace kx
