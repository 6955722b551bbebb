// Text utilities: trimming, line breaks, replacement, field splitting,
// layout, sorting and the small time texts.
#include "util/text.h"

#include "util/charset.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>


namespace kx {

namespace {

bool IsSpace(char c) { return c == ' '; }

// Case-insensitive (a..z) equality of `n` bytes.
bool EqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    }
    return true;
}

// Position of the first case-insensitive hit of `find` in `text` at or after
// `from`, or npos.
size_t FindNoCase(std::string_view text, std::string_view find, size_t from) {
    if (find.empty() || find.size() > text.size()) return std::string_view::npos;
    bool letters = false;
    for (char c : find) letters = letters || UpperChar(c) != c || (c >= 'A' && c <= 'Z');
    if (!letters) return text.find(find, from);
    const char first = UpperChar(find[0]);
    const size_t last = text.size() - find.size();
    for (size_t i = from; i <= last; ++i) {
        if (UpperChar(text[i]) == first && EqualNoCase(text.data() + i, find.data(), find.size())) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpperChar(c);
    return r;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsSpace(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

size_t FindLineBreak(std::string_view text, size_t pos) {
    if (pos >= text.size()) return std::string_view::npos;
    // Two scans of the whole run (each a vector search) rather than a test
    // of every byte against both.
    const char* from = text.data() + pos;
    const char* end = text.data() + text.size();
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
    const char* upTo = lf != nullptr ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(upTo - from)));
    const char* hit = cr != nullptr ? cr : lf;
    return hit == nullptr ? std::string_view::npos : static_cast<size_t>(hit - text.data());
}

void AppendNormalizedLineBreaks(std::string& out, std::string_view text) {
    // One pass with the same result as the three replacements
    // CR LF -> LF, CR -> LF, LF -> CR LF.
    size_t i = 0;
    while (i < text.size()) {
        // Runs without a line break are copied whole.
        const size_t brk = FindLineBreak(text, i);
        const size_t end = brk == std::string_view::npos ? text.size() : brk;
        out.append(text.substr(i, end - i));
        if (brk == std::string_view::npos) break;
        i = brk + 1;
        if (text[brk] == '\r' && i < text.size() && text[i] == '\n') ++i;
        out += "\r\n";
    }
}

std::string NormalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    AppendNormalizedLineBreaks(out, text);
    return out;
}

std::string StripTrailingNewlines(std::string_view text) {
    if (Trim(text).empty()) return std::string(text);
    size_t e = text.size();
    while (e >= 2 && text[e - 2] == '\r' && text[e - 1] == '\n') e -= 2;
    return std::string(text.substr(0, e));
}

int16_t CountOccurrences(std::string_view text, std::string_view find, int16_t start) {
    if (text.empty() || find.empty()) return 0;
    size_t pos = start < 1 ? 0 : static_cast<size_t>(start) - 1;
    int32_t count = 0;
    while (pos < text.size()) {
        size_t hit = text.find(find, pos);
        if (hit == std::string_view::npos) break;
        ++count;
        pos = hit + 1;
    }
    return static_cast<int16_t>(std::min<int32_t>(count, 32767));
}

