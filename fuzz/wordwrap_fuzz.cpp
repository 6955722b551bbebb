// Fuzz target: WordWrap with any text, width and colour awareness.
//
// Checks: nothing but line breaks is added or lost; without colour awareness
// no line is wider than the width; a text shorter than the width comes back
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/text.h"

namespace {

std::string WithoutBreaks(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int16_t width = static_cast<int16_t>(static_cast<int8_t>(data[0]));
    const bool colourAware = (data[1] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    const std::string out = kx::WordWrap(text, width, colourAware);
    if (width < 1 || text.size() < static_cast<size_t>(width)) {
        if (out != text) abort();
        return 0;
    }
    if (WithoutBreaks(out) != WithoutBreaks(text)) abort();
    if (!colourAware) {
        size_t start = 0;
        for (;;) {
            const size_t p = out.find("\r\n", start);
            const size_t len = (p == std::string::npos ? out.size() : p) - start;
            if (len > static_cast<size_t>(width)) abort();
            if (p == std::string::npos) break;
            start = p + 2;
        }
    }
    return 0;
}
