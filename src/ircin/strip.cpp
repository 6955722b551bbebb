// Formatting-code removal: IRC clients decorate text with in-band control
// characters (bold, colour, reverse, underline, ...). The door shows colour
// only through the BBS's own codes, so these are removed from every received
// line before it is rendered.
//
// Three stages, each one linear pass over the text:
//   1. the single control characters 2, 10, 13, 15, 17, 18, 22, 29 and 31;
//   2. colour sequences: byte 3, up to two foreground digits, a comma, up to
//      two background digits;
//   3. hexadecimal-colour sequences: byte 4 and up to six digits.
// Removing one sequence never touches the text before it and never creates a
// new introducer, so a single left-to-right pass gives exactly the result of
// "find the first introducer, remove, start again".
#include <string>

#include "ircin/inbound.h"

namespace kx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void Pump(EventPump* pump) {
    if (pump) pump->RunPending();
}

// Stage 2 at an introducer s[p] == 3: the number of characters to remove,
// counted from the introducer. Only the digits that were kept count: a third
// digit of a group is looked at but stays in the text.
size_t ColourSequenceLength(const std::string& s, size_t p, EventPump* pump) {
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
        Pump(pump);
    }
    size_t len = comma ? fg + bg + 2 : fg + 1;
    // Every removed character after the introducer is a digit or comma that
    // was looked at, so this never reaches past the end; kept as a guard.
    if (len > s.size() - p) len = s.size() - p;
    return len;
}

}  // namespace

std::string StripFormatting(std::string_view line, EventPump* pump) {
    // Stage 1: single control characters.
    std::string s;
    s.reserve(line.size());
    for (char c : line) {
        switch (static_cast<unsigned char>(c)) {
            case 2: case 10: case 13: case 15: case 17: case 18: case 22: case 29: case 31:
                Pump(pump);
                break;
            default:
                s.push_back(c);
        }
    }

    // Stage 2: colour sequences.
    if (s.find('\x03') != std::string::npos) {
        std::string out;
        out.reserve(s.size());
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] != '\x03') {
                out.push_back(s[i++]);
                continue;
            }
            i += ColourSequenceLength(s, i, pump);
        }
        s.swap(out);
    }

    // Stage 3: hexadecimal-colour sequences (only digits are taken).
    if (s.find('\x04') != std::string::npos) {
        std::string out;
        out.reserve(s.size());
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] != '\x04') {
                out.push_back(s[i++]);
                continue;
            }
            size_t digits = 0;
            while (digits < 6 && i + 1 + digits < s.size() && IsDigit(s[i + 1 + digits])) {
                ++digits;
                Pump(pump);
            }
            i += digits + 1;
        }
        s.swap(out);
    }
    return s;
}

}  // namespace kx
