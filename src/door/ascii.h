// ASCII letter case for the names the door compares (options, keys of its
// configuration, drop-file names, commands, host names): A..Z become a..z
// whatever the locale, every other byte stays (the counterpart of Upper in
// util/text.h).
#pragma once

#include <string>
#include <string_view>

namespace kx::door {

inline std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace kx::door