std::string ReplaceText(std::string_view text, std::string_view find, std::string_view replacement,
                        int16_t maxCount, bool rescan) {
    if (find.empty() || find == replacement) return std::string(text);
    // Without a maximum count, a replacement that contains the searched text
    // would be found again after every rescan and never finish; such a call
    // replaces every original hit once instead. With a maximum the rescan
    // ends and is kept.
    if (rescan && maxCount <= 0 && replacement.find(find) != std::string_view::npos) {
        rescan = false;
    }
    int32_t count = 0;
    auto limitReached = [&] { return maxCount > 0 && count >= maxCount; };

    if (!rescan) {
        std::string out;
        out.reserve(text.size());
        size_t pos = 0;
        while (!limitReached()) {
            size_t hit = text.find(find, pos);
            if (hit == std::string_view::npos) break;
            out.append(text.substr(pos, hit - pos));
            out.append(replacement);
            pos = hit + find.size();
            ++count;
        }
        out.append(text.substr(pos));
        return out;
    }

    // Rescanning from the start after each replacement finds the same hits as
    // resuming len(find) - 1 characters before the replacement, because the
    // text before a hit held no hit. `done` is the part no hit can start in;
    // `rest` is the remainder, stored reversed so that pushing text back in
    // front of it is cheap.
    std::string done;
    done.reserve(text.size());
    std::string rest(text.rbegin(), text.rend());
    const size_t m = find.size();
    auto startsWithFind = [&] {
        if (rest.size() < m) return false;
        for (size_t i = 0; i < m; ++i) {
            if (rest[rest.size() - 1 - i] != find[i]) return false;
        }
        return true;
    };
    // A longer replacement that does not contain `find` can still make a
    // rescan without maximum endless (each replacement forms a new hit before
    // it, the text growing for ever). Such a call fails once the text has
    // grown far beyond anything a finite rescan of this text produces here.
    const size_t growthLimit = std::max<size_t>(size_t{1} << 20, 64 * text.size());
    const bool mayGrow = maxCount <= 0 && replacement.size() > m;
    while (!rest.empty() && !limitReached()) {
        if (mayGrow && done.size() + rest.size() > growthLimit) {
            throw std::length_error("replacing text does not come to an end");
        }
        if (!startsWithFind()) {
            done += rest.back();
            rest.pop_back();
            continue;
        }
        rest.resize(rest.size() - m);
        rest.append(replacement.rbegin(), replacement.rend());
        size_t back = std::min(m - 1, done.size());
        for (size_t i = 0; i < back; ++i) {
            rest += done.back();
            done.pop_back();
        }
        ++count;
    }
    done.append(rest.rbegin(), rest.rend());
    return done;
}

std::vector<std::string> SplitFields(std::string_view delimiter, std::string_view text,
                                     int32_t limit, int32_t minCount) {
    std::vector<std::string> parts;
    if (!text.empty()) {
        size_t pos = 0;
        if (delimiter.empty()) {
            parts.emplace_back(text);
        } else {
            // Count first, so that the parts are allocated once.
            size_t count = 1;
            for (size_t at = 0;; ++count) {
                if (limit >= 1 && count >= static_cast<size_t>(limit)) break;
                size_t hit = FindNoCase(text, delimiter, at);
                if (hit == std::string_view::npos) break;
                at = hit + delimiter.size();
            }
            parts.reserve(std::max<size_t>(count, minCount > 0 ? static_cast<size_t>(minCount) : 1));
            for (;;) {
                if (limit >= 1 && static_cast<int32_t>(parts.size()) == limit - 1) break;
                size_t hit = FindNoCase(text, delimiter, pos);
                if (hit == std::string_view::npos) break;
                parts.emplace_back(text.substr(pos, hit - pos));
                pos = hit + delimiter.size();
            }
            parts.emplace_back(text.substr(pos));
        }
    }
    size_t size = parts.size();
    if (minCount > 0 && size < static_cast<size_t>(minCount)) size = static_cast<size_t>(minCount);
    if (size == 0) size = 1;
    parts.resize(size);
    return parts;
}

std::string ColorCode(std::string_view code) { return "\x03" + Upper(Trim(code)); }

std::string FormatUptime(int32_t seconds, bool shortForm) {
    int32_t m = seconds / 60;
    int32_t s = seconds - 60 * m;
    int32_t h = m / 60;
    m -= 60 * h;
    int32_t d = h / 24;
    h -= 24 * d;
    if (shortForm) {
        return std::to_string(d) + "d " + std::to_string(h) + "h " + std::to_string(m) + "m " +
               std::to_string(s) + "s";
    }
    return std::to_string(d) + " days, " + std::to_string(h) + " hours, " + std::to_string(m) +
           " minutes, " + std::to_string(s) + " seconds";
}

