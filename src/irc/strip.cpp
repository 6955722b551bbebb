// Formatting-code removal: IRC clients decorate text with in-band control
// characters (bold, colour, reverse, underline, ...). The door shows colour
// only through the BBS's own codes, so these are removed from every received
// line before it is rendered.
//
// Three stages, each one linear pass over the text:
//   1. the single control characters: every C0 control but 1 (it marks CTCP
//      requests), 3 and 4 (the next stages), and DEL. Besides the formatting
//      codes (2, 15, 17, 18, 22, 29, 31) this removes what a terminal would
//      obey (ESC sequences, BEL, backspace, NUL, CR, LF, TAB): a server or an
//      IRC user must not reach the caller's terminal. The door's colour code
//      is added by the rendering afterwards;
//   2. colour sequences: byte 3, up to two foreground digits, a comma, up to
//      two background digits;
//   3. hexadecimal-colour sequences: byte 4 and up to six digits.
// Removing one sequence never touches the text before it and never creates a
// new introducer, so a single left-to-right pass gives exactly the result of
// "find the first introducer, remove, start again".
#include <algorithm>
#include <array>
#include <string>

#include "irc/render.h"

namespace kx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Stage 2 at an introducer s[p] == 3: the number of characters to remove,
// counted from the introducer. Only the digits that were kept count: a third
// digit of a group is looked at but stays in the text.
size_t ColourSequenceLength(const std::string& s, size_t p) {
    size_t fg = 0, bg = 0;
    bool comma = false;
    for (size_t k = 1; k <= 5; ++k) {
        if (p + k >= s.size()) break;  // past the end: neither digit nor comma
        const char c = s[p + k];
        if (!IsDigit(c)) {
            if (c != ',') break;
            comma = true;
        } else if (comma) {
            if (bg < 2) ++bg;
        } else {
            if (fg < 2) ++fg;
        }
    }
    size_t len = comma ? fg + bg + 2 : fg + 1;
    // Every removed character after the introducer is a digit or comma that
    // was looked at, so this never reaches past the end; kept as a guard.
    if (len > s.size() - p) len = s.size() - p;
    return len;
}

// One left-to-right pass: every `introducer` and the characters after it
// that `length(i)` (counted from the introducer at s[i]) names are removed.
template <typename Length>
void RemoveSequences(std::string& s, char introducer, Length length) {
    if (s.find(introducer) == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t hit = std::min(s.find(introducer, i), s.size());
        out.append(s, i, hit - i);  // the run up to the introducer, whole
        if (hit == s.size()) break;
        i = hit + length(hit);
    }
    s.swap(out);
}

}  // namespace

std::string StripFormatting(std::string_view line) {
    // Stage 1: single control characters; runs without one are copied whole.
    // A table of the bytes, not a search for any of a set: that search costs
    // a pass over the set for every byte of the line.
    static constexpr std::array<bool, 256> kSingle = [] {
        std::array<bool, 256> single{};
        for (size_t c = 0; c < 0x20; ++c) single[c] = c != 1 && c != 3 && c != 4;
        single[0x7f] = true;
        return single;
    }();
    std::string s;
    s.reserve(line.size());
    for (size_t i = 0; i < line.size();) {
        size_t end = i;
        while (end < line.size() && !kSingle[static_cast<unsigned char>(line[end])]) ++end;
        s.append(line.substr(i, end - i));
        i = end + 1;
    }

    // Stage 2: colour sequences.
    RemoveSequences(s, '\x03', [&](size_t i) { return ColourSequenceLength(s, i); });

    // Stage 3: hexadecimal-colour sequences (only digits are taken).
    RemoveSequences(s, '\x04', [&](size_t i) {
        size_t digits = 0;
        while (digits < 6 && i + 1 + digits < s.size() && IsDigit(s[i + 1 + digits])) {
            ++digits;
        }
        return digits + 1;
    });
    return s;
}

}  // namespace kx
