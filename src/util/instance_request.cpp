#include "util/instance_request.h"

namespace kx {

InstanceRequest InstanceRequestReader::Take(std::string_view bytes) {
    if (done_) return InstanceRequest::Incomplete;
    const size_t eol = bytes.find('\n');
    const size_t room = kMaxLine + 1 - line_.size();  // one byte more than a line may hold
    const std::string_view head = bytes.substr(0, eol);
    line_.append(head.substr(0, room));
    if (eol == std::string_view::npos && line_.size() <= kMaxLine) return InstanceRequest::Incomplete;
    done_ = true;
    if (line_.size() > kMaxLine) return InstanceRequest::Unknown;
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "ACTIVATE") return InstanceRequest::Activate;
    if (line == "WHO") return InstanceRequest::Who;
    if (line == "STATUS") return InstanceRequest::Status;
    return InstanceRequest::Unknown;
}

std::string TerminalSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else if (c == 0xC2) {
            // Kept only together with the byte that completes it as a
            // printable character: a C1 control (C2 80..9F) goes, and so
            // does a lone C2, which a removed byte could otherwise join to
            // the next one.
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (next >= 0xA0 && next <= 0xBF) {
                out += static_cast<char>(c);
                out += static_cast<char>(next);
                ++i;
            } else if (next >= 0x80 && next <= 0x9F) {
                ++i;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace kx
