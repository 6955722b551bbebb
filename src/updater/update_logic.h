// The update utility's logic (modKXUpdate) as plain functions: the update
// query, the evaluation of the service's answer against the installed builds,
// the scan, and the addresses and texts the window needs. Nothing here needs a
// window; the network goes through HtmlFetcher.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/version_record.h"
#include "updater/html_source.h"

namespace kx::upd {

// The utility's own version text: sent with the update query, written to
// KXDATA.DAT and shown in the About box.
inline constexpr char kVersionText[] = "1.1.060118";
// Program title; also the name a second instance looks for.
inline constexpr char kProgramTitle[] = "KX Update";

// One of the maker's products, by its position in the service's answer.
struct Product {
    const char* programFile;  // must exist in the current (main) directory
    const char* shortName;
    const char* label;
    VersionField versionField;  // its field in KXDATA.DAT
};
extern const std::array<Product, 4> kProducts;

// 1 "build" / "Latest Build", 2 "unofficial" / "Unofficial and Official
// Releases", 3 "official" / "Official Releases"; any other value counts as 3.
int16_t NormalizeScanType(int16_t scanType);
std::string ScanTypeWord(int16_t scanType);
std::string ScanTypeLabel(int16_t scanType);

// webRoot + "products/kxupdate/update.php?type=" + word + "&version=" + version.
std::string UpdateQueryAddress(std::string_view webRoot, int16_t scanType);
// The answer: the trimmed response text, or "" when the fetch failed.
std::string BuildUpdateQuery(HtmlFetcher& fetcher, std::string_view webRoot, int16_t scanType);

// A stored entry split at "," into exactly eight fields (the eighth takes the
// rest; missing fields are empty). Field i is result[i - 1].
std::vector<std::string> EntryFields(std::string_view entry);

// Names taken from the answer (folder and file names) go into an address only
// when they consist of letters, digits, "-", "_" and "." and are not made of
// dots alone (so no "..", "/", "?", "#", "@", ":", "%", spaces or controls).
bool IsSafeName(std::string_view name);

// Addresses for the actions on a stored entry; nullopt when the field is
// empty, when a name in it is not safe, or (download) when no download root
// is configured.
std::optional<std::string> DownloadAddress(std::string_view downloadRoot, std::string_view entry);
std::optional<std::string> NotesAddress(std::string_view webRoot, std::string_view entry);
std::optional<std::string> HistoryAddress(std::string_view webRoot, std::string_view entry);

// An address with any user name and password removed from its authority
// part, for showing it (ftp://user:pw@host/x -> ftp://host/x).
std::string AddressWithoutCredentials(std::string_view address);

// A text of the answer as the window shows it (the offered build in a list
// item, the file name and MD5 of the file information): unchanged up to
// kMaxShownField characters, longer ones cut to that length with "..." at the
// end, so that an oversized field cannot stall or stretch the window.
inline constexpr size_t kMaxShownField = 255;
std::string ShownField(std::string_view field);

// Size text of field 7: "1000 bytes", ".98KB", "976.56KB", ".95MB", "1MB".
std::string SizeText(std::string_view sizeField);
// "Filename: f\r\nSize: s\r\nMD5: m" for an entry with a download file name,
// "" otherwise.
std::string FileInfoText(std::string_view entry);

// Where the scan looks: the directory holding the product program files (the
// current directory) and the main directory holding KXDATA.DAT.
struct ScanContext {
    std::string programDir = ".";
    std::string mainDir;
};

// Whether the product's program file exists in dir (FindProductProgram:
// "KORVEX.EXE" is also found as "korvex", "KORVEX" and "korvex.exe").
bool ProductProgramExists(std::string_view dir, const Product& product);

// The list of available updates and, parallel to it, the offered entries
// (element k belongs to item k). Reset: no items, one empty entry.
struct UpdateList {
    std::vector<std::string> items;
    std::vector<std::string> entries{std::string()};
    void Reset() {
        items.clear();
        entries.assign(1, std::string());
    }
};

// -1: no entry at that position; 1: listed (item and entry appended); 0: not.
int EvaluateOfferedEntry(std::string_view answer, int position, const ScanContext& ctx,
                         UpdateList& list);

// Result of one scan, for the window to show.
struct ScanOutcome {
    int16_t scanType = 3;      // normalised
    std::string scanTypeCaption;  // "Update Type: " + label
    std::string notice;
    bool failed = false;       // no answer
    bool updatesFound = false; // at least one entry listed
    bool versionsUnknown = false;  // KXDATA.DAT exists but cannot be read
};

inline constexpr char kNoticeLoading[] = "Loading... Please wait.";
// Shown when the download address carried a user name and password: they
// are never handed to the browser (other programs and users could see them).
inline constexpr char kNoticeDownloadCredentials[] =
    "The download server needs the user name and password of UpdateDownloadRoot in KORVEX.INI:\n"
    "enter them when the browser asks.";
inline constexpr char kNoticeError[] =
    "An error occurred.\r\nKX Updater could not retrieve update information.";
inline constexpr char kNoticeNone[] =
    "No available updates.\r\nYou are running the most current versions available.";
// Followed by CR LF and the reason (the file and the system's error text).
inline constexpr char kNoticeVersionsUnknown[] =
    "The installed versions are unknown: KXDATA.DAT could not be read.";
inline constexpr char kNoticeFound[] =
    "Updates available!\r\nChoose an update and click 'Download' to retrieve the update.";

// One scan for scanType (set to 3 when it is not 1 or 2): fetches the answer,
// evaluates positions 1 to 100 and fills `list`. A KXDATA.DAT that exists but
// cannot be read leaves the installed versions unknown: nothing is offered
// and the notice says why.
ScanOutcome ScanForUpdates(int16_t& scanType, HtmlFetcher& fetcher, std::string_view webRoot,
                           const ScanContext& ctx, UpdateList& list);

}  // namespace kx::upd
