// KORVSTAT.DAT in MainDir: one int32, TotalConnections.
#pragma once

#include <cstdint>

#include "core/gateway.h"

namespace kx {

int32_t ReadStatsFile(const Gateway& g);
void LoadStatistics(Gateway& g);
void SaveStatistics(Gateway& g);
// Tells the reporter the counters, then saves them when VSaveStats is 1.
void RefreshStatistics(Gateway& g);

}  // namespace kx
