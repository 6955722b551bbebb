// Rendered text in test expectations and failure messages: control bytes
// as <XX>, so a colour code or a CR LF in the wrong place reads plainly.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kx::test {

// What Shown gives for a line the caller does not see.
inline const std::string kHidden = "(hidden)";

inline std::string Show(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 32 || c > 126) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02X>", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string Shown(const std::optional<std::string>& r) { return r ? *r : kHidden; }

}  // namespace kx::test
