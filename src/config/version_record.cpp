// The product version record shared by the gateway and the update utility.
#include "config/version_record.h"

#include <cstdio>
#include <vector>

#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {
// Reads and replaces fields of one fixed-size version record, and finds product programs under
// their possible file names. Both tables are indexed by the value of VersionField, as is the
// result of ReadAllVersions, so the three have to keep the same order. Each offset is the one
// before plus its width, ending at 51 + 15 = 66, the record length.
constexpr size_t kOffsets[] = {0, 6, 21, 36, 51};
constexpr size_t kWidths[] = {6, 15, 15, 15, 15};
}  // namespace

size_t VersionFieldOffset(VersionField field) { return kOffsets[static_cast<int>(field)]; }
size_t VersionFieldWidth(VersionField field) { return kWidths[static_cast<int>(field)]; }

std::string VersionRecordPath(std::string_view mainDir) { return PathIn(mainDir, "KXDATA.DAT"); }

void WriteVersionField(std::string_view path, VersionField field, std::string_view text) {
    // Creates the file when missing (writing nothing yet), then reads it.
    WriteBytesAt(path, 0, "");
    std::string rec = ReadBytesAt(path, 0, kVersionRecordLength);
    // Makes sure the record has its full length, so the field always lies inside it and a whole
    // record is written back.
    rec.resize(kVersionRecordLength, '\0');
    PutText(rec, VersionFieldOffset(field), VersionFieldWidth(field), text);
    WriteBytesAt(path, 0, rec);
}

std::array<std::string, 5> ReadAllVersions(std::string_view path) {
    std::array<std::string, 5> out;
    if (!FileExists(path)) return out;
    const std::string rec = ReadBytesAt(path, 0, kVersionRecordLength);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = BytesToText(GetText(rec, kOffsets[i], kWidths[i]));
    }
    return out;
}

int32_t InstalledBuildNumber(std::string_view version) {
    std::string v = Trim(BytesToText(version));
    if (v.empty()) return 0;
    // "1.1.060402" has 10 characters, so the text from 4 on, "060402", is read and gives 60402.
    std::string last = v.size() > 6 ? v.substr(v.size() - 6) : v;
    return ToLongClamped(last);
}

std::string FormatScanDate(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    // tm_year counts from 1900, so 124 gives 24. Adding 100 before the second remainder keeps
    // years before 1900 from turning negative: -1 gives 99.
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", (tm.tm_year % 100 + 100) % 100, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string FindProductProgram(std::string_view dir, std::string_view programFile) {
    std::string base(dir.empty() ? std::string_view(".") : dir);
    // An empty dir has become "." by now, so back() has a character to look at.
    if (base.back() != '/') base += '/';
    const std::string name(programFile);
    auto lower = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    std::vector<std::string> names;
    // Longer than 4, so a name that is just ".exe" is not cut down to nothing.
    if (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".exe") {
        const std::string bare = name.substr(0, name.size() - 4);
        names = {lower(bare), bare};
    }
    names.push_back(name);
    names.push_back(lower(name));
    // The order of names decides which file wins when several exist; a name that occurs twice only
    // costs another check.
    for (const auto& n : names) {
        if (FileExists(base + n)) return base + n;
    }
    return {};
}

std::string FindUpdateUtility(std::string_view dir) { return FindProductProgram(dir, kUpdaterProgramFile); }

}  // namespace kx
