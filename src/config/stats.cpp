// The connection counters' file.
#include "config/stats.h"

#include <stdexcept>

#include "util/files.h"

namespace kx {

namespace {
// Carries the total connection count from one run to the next in a small file, as long as
// vSaveStats allows it. RefreshStatistics hands the current counts to the reporter, if there is
// one, before it saves, so a failing write does not keep them from being shown.
std::string StatsPath(const Gateway& g) { return PathIn(g.host.mainDir, "KORVSTAT.DAT"); }
}  // namespace

int32_t ReadStatsFile(const Gateway& g) { return GetInt32(ReadBytesAt(StatsPath(g), 0, 4), 0); }

void LoadStatistics(Gateway& g) {
    if (g.settings.vSaveStats != 0 && FileExists(StatsPath(g))) {
        g.totalConnections = ReadStatsFile(g);
    }
}

void SaveStatistics(Gateway& g) {
    const std::string path = StatsPath(g);
    if (g.settings.vSaveStats != 0) {
        std::string rec;
        PutInt32(rec, 0, g.totalConnections);
        WriteBytesAt(path, 0, rec);
    } else if (!DeleteFileIfExists(path)) {
        throw std::runtime_error("cannot delete " + path);
    }
}

void RefreshStatistics(Gateway& g) {
    if (g.report) g.report->StatisticsChanged(g.totalConnections, g.activeConnections);
    // With vSaveStats at 0 this does not call SaveStatistics, so a refresh never deletes the file.
    if (g.settings.vSaveStats == 1) SaveStatistics(g);
}

}  // namespace kx
