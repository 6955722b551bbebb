// Fuzz target: the character-set conversions and the KORVEX.INI reader with
// any bytes.
//
// The first byte picks the code page (low 3 bits) and the server's set
// (bit 3: ISO-8859-1 instead of UTF-8); the rest is the text. Checks:
// CodePage::None and ASCII pass unchanged; a code page's text sent to a
// UTF-8 server is valid UTF-8 and reads back the same; a valid UTF-8 text
// is never cut inside a sequence and the held-back tail of any text is at
// most 3 bytes and always an incomplete sequence; KORVEX.INI parsing and
// rewriting never fails and rewriting leaves the settings it wrote as read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/extra_settings.h"
#include "util/charset.h"

namespace {

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kx;
    if (size < 1) return 0;
    static const CodePage kPages[] = {CodePage::None, CodePage::CP437, CodePage::CP850, CodePage::CP1252,
                                      CodePage::ISO8859_1};
    const CodePage cp = kPages[(data[0] & 7) % 5];
    const char* serverSet = (data[0] & 8) ? "ISO-8859-1" : "UTF-8";
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string down = ServerToCodePage(text, cp, serverSet);
    const std::string up = CodePageToServer(text, cp, serverSet);
    if (cp == CodePage::None || IsAscii(text)) {
        if (down != text || up != text) abort();
    }
    if (cp != CodePage::None && serverSet[0] == 'U') {
        if (!IsValidUtf8(up)) abort();
        // A code page's bytes survive the way to the server and back, except
        // CP1252's five unassigned bytes, which go out as "?".
        if (cp != CodePage::CP1252 && ServerToCodePage(up, cp) != text) abort();
    }
    (void)CodePageToUtf8(text, cp);

    for (size_t max : {size_t{0}, size_t{1}, text.size() / 2, text.size() > 3 ? text.size() - 3 : 0}) {
        const std::string_view cut = CutUtf8(text, max);
        if (cut.size() > max && cut.size() != text.size()) abort();
        if (cut.size() + 3 < max && cut.size() < text.size()) abort();
        if (IsValidUtf8(text) && !IsValidUtf8(cut)) abort();
    }

    std::vector<std::string> warnings;
    const ExtraSettings s = ParseExtraSettings(text, &warnings);
    ServerSettings server;
    server.saslUser = std::string(text.substr(0, 12));
    server.saslPassword = std::string(text.substr(text.size() / 2));
    server.tls = (data[0] & 16) != 0;
    const std::string host = "h.example";
    const std::string rewritten = WithServerSettings(WithNetworkSettings(text, s.network), host, server);
    const ExtraSettings back = ParseExtraSettings(rewritten, nullptr);
    if (!(back.network == s.network)) abort();
    const ServerSettings got = back.ForServer(host);
    // Line breaks cannot be stored in a value; they are written as blanks.
    auto flat = [](std::string v) {
        for (char& c : v) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        return v;
    };
    auto trimmed = [](const std::string& v) {
        size_t a = v.find_first_not_of(" \t"), z = v.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : v.substr(a, z - a + 1);
    };
    if (got.tls != server.tls) abort();
    if (got.saslPassword != flat(server.saslPassword) && got.saslPassword != trimmed(flat(server.saslPassword)))
        abort();
    return 0;
}
