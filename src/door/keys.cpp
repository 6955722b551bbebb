/*
 * Turns terminal bytes into keys, and UTF-8 text into what a terminal can show. Feed handles
 * control keys itself, hands text to Text and whatever follows an ESC to Sequence. The unfinished
 * sequence, the unfinished UTF-8 character and the last CR are kept between calls, so input may be
 * cut at any byte. A caller that sees Pending stay true has to call Timeout in the end, or a lone
 * ESC never becomes a key. The free functions need no decoder; Grid and Diff use them to split,
 * measure and encode text.
 */
#include "door/keys.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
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

// Returns the keys completed by these bytes, perhaps none. An open escape sequence is checked
// first, so while seq_ holds something even a CR goes to Sequence and not to the cases below.
std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
    std::vector<Key> out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (!seq_.empty()) {
            seq_ += ch;
            Sequence(out);
            continue;
        }
        // Cleared for each byte outside a sequence and set again only by a CR, so a LF is
        // swallowed only directly after one: CR LF gives one Enter, CR LF LF two. This also works
        // when the CR ended the previous Feed.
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
            // Maps 1..31 onto 'A' and up: 3 gives 'A' + 3 - 1 = 'C', so Ctrl-C. Backspace, Tab,
            // LF, CR and ESC share this range and must be tested before it.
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
            // The lead byte fixes the length: C2..DF need 2 bytes, E0..EF 3, F0..F4 4; a stray
            // continuation byte gets 0 and is dropped. With E2 82 AC the key comes out at the
            // third byte.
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

// Runs once for each byte added to seq_. Returning with seq_ untouched means more bytes are
// needed; clearing it ends the sequence, with or without a key.
void KeyDecoder::Sequence(std::vector<Key>& out) {
    auto done = [&](KeyType t) {
        out.push_back({t});
        seq_.clear();
    };
    if (seq_.size() == 2) {
        if (seq_[1] == '[' || seq_[1] == 'O') return;
        // ESC + key: Alt-key; taken as the key alone after an Esc.
        const std::string rest = seq_.substr(1);
        // seq_ must be empty before the nested Feed, or Feed would hand the byte straight back to
        // this method. If the byte is another ESC, the first becomes a key and the second opens a
        // new sequence.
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
    // Cuts off ESC [ in front and the final byte behind: ESC [ 12;40 R has 8 characters, so 5 are
    // taken from index 2, giving "12;40".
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
            // A report without a semicolon is dropped. Row and column stay as the terminal sent
            // them, 1-based, while Grid and Diff count from 0.
            if (semi != std::string::npos) {
                k.row = std::atoi(params.substr(0, semi).c_str());
                k.col = std::atoi(params.substr(semi + 1).c_str());
                out.push_back(k);
            }
            seq_.clear();
            return;
        }
        case '~': {
            // atoi stops at the first non-digit, so 3;5~ is still Delete; with no number it gives
            // 0, which matches no case and is dropped.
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
    // Diff counts one column for this character on a CP437 terminal, so the result must be exactly
    // one byte; none or several become '?'.
    if (b.size() != 1) b = "?";
    if (cache.size() < 4096) cache.emplace(std::string(utf8Char), b);
    return b;
}

namespace {

// Both ends belong to the range. Tables of these must stay sorted and free of overlaps, because
// InRanges does a binary search.
struct Range {
    char32_t first, last;
};

// Combining marks (general categories Mn, Me) of the scripts callers are
// likely to meet.
constexpr Range kCombining[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xE0100, 0xE01EF},
};

// Characters a terminal shows two columns wide (East Asian Wide and
// Fullwidth, emoji presentation).
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251},
    {0x1F260, 0x1F265}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const Range (&table)[N], char32_t c) {
    // Finds the first range that ends at or after c, the only one that can hold it; its start then
    // decides. For 0x05C0 that is 0x05C1..0x05C2, which begins too late, so the answer is false.
    const Range* r = std::lower_bound(std::begin(table), std::end(table), c,
                                      [](const Range& range, char32_t v) { return range.last < v; });
    return r != std::end(table) && r->first <= c;
}

}  // namespace

int CharWidth(std::string_view ch) {
    if (ch.empty()) return -1;
    const auto b0 = static_cast<unsigned char>(ch[0]);
    if (b0 < 0x80) return 1;
    if (Utf8SequenceLength(ch, 0) != ch.size() || ch.size() < 2) return 1;  // shown as '?'
    // Keeps the payload bits of the lead byte, then adds 6 bits from each following byte: E4 B8 AD
    // gives 4, 0x138, 0x4E2D, which lies in 0x4E00..0x9FFF and so takes 2 columns.
    char32_t c = ch.size() == 2 ? b0 & 0x1F : ch.size() == 3 ? b0 & 0x0F : b0 & 0x07;
    for (size_t i = 1; i < ch.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF) {
        return -1;
    }
    if (InRanges(kCombining, c)) return 0;
    if (InRanges(kWide, c)) return 2;
    return 1;
}

// Expects a single character, as SplitUtf8 yields. C1 is two bytes in UTF-8: C2 85 is U+0085 and
// counts, C2 A0 is U+00A0 and does not.
bool IsControl(std::string_view ch) {
    if (ch.empty()) return false;
    const auto b = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return b < 32 || b == 127;
    const auto b1 = static_cast<unsigned char>(ch[1]);
    return ch.size() == 2 && b == 0xC2 && b1 >= 0x80 && b1 < 0xA0;
}

std::vector<std::string> SplitUtf8(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        // Stepping over just one byte lets the loop find the next good character: 61 FF 62 gives
        // "a", "?", "b".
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
