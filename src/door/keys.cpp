#include "door/keys.h"

#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "util/charset.h"

namespace kx::door {

const char* TermCharsetName(TermCharset c) {
    switch (c) {
        case TermCharset::Cp437: return "cp437";
        case TermCharset::Utf8: return "utf8";
        case TermCharset::Ascii: return "ascii";
    }
    return "?";
}

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
    std::vector<Key> out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (!seq_.empty()) {
            seq_ += ch;
            Sequence(out);
            continue;
        }
        const bool wasCr = afterCr_;
        afterCr_ = false;
        if (c == 27) {
            utf8_.clear();
            seq_ = "\x1b";
        } else if (c == '\r') {
            out.push_back({KeyType::Enter});
            afterCr_ = true;
        } else if (c == '\n') {
            if (!wasCr) out.push_back({KeyType::Enter});
        } else if (c == 0) {
            // CR NUL (already one Enter) or a stray NUL
        } else if (c == 8 || c == 127) {
            out.push_back({KeyType::Backspace});
        } else if (c == 9) {
            out.push_back({KeyType::Tab});
        } else if (c < 32) {
            out.push_back(Key::Control(static_cast<char>('A' + c - 1)));
        } else {
            Text(c, out);
        }
    }
    return out;
}

void KeyDecoder::Text(unsigned char c, std::vector<Key>& out) {
    if (c < 128) {
        utf8_.clear();
        out.push_back({KeyType::Char, std::string(1, static_cast<char>(c))});
        return;
    }
    switch (charset_) {
        case TermCharset::Ascii:
            return;  // nothing above 127 on an ASCII terminal
        case TermCharset::Cp437: {
            const std::string u = CodePageToUtf8(std::string(1, static_cast<char>(c)), CodePage::CP437);
            if (!u.empty() && u != "?") out.push_back({KeyType::Char, u});
            return;
        }
        case TermCharset::Utf8: {
            if ((c & 0xC0) != 0x80) utf8_.clear();  // a lead byte starts a new character
            utf8_ += static_cast<char>(c);
            const auto lead = static_cast<unsigned char>(utf8_[0]);
            const size_t need = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
            if (need == 0 || utf8_.size() > need) {
                utf8_.clear();
            } else if (utf8_.size() == need) {
                if (Utf8SequenceLength(utf8_, 0) == need) out.push_back({KeyType::Char, utf8_});
                utf8_.clear();
            }
            return;
        }
    }
}

void KeyDecoder::Sequence(std::vector<Key>& out) {
    auto done = [&](KeyType t) {
        out.push_back({t});
        seq_.clear();
    };
    if (seq_.size() == 2) {
        if (seq_[1] == '[' || seq_[1] == 'O') return;
        // ESC + key: Alt-key; taken as the key alone after an Esc.
        const std::string rest = seq_.substr(1);
        seq_.clear();
        out.push_back({KeyType::Esc});
        auto more = Feed(rest);
        out.insert(out.end(), more.begin(), more.end());
        return;
    }
    const char last = seq_.back();
    // ESC O x and ESC [ x share the cursor keys, Home and End.
    const auto cursorKey = [](char c) -> std::optional<KeyType> {
        switch (c) {
            case 'A': return KeyType::Up;
            case 'B': return KeyType::Down;
            case 'C': return KeyType::Right;
            case 'D': return KeyType::Left;
            case 'H': return KeyType::Home;
            case 'F': return KeyType::End;
            default: return std::nullopt;
        }
    };
    if (seq_[1] == 'O') {
        if (const auto t = cursorKey(last)) return done(*t);
        seq_.clear();
        return;
    }
    // CSI: parameters 0x30..0x3F, then one final byte 0x40..0x7E.
    if (last >= 0x30 && last <= 0x3F) {
        if (seq_.size() > 16) seq_.clear();  // too long to be a key
        return;
    }
    if (last < 0x40 || last > 0x7E) {
        seq_.clear();
        return;
    }
    const std::string params = seq_.substr(2, seq_.size() - 3);
    if (const auto t = cursorKey(last)) return done(*t);
    switch (last) {
        case 'K': return done(KeyType::End);
        case 'V': return done(KeyType::PgUp);
        case 'U': return done(KeyType::PgDn);
        case '@': return done(KeyType::Insert);
        case 'R': {
            Key k{KeyType::Cpr};
            const size_t semi = params.find(';');
            if (semi != std::string::npos) {
                k.row = std::atoi(params.substr(0, semi).c_str());
                k.col = std::atoi(params.substr(semi + 1).c_str());
                out.push_back(k);
            }
            seq_.clear();
            return;
        }
        case '~': {
            const int n = std::atoi(params.c_str());
            switch (n) {
                case 1: case 7: return done(KeyType::Home);
                case 4: case 8: return done(KeyType::End);
                case 2: return done(KeyType::Insert);
                case 3: return done(KeyType::Delete);
                case 5: return done(KeyType::PgUp);
                case 6: return done(KeyType::PgDn);
                default: seq_.clear(); return;
            }
        }
        default:
            seq_.clear();
            return;
    }
}

std::vector<Key> KeyDecoder::Timeout() {
    std::vector<Key> out;
    if (seq_ == "\x1b") out.push_back({KeyType::Esc});
    seq_.clear();
    return out;
}

std::string EncodeForTerminal(std::string_view utf8Char, TermCharset c) {
    if (utf8Char.size() == 1 && static_cast<unsigned char>(utf8Char[0]) < 128) return std::string(utf8Char);
    if (c == TermCharset::Utf8) return std::string(utf8Char);
    if (c == TermCharset::Ascii) return "?";
    static std::unordered_map<std::string, std::string> cache;
    auto it = cache.find(std::string(utf8Char));
    if (it != cache.end()) return it->second;
    std::string b = ServerToCodePage(utf8Char, CodePage::CP437, "UTF-8");
    if (b.size() != 1) b = "?";
    if (cache.size() < 4096) cache.emplace(std::string(utf8Char), b);
    return b;
}

std::vector<std::string> SplitUtf8(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out.emplace_back("?");
            ++i;
        } else {
            out.emplace_back(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace kx::door
