// The host BBS's own record files, read only:
//   SYSPATHS.CFG  400-byte record, ten 40-byte paths; path 1 = MainDir,
//                 path 6 = DataDir.
//   MAIN.CFG      372-byte record; BbsName text 40 at 0, NodeCount int16 at 210.
//   CONTROL.DAT   106-byte records, record N+1 for node N; UserName text 32 at 32.
// Little-endian, packed, space-padded. A record shorter on disk reads as if
// zero-filled; a text field ends at its first zero byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

inline constexpr size_t kSysPathsRecordLength = 400;
inline constexpr size_t kMainConfigRecordLength = 372;
inline constexpr size_t kControlRecordLength = 106;
inline constexpr size_t kMainConfigNameOffset = 0;
inline constexpr size_t kMainConfigNodeCountOffset = 210;
inline constexpr size_t kControlUserNameOffset = 32;
inline constexpr size_t kControlUserNameWidth = 32;
// The most nodes a BBS has: node numbers 0 to 255.
inline constexpr int16_t kMaxNodeCount = 255;

// Record `index` (1-based) of a file of `length`-byte records, zero-filled to
// its full length. Throws std::runtime_error when the file cannot be opened.
std::string ReadRecord(std::string_view path, size_t length, int64_t index);
// A text field of a record: up to the first zero byte, trimmed.
std::string RecordText(std::string_view record, size_t offset, size_t width);

// Record 1 of SYSPATHS.CFG in `dir` (default: the current directory).
// Throws std::runtime_error when the file cannot be read.
std::string ReadSysPaths(std::string_view dir = ".");
// Path i (1..10) of a SYSPATHS record, trimmed.
std::string SysPath(std::string_view record, int i);
// Record 1 of MainDir/MAIN.CFG. Throws on failure.
std::string ReadMainConfig(const Gateway& g);
// Record node+1 of DataDir/CONTROL.DAT. Throws on failure (also for a
// negative node).
std::string ReadControlRecord(const Gateway& g, int16_t node);
// UserName of a CONTROL.DAT record, trimmed.
std::string ControlUserName(std::string_view record);

// The start-up error texts (shown in a box titled "KORVEX - Error", after
// which the program ends).
inline constexpr const char* kErrorBoxTitle = "KORVEX - Error";

// Loads SYSPATHS.CFG (from the current directory), MAIN.CFG (making MainDir
// the current directory) and KORVEX.CFG into g. Returns the fatal start-up
// error text when the host BBS cannot be found (the caller shows it titled
// "KORVEX - Error" and ends the program; a missing SYSPATHS.CFG adds the line
// "Looked in: <current directory>"); other failures report "Error: Error
// While Loading KORVEX.CFG: <reason>" to the activity window and return
// nullopt, keeping what was read before the failure.
//
// host.nodeCount is taken as stored up to kMaxNodeCount: a negative value
// means the installation has no nodes (loops over 0 .. nodeCount run zero
// times); a larger one (a damaged or hostile MAIN.CFG: 32767 would make
// 131,072 exchange files) is cut to kMaxNodeCount, and the activity window
// and the event log say so.
std::optional<std::string> LoadConfiguration(Gateway& g);

}  // namespace kx
