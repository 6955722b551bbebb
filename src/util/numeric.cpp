// Reading numbers from text, writing them in the plain number form, and the
// command-line option reader.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>

#include "util/text.h"

namespace kx {

namespace {

// NumericValue passes over these characters even between digits, so "1 234" reads as 1234. CR is
// not among them and ends the number.
bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Takes the text NumericValue has gathered, free of blanks and of a leading sign, since from_chars
// accepts no leading '+'.
double ParseCompact(const std::string& s) {
    if (s.empty()) return 0;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // On this error from_chars leaves v untouched, so the result has to be worked out from the
    // text.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large: infinity; too small: zero. The decimal magnitude decides:
        // the place of the first non-zero digit plus the exponent.
        const size_t e = s.find_first_of("eE");
        const std::string mant = s.substr(0, e);
        const size_t point = std::min(mant.find('.'), mant.size());
        const size_t first = mant.find_first_not_of("0.");
        if (first == std::string::npos) return 0.0;
        // "1e400" has point 1 and first 0: magnitude 1, then 401 with the exponent, so infinity.
        // "0.001e-400" has point 1 and first 4: -2, then -402, so zero.
        long long magnitude = first < point ? static_cast<long long>(point - first)
                                            : -static_cast<long long>(first - point) + 1;
        if (e != std::string::npos) magnitude += std::strtoll(s.c_str() + e + 1, nullptr, 10);
        return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (r.ec != std::errc()) return 0;
    return v;
}

}  // namespace

double NumericValue(std::string_view text) {
    // Gather the number's characters, skipping blanks, tabs and line feeds.
    size_t i = 0;
    const size_t n = text.size();
    auto skip = [&] {
        while (i < n && Skipped(text[i])) ++i;
    };
    bool negative = false;
    std::string mant;
    skip();
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool digits = false;
    for (;;) {
        skip();
        if (i < n && Digit(text[i])) {
            mant += text[i++];
            digits = true;
        } else {
            break;
        }
    }
    skip();
    if (i < n && text[i] == '.') {
        ++i;
        std::string frac;
        for (;;) {
            skip();
            if (i < n && Digit(text[i])) {
                frac += text[i++];
            } else {
                break;
            }
        }
        // A point without digits after it is dropped: "5." reads as 5, and "." alone leaves digits
        // false and gives 0.
        if (!frac.empty()) {
            mant += '.';
            mant += frac;
            digits = true;
        }
    }
    if (!digits) return 0;
    // Optional exponent: "e" or "E", optional sign, at least one digit.
    skip();
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t save = i;
        ++i;
        skip();
        std::string ex = "e";
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            ex += text[i++];
        }
        bool expDigits = false;
        for (;;) {
            skip();
            if (i < n && Digit(text[i])) {
                // Leading zeros are dropped; very long exponents only decide
                // between 0 and infinity.
                const bool leadingZero = text[i] == '0' && !std::isdigit(static_cast<unsigned char>(ex.back()));
                // The cap leaves at most eleven exponent digits, which strtoll in ParseCompact
                // holds without overflow. "e+007" becomes "e+7".
                if (!leadingZero && ex.size() < 12) ex += text[i];
                ++i;
                expDigits = true;
            } else {
                break;
            }
        }
        if (expDigits) {
            // An exponent of zeros alone had them all dropped; one is put back so that "5e00" is
            // parsed as "5e0".
            if (!std::isdigit(static_cast<unsigned char>(ex.back()))) ex += '0';
            mant += ex;
        } else {
            i = save;
        }
    }
    double v = ParseCompact(mant);
    return negative ? -v : v;
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4. For -2.5 the floor is -3, which is odd,
// so the result is -2.
int64_t RoundHalfEven(double v) {
    if (std::isnan(v)) return 0;
    // Both bounds lie just inside the 64-bit range and also catch the infinities; casting a double
    // outside that range would be undefined.
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    const double f = std::floor(v);
    const double diff = v - f;
    double r = f;
    if (diff > 0.5) {
        r = f + 1;
    } else if (diff == 0.5) {
        r = std::fmod(f, 2.0) == 0 ? f : f + 1;
    }
    return static_cast<int64_t>(r);
}

namespace {
// The rounded value, clamped to the range of T (RoundHalfEven already
// clamps to 64 bits and maps NaN to zero).
template <typename T>
T RoundedClamped(std::string_view text) {
    const int64_t r = RoundHalfEven(NumericValue(text));
    // "40000" as int16_t gives 32767 instead of wrapping round.
    return static_cast<T>(std::clamp<int64_t>(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
}  // namespace

int16_t ToIntegerClamped(std::string_view text) { return RoundedClamped<int16_t>(text); }

int32_t ToLongClamped(std::string_view text) { return RoundedClamped<int32_t>(text); }

std::string PlainNumber(double v, int decimals) {
    if (std::isnan(v)) return "0";
    if (std::isinf(v)) return v > 0 ? "1E+308" : "-1E+308";
    char buf[512];
    if (decimals < 0) decimals = 0;
    // Rounds by printing and reading back, so the exact binary value decides: 2.675 with two
    // decimals becomes 2.67.
    if (decimals < 15) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        std::from_chars(buf, r.ptr, v);
    }
    // At most 15 significant digits, like the numbers the system prints.
    {
        // One digit before the point and 14 after it: 0.1 + 0.2 becomes 0.3 here.
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
        std::from_chars(buf, r.ptr, v);
    }
    // Without a precision this gives the shortest digits that read back as v, never an exponent;
    // even the smallest doubles fit in buf.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Only zeros after a point may go; 100 has to keep its own.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A small negative value rounded away arrives as "-0": -0.001 with two decimals prints as "0".
    if (s == "-0" || s.empty()) return "0";
    // The zero before the point is left out: 0.5 gives ".5" and -0.5 gives "-.5".
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
    return s;
}

// The first match wins, and its value comes back upper-cased because the whole line is. An option
// without a value gives "1", an absent one "". Blanks separate options, so "PORT = 23" gives "1"
// for PORT.
std::string GetCommandOption(std::string_view commandLine, std::string_view name) {
    const std::string want = Upper(Trim(name));
    const auto parts = SplitFields(" ", Upper(Trim(commandLine)));
    for (const auto& raw : parts) {
        std::string part = Trim(raw);
        if (part.empty()) continue;
        // The limit of 2 keeps later '=' signs in the value ("A=B=C" gives "B=C"); the minimum of
        // 2 makes kv[1] exist without any '='.
        auto kv = SplitFields("=", part, 2, 2);
        if (kv[0] == want) {
            std::string value = Trim(kv[1]);
            return value.empty() ? "1" : value;
        }
    }
    return "";
}

}  // namespace kx
