// Character-set conversion through iconv.
#include "util/charset.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <locale.h>

#include <string>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "util/text.h"

namespace kx {

namespace {

// The names serve both as iconv arguments and as comparison keys against upper-cased names, so
// they must stay in capitals. CodePage::None gives "", so callers deal with None before they ask.
const char* IconvName(CodePage cp) {
    switch (cp) {
    case CodePage::CP437: return "CP437";
    case CodePage::CP850: return "CP850";
    case CodePage::CP1252: return "CP1252";
    case CodePage::ISO8859_1: return "ISO-8859-1";
    case CodePage::None: break;
    }
    return "";
}

// ORs the bytes together, so one byte with its top bit set is enough: 0x41 | 0x82 = 0xC3 fails the
// test. Empty text counts as ASCII.
bool IsAscii(std::string_view s) {
    // Without an early way out the loop is vectorised: faster on lines.
    unsigned char seen = 0;
    for (unsigned char c : s) seen |= c;
    return seen < 0x80;
}


// The thread's iconv descriptors, opened on first use and kept. The C locale
// is made the thread's locale around each conversion, so transliteration
// does not depend on the locale the program was started in.
class Converters {
public:
    ~Converters() {
        for (Entry& e : entries_) {
            if (e.cd != kInvalid) iconv_close(e.cd);
        }
        if (cLocale_) freelocale(cLocale_);
    }

    // The pair is matched by exact spelling, so "utf-8" and "UTF-8" get separate entries. A failed
    // iconv_open is remembered as well, which keeps an unknown pair from being tried again on
    // every call.
    iconv_t Get(std::string_view to, std::string_view from) {
        for (Entry& e : entries_) {
            if (e.to == to && e.from == from) return e.cd;
        }
        const std::string target = std::string(to) + "//TRANSLIT";
        const std::string source(from);
        entries_.push_back({std::string(to), source, iconv_open(target.c_str(), source.c_str())});
        return entries_.back().cd;
    }

