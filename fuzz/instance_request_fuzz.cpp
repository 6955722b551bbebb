// Fuzz target: whatever a local client sends to the single-instance socket,
// in pieces as it arrives, through the request reader; and whatever a holder
// answers, through the text filter for the terminal.
//
// The first byte sets the piece length (1..256); the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/instance_request.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    kx::InstanceRequestReader reader;
    int results = 0;
    size_t taken = 0;
    kx::InstanceRequest result = kx::InstanceRequest::Incomplete;
    for (size_t pos = 0; pos < input.size(); pos += piece) {
        const kx::InstanceRequest r = reader.Take(input.substr(pos, piece));
        if (r != kx::InstanceRequest::Incomplete) {
            ++results;
            result = r;
            taken = pos + piece;
        }
    }
    Check(results <= 1);  // one request per connection
    const size_t eol = input.find('\n');
    if (results == 0) {
        // Still waiting only while no line end and at most kMaxLine bytes have come.
        Check(eol == std::string_view::npos && input.size() <= kx::InstanceRequestReader::kMaxLine);
    } else {
        Check(reader.Done());
        std::string_view line = input.substr(0, eol == std::string_view::npos ? input.size() : eol);
        if (eol == std::string_view::npos || line.size() > kx::InstanceRequestReader::kMaxLine) {
            Check(result == kx::InstanceRequest::Unknown);
        } else {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            Check((result == kx::InstanceRequest::Activate) == (line == "ACTIVATE"));
            Check((result == kx::InstanceRequest::Who) == (line == "WHO"));
            Check((result == kx::InstanceRequest::Status) == (line == "STATUS"));
        }
        Check(taken > 0);
    }

    const std::string safe = kx::TerminalSafeText(input);
    Check(safe.size() <= input.size());
    for (size_t i = 0; i < safe.size(); ++i) {
        const auto c = static_cast<unsigned char>(safe[i]);
        Check(c >= 0x20 || c == '\n' || c == '\t');
        Check(c != 0x7F);
        if (c == 0xC2) {
            Check(i + 1 < safe.size());  // never a C1 control, never a lone lead byte
            const auto n = static_cast<unsigned char>(safe[i + 1]);
            Check(n >= 0xA0 && n <= 0xBF);
            ++i;
        }
    }
    Check(kx::TerminalSafeText(safe) == safe);
    return 0;
}
