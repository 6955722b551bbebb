// Text utilities shared by the gateway and the update utility.
//
// Text is bytes: one byte per character of a single-byte code page, held in
// std::string. Positions in the comments are 1-based, as in the callers'
// descriptions; the C++ containers are 0-based (field i is result[i - 1]).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Removes leading and trailing spaces (byte 32) only; tabs, CR and LF stay.
std::string Trim(std::string_view s);
std::string TrimRight(std::string_view s);
// Removes leading and trailing spaces and tabs (settings files' blanks).
std::string TrimBlanks(std::string_view s);
// Locale-independent upper-casing of a..z (other bytes unchanged).
std::string Upper(std::string_view s);
char UpperChar(char c);

// CR LF, lone CR and lone LF all become CR LF.
std::string NormalizeLineBreaks(std::string_view text);
// The same, appended to `out`.
void AppendNormalizedLineBreaks(std::string& out, std::string_view text);
// Where the first CR or LF at or after `pos` is, or npos.
size_t FindLineBreak(std::string_view text, size_t pos = 0);
// Unless the trimmed text is empty, removes CR LF pairs from the end.
std::string StripTrailingNewlines(std::string_view text);
// Overlapping hits count; start 0 counts as 1.
int16_t CountOccurrences(std::string_view text, std::string_view find, int16_t start = 1);
// Case-sensitive replace. maxCount 0 = no limit. rescan: search again from the
// start after each replacement (so "  " -> " " collapses any run of spaces);
// when the replacement itself contains `find` and there is no maximum, a
// rescan could never end and each original hit is replaced once instead;
// any other rescan without maximum that keeps growing the text throws
// std::length_error once the text exceeds max(1 MiB, 64 x its length).
// Linear in the text's length.
std::string ReplaceText(std::string_view text, std::string_view find, std::string_view replacement,
                        int16_t maxCount = 0, bool rescan = false);
// Splits at every occurrence of delimiter (letter case ignored); limit >= 1
// caps the number of parts (the last holds the rest). The result has at least
// max(minCount, 1) elements, missing ones empty. The empty text has no parts.
//   SplitFields(" ", ":bob PRIVMSG #c :hi there", 4, 4)
//     -> {":bob", "PRIVMSG", "#c", ":hi there"}
std::vector<std::string> SplitFields(std::string_view delimiter, std::string_view text,
                                     int32_t limit = 0, int32_t minCount = 0);
// Byte 3 followed by the trimmed, upper-cased code: ColorCode("a") == "\x03A".
std::string ColorCode(std::string_view code);

// "1d 2h 3m 4s" (shortForm) or "1 days, 2 hours, 3 minutes, 4 seconds".
std::string FormatUptime(int32_t seconds, bool shortForm);
// "+0100", "-0500", "+0000" from the C library's time-zone data; "" on failure.
std::string TimeZoneOffset();
// Stable bubble sort by upper-cased byte compare.
void SortList(std::vector<std::string>& items);
std::string SortDelimited(std::string_view text, std::string_view delimiter);
// mode "PAD_LEFT", "PAD_RIGHT" (default) or "PAD_CENTER", any letter case.
std::string PadText(std::string_view text, int32_t width, std::string_view padChar,
                    std::string_view mode);
// Lines of at most `width` visible characters separated by CR LF; with
// colourAware the byte-3 colour codes take no room.
std::string WordWrap(std::string_view text, int16_t width, bool colourAware);
// Backspace, "." and "0".."9".
bool IsNumericKey(int16_t code);

// The numeric value of a text: blanks, tabs and line feeds anywhere are
// skipped; optional sign, digits, one ".", digits, optional exponent; no
// number gives 0.  NumericValue("  66 67x") == 6667.
double NumericValue(std::string_view text);
// Round half to even, then clamp to the type's range.
int16_t ToIntegerClamped(std::string_view text);
int32_t ToLongClamped(std::string_view text);
int64_t RoundHalfEven(double v);
// Plain number form: 0.98 -> ".98", -0.5 -> "-.5", 3 -> "3", 2.50 -> "2.5".
std::string PlainNumber(double v, int decimals = 15);

// Looks `name` up in a command line: "/QUIET /TYPE=3" gives "3" for "/TYPE"
// and "1" for "/QUIET"; "" when absent.
std::string GetCommandOption(std::string_view commandLine, std::string_view name);

}  // namespace kx
