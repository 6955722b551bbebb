// KORVSTAT.DAT in MainDir: one little-endian int32, TotalConnections.
#pragma once

#include <cstdint>

#include "core/gateway.h"

namespace kx {

// Reads the 4-byte record (a shorter file reads as zero-filled). Throws
// std::runtime_error when the file cannot be opened.
int32_t ReadStatsFile(const Gateway& g);
// With VSaveStats not 0 and the file present: TotalConnections = the file's.
void LoadStatistics(Gateway& g);
// VSaveStats not 0: writes TotalConnections at offset 0 (created if missing,
// not truncated); otherwise deletes the file. Throws on failure.
void SaveStatistics(Gateway& g);
// Tells the reporter the counters, then saves them when VSaveStats is 1.
// Throws what SaveStatistics throws.
void RefreshStatistics(Gateway& g);

}  // namespace kx
