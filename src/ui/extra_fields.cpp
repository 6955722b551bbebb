/*
 * Converts between stored settings and the text and list positions that dialogs show, in both
 * directions. Loading cannot fail; storing checks the typed text and returns either a complete
 * settings object or nothing plus a message for the user. The load and store functions of a pair
 * must agree on what each list position means.
 */
#include "ui/extra_fields.h"

#include "util/text.h"

namespace kx::ui {

namespace {

// Accepts digits only, after trimming, so signs and decimal points are refused while 007 gives 7.
// The bounds lo and hi are both allowed.
std::optional<int> WholeNumber(const std::string& text, int lo, int hi) {
    const std::string s = Trim(text);
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow.
    if (s.empty() || s.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

}  // namespace

NetworkFieldValues NetworkFieldsLoad(const NetworkSettings& n) {
    NetworkFieldValues v;
    for (size_t i = 0; i < std::size(kCodePageChoices); ++i) {
        // A code page that is not among the choices leaves codePageIndex at its initial value.
        if (kCodePageChoices[i] == n.codePage) v.codePageIndex = static_cast<int>(i);
    }
    v.floodBurst = std::to_string(n.floodBurst);
    v.floodInterval = std::to_string(n.floodIntervalMs);
    return v;
}

std::optional<NetworkSettings> NetworkFieldsStore(const NetworkFieldValues& v, std::string* error) {
    NetworkSettings n;
    // A combo box without a selection reports -1; the code page then keeps the default of
    // NetworkSettings.
    if (v.codePageIndex >= 0 && v.codePageIndex < static_cast<int>(std::size(kCodePageChoices)))
        n.codePage = kCodePageChoices[v.codePageIndex];
    // Fields are checked in turn and the first bad one ends the call, so the user sees one message
    // at a time. error may be null.
    const std::optional<int> burst = WholeNumber(v.floodBurst, 0, kMaxFloodBurst);
    if (!burst) {
        if (error)
            *error = "Flood burst must be a whole number of lines from 0 to " + std::to_string(kMaxFloodBurst) +
                     " (0 turns pacing off).";
        return std::nullopt;
    }
    const std::optional<int> interval = WholeNumber(v.floodInterval, kMinFloodIntervalMs, kMaxFloodIntervalMs);
    if (!interval) {
        if (error)
            *error = "Flood interval must be a whole number of milliseconds from " +
                     std::to_string(kMinFloodIntervalMs) + " to " + std::to_string(kMaxFloodIntervalMs) + ".";
        return std::nullopt;
    }
    n.floodBurst = *burst;
    n.floodIntervalMs = *interval;
    return n;
}

ServerSecurityValues ServerSecurityLoad(const ServerSettings& s) {
    ServerSecurityValues v;
    // An unset option, true and false become positions 0, 1 and 2, so "not specified" stays
    // distinct from "off".
    v.tlsIndex = !s.tls ? 0 : (*s.tls ? 1 : 2);
    v.fingerprint = s.tlsFingerprint;
    v.saslUser = s.saslUser;
    v.saslPassword = s.saslPassword;
    return v;
}

// base is taken by value and returned with the four security fields replaced; its other fields
// carry over, and the caller's object is untouched.
std::optional<ServerSettings> ServerSecurityStore(const ServerSecurityValues& v, ServerSettings base,
                                                  std::string* error) {
    const std::optional<std::string> fp = NormalizeFingerprint(v.fingerprint);
    if (!fp) {
        if (error)
            *error = "The TLS fingerprint must be the SHA-256 fingerprint of the server's certificate: "
                     "64 hexadecimal digits, with or without colons.";
        return std::nullopt;
    }
    // The reverse of ServerSecurityLoad; a position other than 1 or 2, including -1, leaves the
    // option unset.
    base.tls = v.tlsIndex == 1 ? std::optional<bool>(true)
                               : v.tlsIndex == 2 ? std::optional<bool>(false) : std::nullopt;
    // The normalized form is stored, not the text as typed.
    base.tlsFingerprint = *fp;
    base.saslUser = v.saslUser;
    base.saslPassword = v.saslPassword;
    return base;
}

}  // namespace kx::ui
