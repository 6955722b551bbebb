// KXDATA.DAT in MainDir: one 66-byte record shared with the update utility.
// Layout (space-padded texts): see version_record.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

enum class VersionField { DateStamp = 0, TelnetServer, MailServer, Gateway, Updater };

// Read-modify-write of record 1: replaces one field. Throws on failure.
void WriteVersionField(std::string_view path, VersionField field, std::string_view text);
// Every field as stored (empty when the file is missing).
std::array<std::string, 5> ReadAllVersions(std::string_view path);
// Last six characters of the trimmed version, read as a number; 0 when empty.
int32_t InstalledBuildNumber(std::string_view version);

}  // namespace kx
