/*
 * Works out which products have a newer build on offer and turns a chosen entry into the addresses
 * and texts shown for it. ScanForUpdates fetches the answer, splits it at ";" and compares the
 * positions with the installed versions, appending hits to the caller's UpdateList. The address
 * and text functions later take one stored entry and split it again with EntryFields, so they keep
 * no state. The answer is upper-cased before it is split, which is why some functions turn names
 * back to lower case.
 */
#include "updater/update_logic.h"

#include <cmath>
#include <limits>

#include "util/files.h"
#include "util/text.h"

namespace kx::upd {

// The order is part of the protocol: position p of the answer is matched with kProducts[p - 1], so
// moving a row would compare a product with another product's offer.
const std::array<Product, 4> kProducts{{
    {kUpdaterProgramFile, "KXUpdate", "KX Update", VersionField::Updater},
    {"BRAMBLE.EXE", "BRAMBLE", "Telnet Server", VersionField::TelnetServer},
    {"POSTELL.EXE", "POSTELL", "SMTP Server", VersionField::MailServer},
    {"KORVEX.EXE", "KORVEX", "IRC Client", VersionField::Gateway},
}};

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Every byte outside the unreserved set becomes %XX. Safe names consist of
// unreserved characters only, so for them this changes nothing; it keeps an
// address well-formed should the set of accepted names ever grow.
std::string PercentEncode(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string WithSlash(std::string_view root) {
    std::string r(root);
    if (!r.empty() && r.back() != '/') r += '/';
    return r;
}

// webRoot + "products/" + folder + "/files/" + name for field `fieldNo`.
std::optional<std::string> WebFileAddress(std::string_view webRoot, std::string_view entry,
                                          int fieldNo) {
    auto f = EntryFields(entry);
    std::string folder = Trim(f[1]);
    std::string name = Trim(f[fieldNo - 1]);
    if (name.empty() || !IsSafeName(folder) || !IsSafeName(name)) return std::nullopt;
    return WithSlash(webRoot) + "products/" + PercentEncode(folder) + "/files/" + PercentEncode(name);
}

// Two-decimal form of q / 100 for q >= 0, in the plain number form.
std::string Hundredths(int64_t q) {
    // Leading and trailing zeros are dropped: 98 gives ".98", 5 gives ".05", 150 gives "1.5", 100
    // gives "1" and 0 gives "0".
    std::string out;
    int64_t whole = q / 100;
    int64_t frac = q % 100;
    if (whole != 0) out = std::to_string(whole);
    if (frac != 0) {
        out += '.';
        out += static_cast<char>('0' + frac / 10);
        if (frac % 10 != 0) out += static_cast<char>('0' + frac % 10);
    }
    if (out.empty()) out = "0";
    return out;
}

// n * 100 / divisor rounded half to even, exactly (n > 0).
int64_t RoundedHundredths(int64_t n, int64_t divisor) {
    int64_t num = n * 100;
    int64_t q = num / divisor;
    int64_t r = num % divisor;
    // Ties go to the even neighbour: 1408 with divisor 1024 leaves q = 137 and r = 512 and becomes
    // 138, while 1152 has q = 112 with the same r and stays.
    if (2 * r > divisor || (2 * r == divisor && (q % 2) != 0)) ++q;
    return q;
}

// The installed versions, or the reason KXDATA.DAT could not be read (a
// missing record is no error: nothing is recorded as installed).
struct InstalledVersions {
    std::array<std::string, 5> versions;
    std::string error;
};

InstalledVersions ReadInstalledVersions(const ScanContext& ctx) {
    InstalledVersions v;
    try {
        v.versions = ReadAllVersions(VersionRecordPath(ctx.mainDir));
    } catch (const std::exception& e) {
        v.error = e.what();
        // An empty error means the versions are usable, so an exception without a text would
        // otherwise look like a successful read.
        if (v.error.empty()) v.error = "cannot read " + VersionRecordPath(ctx.mainDir);
    }
    return v;
}

// Returns -1 only for a position outside the entries, which ends the scan; any other reason not to
// list gives 0, so later positions still get their turn. `list` changes only when 1 is returned.
int EvaluateSplit(const std::vector<std::string>& entries, int position, const ScanContext& ctx,
                  const InstalledVersions& installedVersions, UpdateList& list) {
    if (position < 1 || static_cast<size_t>(position) > entries.size()) return -1;
    std::string entry = Trim(entries[static_cast<size_t>(position) - 1]);
    auto f = EntryFields(entry);  // only fields 1 and 5 count here
    if (NumericValue(f[0]) != 1.0) return 0;
    // An answer may have more positions than there are known products; those are skipped, not
    // treated as the end.
    if (position > static_cast<int>(kProducts.size())) return 0;
    const Product& product = kProducts[static_cast<size_t>(position) - 1];
    if (!ProductProgramExists(ctx.programDir, product)) return 0;

    // Versions that cannot be read are unknown: nothing can be called newer.
    if (!installedVersions.error.empty()) return 0;
    const auto& versions = installedVersions.versions;
    int32_t installed = InstalledBuildNumber(versions[static_cast<size_t>(product.versionField)]);
    double offered = NumericValue(f[4]);
    // Written as a negation so that a NaN is turned down as well; an equal build is no update.
    if (!(offered > static_cast<double>(installed))) return 0;

    // An empty list holds one blank placeholder entry; the first hit replaces it and later ones
    // are appended, so entries[k] stays the entry of items[k].
    if (list.items.empty()) {
        list.entries.assign(1, entry);
    } else {
        list.entries.push_back(entry);
    }
    list.items.push_back(std::string(product.shortName) + " ." + ShownField(Trim(f[4])) + "  (" +
                         product.label + ")");
    return 1;
}

// The answer's entries; with a limit, the last part holds the rest.
std::vector<std::string> SplitAnswer(std::string_view answer, int32_t limit = 0) {
    std::string text = Upper(Trim(answer));
    // Blank text yields no entries at all, not one empty entry.
    if (text.empty()) return {};
    return SplitFields(";", text, limit);
}

// The scan evaluates positions 1 to kLastPosition.
constexpr int kLastPosition = 100;

}  // namespace

int16_t NormalizeScanType(int16_t scanType) {
    return (scanType == 1 || scanType == 2) ? scanType : int16_t{3};
}

std::string ScanTypeWord(int16_t scanType) {
    switch (NormalizeScanType(scanType)) {
        case 1: return "build";
        case 2: return "unofficial";
        default: return "official";
    }
}

std::string ScanTypeLabel(int16_t scanType) {
    switch (NormalizeScanType(scanType)) {
        case 1: return "Latest Build";
        case 2: return "Unofficial and Official Releases";
        default: return "Official Releases";
    }
}

std::string UpdateQueryAddress(std::string_view webRoot, int16_t scanType) {
    return WithSlash(webRoot) + "products/kxupdate/update.php?type=" + ScanTypeWord(scanType) +
           "&version=" + kVersionText;
}

std::string BuildUpdateQuery(HtmlFetcher& fetcher, std::string_view webRoot, int16_t scanType) {
    std::string text;
    // A failed fetch and a blank response both end as "", so the scan reports the two alike as an
    // error.
    if (!fetcher.Get(UpdateQueryAddress(webRoot, scanType), text, 10)) return std::string();
    return Trim(text);
}

std::vector<std::string> EntryFields(std::string_view entry) {
    // Callers index the result from 0 to 7 without a size check and rely on the count being eight
    // even for an empty entry.
    return SplitFields(",", entry, 8, 8);
}

bool IsSafeName(std::string_view name) {
    if (name.empty()) return false;
    bool onlyDots = true;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) return false;
        if (c != '.') onlyDots = false;
    }
    // A lone "." is caught by onlyDots and longer runs by the search, which also turns down
    // "A..B"; "A.B" passes.
    return !onlyDots && name.find("..") == std::string_view::npos;
}

