// The caller's keys: bytes from the terminal (already out of telnet) become
// keys. Enter is CR, CR LF, CR NUL or LF (one Enter each); Backspace is 8 or
// 127; cursor and editing keys come as ANSI/VT sequences (ESC [ A..D, H, F,
// K, V, U, @, n~, and ESC O A..D/H/F); a cursor position report ESC [ r;c R
// answers the door's probes. A lone ESC is a key only after Timeout(). Other
// control characters are Ctrl keys; text is decoded from the terminal's
// character set into UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx::door {

enum class TermCharset { Cp437, Utf8, Ascii };
const char* TermCharsetName(TermCharset c);

enum class KeyType { Char, Enter, Backspace, Delete, Up, Down, Left, Right, Home, End, PgUp, PgDn, Insert, Tab,
                     Ctrl, Esc, Cpr };

struct Key {
    Key() = default;
    Key(KeyType t, std::string s = {}) : type(t), text(std::move(s)) {}  // NOLINT: implicit on purpose
    // Ctrl and a letter: Control('A') for Ctrl-A.
    static Key Control(char letter) {
        Key k(KeyType::Ctrl);
        k.ctrl = letter;
        return k;
    }
    KeyType type = KeyType::Char;
    std::string text;  // Char: one UTF-8 character
    char ctrl = 0;     // Ctrl: the letter, 'A' for Ctrl-A
    int row = 0, col = 0;  // Cpr
    bool operator==(const Key& o) const {
        return type == o.type && text == o.text && ctrl == o.ctrl && row == o.row && col == o.col;
    }
};

class KeyDecoder {
public:
    void SetCharset(TermCharset c) { charset_ = c; }
    std::vector<Key> Feed(std::string_view bytes);
    // An ESC (or an unfinished sequence) is waiting for more bytes.
    bool Pending() const { return !seq_.empty(); }
    // Called when no byte followed for a while: a lone ESC becomes Esc, an
    // unfinished sequence is dropped.
    std::vector<Key> Timeout();

private:
    void Sequence(std::vector<Key>& out);
    void Text(unsigned char c, std::vector<Key>& out);

    TermCharset charset_ = TermCharset::Cp437;
    std::string seq_;   // ESC ...
    std::string utf8_;  // an unfinished UTF-8 character
    bool afterCr_ = false;
};

// One UTF-8 character as the terminal's bytes: CP437 through the code page
// table ('?' when it has none), ASCII keeps 32..126 ('?' otherwise).
std::string EncodeForTerminal(std::string_view utf8Char, TermCharset c);
// The UTF-8 characters of a text, one string each; invalid bytes become '?'.
std::vector<std::string> SplitUtf8(std::string_view text);
// The columns one UTF-8 character takes on a terminal: 2 for East Asian wide
// and full-width characters and emoji, 0 for combining marks (they go onto
// the character before), -1 for invisible format characters that are not
// shown at all (zero-width spaces, direction overrides, byte order mark),
// 1 otherwise.
int CharWidth(std::string_view utf8Char);
// A control character: C0, DEL, or (as UTF-8) C1, U+0080..U+009F.
bool IsControl(std::string_view utf8Char);

}  // namespace kx::door
