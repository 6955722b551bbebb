// Reading KORVEX.INI.
#include "config/extra_settings.h"

#include "util/files.h"
#include "util/text.h"

namespace kx {

std::string ReadExtraSetting(std::string_view mainDir, std::string_view key,
                             std::string_view defaultValue) {
    const std::string path = PathIn(mainDir, kExtraSettingsFile);
    std::string text;
    try {
        const int64_t size = FileSize(path);
        if (size <= 0) return std::string(defaultValue);
        text = ReadBytesAt(path, 0, size);
    } catch (const std::exception&) {
        return std::string(defaultValue);
    }
    const std::string want = Upper(Trim(key));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // Tabs count as blanks around keys and values here.
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string_view::npos || line[b] == '#' || line[b] == ';') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto strip = [](std::string_view s) {
            size_t a = s.find_first_not_of(" \t");
            if (a == std::string_view::npos) return std::string();
            size_t z = s.find_last_not_of(" \t");
            return std::string(s.substr(a, z - a + 1));
        };
        if (Upper(strip(line.substr(0, eq))) == want) return strip(line.substr(eq + 1));
    }
    return std::string(defaultValue);
}

}  // namespace kx