// Unlike the notes and history addresses, the path has no "products/" part and the file name is
// lower-cased, while the folder keeps the case of the entry. A user name or password in
// downloadRoot stays in the result; cmdOK_Click removes it before opening.
std::optional<std::string> DownloadAddress(std::string_view downloadRoot, std::string_view entry) {
    if (Trim(downloadRoot).empty()) return std::nullopt;
    auto f = EntryFields(entry);
    std::string folder = Trim(f[1]);
    std::string name = Lower(Trim(f[5]));
    if (name.empty() || !IsSafeName(folder) || !IsSafeName(name)) return std::nullopt;
    return WithSlash(Trim(downloadRoot)) + PercentEncode(folder) + "/files/" + PercentEncode(name);
}

std::optional<std::string> NotesAddress(std::string_view webRoot, std::string_view entry) {
    return WebFileAddress(webRoot, entry, 4);
}

std::optional<std::string> HistoryAddress(std::string_view webRoot, std::string_view entry) {
    return WebFileAddress(webRoot, entry, 3);
}

std::string AddressWithoutCredentials(std::string_view address) {
    size_t scheme = address.find("://");
    size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The authority ends at the first "/", "?" or "#", so an "@" later in the path is left alone.
    size_t end = address.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = address.size();
    size_t at = address.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

// The limits are decimal but the divisors binary: 1000 stays "1000 bytes", 1001 gives ".98KB",
// 1000000 gives "976.56KB" and 1000001 gives ".95MB".
std::string SizeText(std::string_view sizeField) {
    double v = NumericValue(sizeField);
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    if (v >= kMax + 0.5) {
        // Too large for a 32-bit number: shown in megabytes as it is.
        double mb = std::isfinite(v) ? std::nearbyint(v / 1048576.0 * 100.0) / 100.0 : v;
        return PlainNumber(mb, 2) + "MB";
    }
    // With n held to the 32-bit range, the multiplication by 100 in RoundedHundredths cannot
    // overflow; negative sizes end up in the bytes branch.
    int64_t n = std::max<int64_t>(RoundHalfEven(v), std::numeric_limits<int32_t>::min());
    if (n > 1000000) return Hundredths(RoundedHundredths(n, 1048576)) + "MB";
    if (n <= 1000) return std::to_string(n) + " bytes";
    return Hundredths(RoundedHundredths(n, 1024)) + "KB";
}

std::string ShownField(std::string_view field) {
    if (field.size() <= kMaxShownField) return std::string(field);
    return std::string(field.substr(0, kMaxShownField - 3)) + "...";
}

std::string FileInfoText(std::string_view entry) {
    auto f = EntryFields(entry);
    std::string name = Trim(f[5]);
    if (name.empty()) return std::string();
    return "Filename: " + ShownField(Lower(name)) + "\r\nSize: " + SizeText(f[6]) + "\r\nMD5: " +
           ShownField(Lower(Trim(f[7])));
}

bool ProductProgramExists(std::string_view dir, const Product& product) {
    return !FindProductProgram(dir, product.programFile).empty();
}

int EvaluateOfferedEntry(std::string_view answer, int position, const ScanContext& ctx,
                         UpdateList& list) {
    auto entries = SplitAnswer(answer);
    if (entries.empty()) return 0;
    return EvaluateSplit(entries, position, ctx, ReadInstalledVersions(ctx), list);
}

ScanOutcome ScanForUpdates(int16_t& scanType, HtmlFetcher& fetcher, std::string_view webRoot,
                           const ScanContext& ctx, UpdateList& list) {
    ScanOutcome out;
    scanType = NormalizeScanType(scanType);
    out.scanType = scanType;
    out.scanTypeCaption = "Update Type: " + ScanTypeLabel(scanType);

    std::string answer = BuildUpdateQuery(fetcher, webRoot, scanType);
    // Entries after the last evaluated position stay in one part: positions 1
    // to 100 and the end of the answer are found exactly as with a full split,
    // without a separate text for each of a million entries.
    auto entries = SplitAnswer(answer, kLastPosition + 1);
    if (entries.empty()) {
        out.failed = true;
        out.notice = kNoticeError;
        return out;
    }
    // The answer is split once; each position is then evaluated as
    // EvaluateOfferedEntry would do it.
    const InstalledVersions installed = ReadInstalledVersions(ctx);
    // Leaving here keeps failed false: an answer did arrive, but without installed builds there is
    // nothing to compare it with.
    if (!installed.error.empty()) {
        out.versionsUnknown = true;
        out.notice = std::string(kNoticeVersionsUnknown) + "\r\n" + installed.error;
        return out;
    }
    for (int position = 1; position <= kLastPosition; ++position) {
        int r = EvaluateSplit(entries, position, ctx, installed, list);
        if (r == 1) out.updatesFound = true;
        if (r == -1) break;
    }
    // The list is not cleared here, and items left from an earlier scan would count as found, so
    // it must be reset before the call, as mnuFileRescan_Click does.
    out.notice = list.items.empty() ? kNoticeNone : kNoticeFound;
    return out;
}

}  // namespace kx::upd