    locale_t CLocale() {
        if (!cLocale_) cLocale_ = newlocale(LC_ALL_MASK, "C", nullptr);
        return cLocale_;
    }

    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

private:
    struct Entry {
        std::string to, from;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
    locale_t cLocale_ = nullptr;
};

Converters& ThreadConverters() {
    // An iconv descriptor carries conversion state, so two threads must not use one at the same
    // time; one set per thread needs no lock.
    thread_local Converters c;
    return c;
}

class LocaleScope {
public:
    // uselocale affects the calling thread alone. old_ stays null when there was no locale to set,
    // and the destructor then restores nothing.
    explicit LocaleScope(locale_t loc) : old_(loc ? uselocale(loc) : nullptr) {}
    ~LocaleScope() {
        if (old_) uselocale(old_);
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t old_;
};

// Converts `in` from one set to the other; a character the target cannot
// hold, even transliterated, and bytes not valid in the source become "?".
// A pair iconv does not know gives the bytes unchanged.
std::string Convert(std::string_view in, std::string_view to, std::string_view from) {
    Converters& conv = ThreadConverters();
    iconv_t cd = conv.Get(to, from);
    if (cd == Converters::kInvalid) return std::string(in);
    LocaleScope scope(conv.CLocale());
    // The descriptor is reused, so state left by an earlier text must not leak into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial state

    const bool utf8Source = IsUtf8Charset(from);
    // Only a first guess; room() enlarges it when iconv reports E2BIG. A two-byte text starts with
    // 20 bytes; with 15 used and 16 needed, the buffer grows to 20 * 2 + 16 = 56.
    std::string out(in.size() * 2 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    size_t used = 0;
    auto room = [&](size_t need) {
        if (out.size() - used < need) out.resize(out.size() * 2 + need);
    };
    while (il > 0) {
        char* op = out.data() + used;
        size_t ol = out.size() - used;
        // iconv moves ip and il past what it converted even when it fails, so the next step starts
        // at the offending character. errno is saved at once, before another call can change it.
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        const int err = errno;
        used = out.size() - ol;
        if (r != static_cast<size_t>(-1)) continue;
        if (err == E2BIG) {
            room(16);
            continue;
        }
        // EILSEQ (not valid in the source, or no equivalent in the target) or
        // EINVAL (a sequence cut off at the end): one "?" for one character.
        room(1);
        out[used++] = '?';
        size_t skip = 1;
        if (err == EILSEQ && utf8Source) {
            // A well-formed character the target lacks is skipped whole, so a three-byte one gives
            // a single "?" and not three. A broken byte has length 0 and is skipped alone, so
            // decoding can pick up again right behind it.
            const size_t len = Utf8SequenceLength(std::string_view(ip, il), 0);
            if (len > 1) skip = len;
        } else if (err != EILSEQ) {
            skip = il;
        }
        ip += skip;
        il -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    while (true) {  // the closing shift sequence, if the target has one
        char* op = out.data() + used;
        size_t ol = out.size() - used;
        const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
        used = out.size() - ol;
        if (r == static_cast<size_t>(-1) && errno == E2BIG) {
            room(16);
            continue;
        }
        break;
    }
    out.resize(used);
    return out;
}

}  // namespace

// The caller must pass i < s.size(), as s[i] is read unchecked. The lead byte fixes the length and
// the range of the second byte; further bytes need only be 0x80..0xBF. C0, C1 and F5..FF start no
// sequence.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        // The narrowed ranges shut out what the length alone would let through: overlong forms
        // after E0 and F0, surrogates after ED and values above U+10FFFF after F4. E0 9F BF, for
        // example, fails because 9F is below A0.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as none; the check also keeps the reads
    // below within bounds.
    if (i + len > s.size()) return 0;
    const unsigned char second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    return len;
}

std::string ComposeUtf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
    if (nfc->isNormalizedUTF8(source, status) && U_SUCCESS(status)) return std::string(text);
    // ICU functions return at once when handed a failure code, so an error from the quick check
    // must be cleared before normalising.
    status = U_ZERO_ERROR;
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, source, sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

bool IsUtf8Charset(std::string_view name) {
    const std::string n = Upper(Trim(name));
    return n == "UTF-8" || n == "UTF8";
}

std::optional<CodePage> ParseCodePage(std::string_view name) {
    const std::string n = Upper(Trim(name));
    if (n == "NONE") return CodePage::None;
    if (n == "CP437") return CodePage::CP437;
    if (n == "CP850") return CodePage::CP850;
    if (n == "CP1252") return CodePage::CP1252;
    if (n == "ISO-8859-1") return CodePage::ISO8859_1;
    return std::nullopt;
}

const char* CodePageName(CodePage cp) {
    return cp == CodePage::None ? "None" : IconvName(cp);
}

bool IsKnownCharset(std::string_view name) {
    const std::string n = Trim(name);
    // iconv would read a slash as the start of a suffix such as the "//TRANSLIT" that Get appends,
    // so names with one are refused.
    if (n.empty() || n.find('/') != std::string::npos) return false;
    iconv_t cd = iconv_open(n.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    // IRC lines are ASCII at heart: a set that changes ASCII cannot carry them.
    const std::string probe = "PRIVMSG #a :?\x03";
    // UTF-16, for example, writes two bytes for each of these characters, so the result differs
    // from the probe and the set is refused.
    return Convert(probe, n, "UTF-8") == probe;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = Utf8SequenceLength(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string ServerToCodePage(std::string_view text, CodePage cp, std::string_view serverCharset) {
    if (cp == CodePage::None || IsAscii(text)) return std::string(text);
    std::string from = Trim(serverCharset);
    // The choice is made per text, not per connection: "caf" + 0xE9 is not valid UTF-8, so it is
    // read as CP1252 and its last byte becomes 0x82 in CP437. Any other configured set is used as
    // given.
    if (from.empty() || IsUtf8Charset(from)) from = IsValidUtf8(text) ? "UTF-8" : "CP1252";
    const char* to = IconvName(cp);
    if (Upper(from) == to) return std::string(text);
    // A letter and its combining accent ("e" + U+0301) become the one
    // composed character the code page has ("é").
    if (IsUtf8Charset(from)) return Convert(ComposeUtf8(text), to, from);  // valid UTF-8, as chosen above
    return Convert(text, to, from);
}

std::string CodePageToServer(std::string_view text, CodePage cp, std::string_view serverCharset) {
    if (cp == CodePage::None || IsAscii(text)) return std::string(text);
    std::string to = Trim(serverCharset);
    if (to.empty()) to = "UTF-8";
    const char* from = IconvName(cp);
    if (Upper(to) == from) return std::string(text);
    return Convert(text, to, from);
}

std::string CodePageToUtf8(std::string_view text, CodePage cp) {
    if (IsAscii(text)) return std::string(text);
    // ISO-8859-1 gives each byte the code point of the same number, so 0xE9 becomes U+00E9,
    // written C3 A9.
    return Convert(text, "UTF-8", cp == CodePage::None ? "ISO-8859-1" : IconvName(cp));
}

namespace {

// Calls run(from, to) for each stretch without a control and control(from,
// to) for each control character (C0 and DEL only when `c0`).
template <typename Run, typename Control>
void ScanControls(std::string_view text, CodePage cp, bool c0, Run run, Control control) {
    size_t start = 0;
    size_t i = 0;
    // Offsets are half-open, and start marks the first byte not yet reported. A control first
    // flushes the stretch before it: "a", 0x9B, "b" under CodePage::None gives run(0, 1),
    // control(1, 2), run(2, 3).
    auto hit = [&](size_t len) {
        if (i > start) run(start, i);
        control(i, i + len);
        i += len;
        start = i;
    };
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (c0 && (b < 0x20 || b == 0x7F)) {
                hit(1);
            } else {
                ++i;
            }
            continue;
        }
        if (cp == CodePage::ISO8859_1) {
            if (b <= 0x9F) {
                hit(1);
            } else {
                ++i;
            }
            continue;
        }
        if (cp != CodePage::None) {
            ++i;
            continue;
        }
        const size_t len = Utf8SequenceLength(text, i);
        // The 9F in C3 9F ("ß") belongs to a letter and is stepped over with its sequence, which
        // is why whole sequences are measured before single bytes are judged.
        if (len == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            hit(2);
        } else if (len == 0 && b <= 0x9F) {
            hit(1);
        } else {
            i += len == 0 ? 1 : len;
        }
    }
    if (text.size() > start) run(start, text.size());
}

}  // namespace

std::string RemoveC1Controls(std::string_view text, CodePage cp) {
    // Only bytes from 0x80 on can be C1 controls.
    if ((cp != CodePage::None && cp != CodePage::ISO8859_1) || IsAscii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    ScanControls(
        text, cp, false, [&](size_t a, size_t b) { out.append(text.substr(a, b - a)); }, [](size_t, size_t) {});
    return out;
}

std::string EscapeControls(std::string_view text, CodePage cp) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    ScanControls(
        text, cp, true, [&](size_t a, size_t b) { out.append(text.substr(a, b - a)); },
        [&](size_t a, size_t b) {
            // Works byte by byte, so U+0085 in UTF-8 (C2 85) comes out as "\xC2\x85" and a TAB as
            // "\x09".
            for (size_t k = a; k < b; ++k) {
                const auto c = static_cast<unsigned char>(text[k]);
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        });
    return out;
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    if ((static_cast<unsigned char>(text[maxBytes]) & 0xC0) != 0x80) return text.substr(0, maxBytes);
    // A sequence has at most four bytes, so its lead byte lies at most three before the cut. For
    // "aé" (61 C3 A9) and maxBytes 2, the lead is found at back 1 with length 2 > 1, so "a" is
    // returned.
    for (size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const size_t start = maxBytes - back;
        const unsigned char b = static_cast<unsigned char>(text[start]);
        if ((b & 0xC0) == 0x80) continue;
        const size_t len = Utf8SequenceLength(text, start);
        if (len > back) return text.substr(0, start);
        break;
    }
    return text.substr(0, maxBytes);
}

}  // namespace kx
