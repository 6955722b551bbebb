// KXDATA.DAT in MainDir: one 66-byte record shared with the update utility.
//
//   offset  0, 6 bytes : date of the last scan that found updates, "yymmdd"
//   offset  6, 15 bytes: version of the update utility
//   offset 21, 15 bytes: version of the host BBS's telnet server
//   offset 36, 15 bytes: version of the mail server
//   offset 51, 15 bytes: version of the gateway
// Texts left-aligned and space-padded; a field nobody wrote holds zero bytes.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kx {

inline constexpr size_t kVersionRecordLength = 66;

// In file order; the value is the index into ReadAllVersions' result.
enum class VersionField { DateStamp = 0, Updater = 1, TelnetServer = 2, MailServer = 3, Gateway = 4 };

// Offset and width of a field in the record.
size_t VersionFieldOffset(VersionField field);
size_t VersionFieldWidth(VersionField field);

// Trimmed main directory + "/KXDATA.DAT".
std::string VersionRecordPath(std::string_view mainDir);

// Read-modify-write of record 1 (the file is created when missing): replaces
// one field, space-padded and cut to its width. Throws std::runtime_error on
// failure.
void WriteVersionField(std::string_view path, VersionField field, std::string_view text);
// Every field as stored, cut before its first zero byte (so a field nobody
// wrote is ""). A missing file gives five empty texts and is not created.
// Throws when an existing file cannot be read.
std::array<std::string, 5> ReadAllVersions(std::string_view path);
// Last six characters of the trimmed version, read as a number and rounded;
// 0 when empty.  InstalledBuildNumber("1.1.060402     ") == 60402.
int32_t InstalledBuildNumber(std::string_view version);
// "yymmdd" of the local date, the form of the date field.
std::string FormatScanDate(std::time_t t);

// The program file of one of the maker's products in dir, "" when there is
// none. Besides the name as written ("KXUpdate.exe") the Linux builds are
// found by their own names: without ".exe" and in lower case. The Linux names
// come first: FindProductProgram(d, "KXUpdate.exe") tries "kxupdate",
// "KXUpdate", "KXUpdate.exe", "kxupdate.exe".
std::string FindProductProgram(std::string_view dir, std::string_view programFile);
// The update utility's program file, as written in its own product list.
inline constexpr char kUpdaterProgramFile[] = "KXUpdate.exe";
// FindProductProgram(dir, kUpdaterProgramFile): the one lookup the gateway's
// Check for Updates and the utility's own scan share.
std::string FindUpdateUtility(std::string_view dir);

}  // namespace kx
