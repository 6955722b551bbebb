// Character sets between the BBS and IRC servers.
//
// The BBS's doors and callers use a single-byte code page (CP437 on most
// boards); today's IRC servers speak UTF-8. With a code page configured,
// text from a server is converted to the code page before it is laid out for
// a door, and what a caller sends is converted to the server's character set.
// With CodePage::None every function passes its bytes through unchanged.
//
// The conversions use the C library's iconv with transliteration ("//TRANSLIT"):
// a character the target lacks becomes its nearest equivalent ("€" -> "EUR",
// "─" -> "-" in CP1252), and "?" when there is none. Transliteration follows
// the C locale whatever locale the program runs in, so a line converts the
// same way in every program and test. Bytes that are not valid in the
// source set become "?". iconv descriptors are opened once per thread and
// pair of sets and kept.
//
// Every function is ASCII-transparent: bytes 0..127 (the IRC colour and
// formatting codes included) come out as they went in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

enum class CodePage { None, CP437, CP850, CP1252, ISO8859_1 };

// "CP437", "CP850", "CP1252", "ISO-8859-1" or "None", letter case ignored,
// blanks around the name ignored. Anything else: nullopt.
std::optional<CodePage> ParseCodePage(std::string_view name);
// The name as ParseCodePage takes it ("None" for CodePage::None).
const char* CodePageName(CodePage cp);

// True when iconv knows the character set (for example "UTF-8", "CP1251").
bool IsKnownCharset(std::string_view name);

// "UTF-8" or "UTF8", letter case and blanks around it ignored.
bool IsUtf8Charset(std::string_view name);
// A complete, well-formed UTF-8 text (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);
// Length of the well-formed UTF-8 sequence that starts at text[i] and ends
// within text (1 for ASCII), or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// Well-formed UTF-8 text in its composed form (Unicode NFC): a letter
// followed by a combining accent becomes the accented letter where Unicode
// has one. Other text comes back unchanged.
std::string ComposeUtf8(std::string_view text);

// Text from a server, in serverCharset, to the code page (in its composed
// form first when it is UTF-8). With a UTF-8 server
// a line that is not valid UTF-8 is read as CP1252 instead (older clients on
// the same channel still send it). Meant for whole lines.
std::string ServerToCodePage(std::string_view text, CodePage cp,
                             std::string_view serverCharset = "UTF-8");

// Text in the code page (a caller's line, a nickname, USER fields) to the
// server's character set.
std::string CodePageToServer(std::string_view text, CodePage cp,
                             std::string_view serverCharset = "UTF-8");

// Text in the code page as UTF-8, for the windows. CodePage::None reads the
// bytes as ISO-8859-1 (the windows' reading when no code page is set).
std::string CodePageToUtf8(std::string_view text, CodePage cp);

// C1 control characters (0x80..0x9F: CSI 0x9B, OSC 0x9D, DCS 0x90 among
// them, obeyed by VT220-class terminals and the Linux console) exist only
// where the text's reading has them: in ISO-8859-1 every byte 0x80..0x9F is
// one; with CodePage::None (the server's bytes, UTF-8 as a rule) U+0080..
// U+009F written in UTF-8 (C2 80..C2 9F) is one, and so is a byte 0x80..0x9F
// that is not part of a well-formed UTF-8 sequence (as an 8-bit terminal
// reads it). In CP437, CP850 and CP1252 these bytes are printable letters
// and signs (é is 0x82 in CP437, € 0x80 in CP1252) and are never touched.
//
// The text without its C1 controls.
std::string RemoveC1Controls(std::string_view text, CodePage cp);
// The text with every control character shown as "\xHH" (one per byte):
// C0 (TAB, CR, LF, ESC, BEL, ...), DEL and the C1 controls as above. For
// logs, which a terminal may show.
std::string EscapeControls(std::string_view text, CodePage cp);

// The longest prefix of `text` of at most maxBytes bytes that does not end
// inside a UTF-8 sequence. Only a well-formed sequence crossing the cut is
// moved whole behind it; other bytes are cut where the limit falls.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

}  // namespace kx