std::string TimeZoneOffset() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr) return "";
    // Bias in minutes, UTC = local + bias.
    long b = -tm.tm_gmtoff / 60;
    std::string sign;
    if (b < 1) {
        sign = "+";
        b = -b;
    } else {
        sign = "-";
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld%02ld", (b / 60) % 100, b % 60);
    return sign + buf;
}

void SortList(std::vector<std::string>& items) {
    // Same order as a stable bubble sort on the upper-cased forms.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(items.size());
    for (auto& it : items) keyed.emplace_back(Upper(it), std::move(it));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].second);
}

std::string SortDelimited(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> parts;
    if (text.empty()) return "";
    if (delimiter.empty()) {
        parts.emplace_back(text);
    } else {
        size_t pos = 0;
        for (;;) {
            size_t hit = text.find(delimiter, pos);
            if (hit == std::string_view::npos) break;
            parts.emplace_back(text.substr(pos, hit - pos));
            pos = hit + delimiter.size();
        }
        parts.emplace_back(text.substr(pos));
    }
    SortList(parts);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(delimiter);
        out += parts[i];
    }
    return out;
}

std::string PadText(std::string_view text, int32_t width, std::string_view padChar,
                    std::string_view mode) {
    if (width < 0) width = 0;
    const size_t w = static_cast<size_t>(width);
    if (text.size() > w) return std::string(text.substr(0, w));
    char pad = padChar.empty() ? ' ' : padChar[0];
    std::string m = Upper(Trim(mode));
    size_t n = w - text.size();
    if (m == "PAD_LEFT") return std::string(n, pad) + std::string(text);
    if (m == "PAD_CENTER") return std::string(n / 2, pad) + std::string(text) + std::string(n - n / 2, pad);
    return std::string(text) + std::string(n, pad);
}

std::string WordWrap(std::string_view text, int16_t width, bool colourAware) {
    if (width < 1 || text.size() < static_cast<size_t>(width)) return std::string(text);
    // CR LF -> LF, then CR -> LF (most texts have no CR and are used as they are).
    std::string unified;
    std::string_view t = text;
    if (std::memchr(text.data(), '\r', text.size()) != nullptr) {
        unified.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                unified += '\n';
            } else {
                unified += text[i];
            }
        }
        t = unified;
    }
    const size_t n = t.size();
    std::string result;
    result.reserve(n + n / 32 + 8);
    size_t pos = 0;
    for (;;) {
        size_t w = static_cast<size_t>(width);
        if (colourAware) {
            // A colour code's introducer and code take no room on the screen.
            const size_t end = std::min(n, pos + w);
            w += 2 * static_cast<size_t>(std::count(t.begin() + static_cast<std::ptrdiff_t>(pos),
                                                    t.begin() + static_cast<std::ptrdiff_t>(end), '\x03'));
        }
        size_t len = std::min(w, n - pos);
        const char* piece = t.data() + pos;
        const void* lf = len > 0 ? std::memchr(piece, '\n', len) : nullptr;
        if (lf) {
            size_t k = static_cast<const char*>(lf) - piece;  // 0-based
            result.append(piece, k);
            result += "\r\n";
            pos += k + 1;
        } else if (len < w) {
            result.append(piece, len);
            break;
        } else {
            size_t j = 0;
            bool found = false;
            for (; j < w; ++j) {
                char c = piece[w - 1 - j];
                if (c == '-' || c == ' ' || c == '\n') {
                    found = true;
                    break;
                }
            }
            size_t take = found ? w - j : w;
            if (!found) {
                // Not inside a UTF-8 character (never back to nothing). With a
                // single-byte code page the rare bytes that form one move the
                // cut one to three bytes earlier, which changes nothing shown.
                const size_t whole = CutUtf8(t.substr(pos), take).size();
                if (whole > 0) take = whole;
            }
            result.append(piece, take);
            result += "\r\n";
            pos += take;
        }
    }
    return result;
}

bool IsNumericKey(int16_t code) { return code == 8 || code == 46 || (code >= 48 && code <= 57); }

}  // namespace kx
