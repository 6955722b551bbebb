// The gateway's settings file and the window placement file.
#include "config/settings.h"

#include <cmath>
#include <stdexcept>

#include "config/eventlog.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

// Keeps two 12-byte records in the main folder, one for the settings and one for the window's
// position and form. Both are read and written by fixed offsets, so a change of layout has to be
// made on both sides. The placement methods look at vSaveWindowPos to decide whether KORVEX.DAT is
// kept or deleted, so LoadSettings has to run before them. LoadSettings lets failures of its own
// reads and writes out as exceptions, while SaveSettings and the placement methods catch theirs
// and report them.
constexpr size_t kRecordLength = 12;

std::string SettingsPath(const Gateway& g) { return PathIn(g.host.mainDir, "KORVEX.CFG"); }
std::string PlacementPath(const Gateway& g) { return PathIn(g.host.mainDir, "KORVEX.DAT"); }

std::string PlacementRecord(const WindowPlacement& p) {
    std::string rec;
    PutInt32(rec, 0, p.windowTop);
    PutInt32(rec, 4, p.windowLeft);
    PutInt16(rec, 8, p.windowMinimized);
    PutInt16(rec, 10, p.windowShrunk);
    return rec;
}

void Centre(WindowPlacement& p, const ScreenGeometry& geo, int32_t width) {
    // Both differences are whole numbers; halving truncates toward zero.
    p.windowTop = static_cast<int32_t>((static_cast<int64_t>(geo.screenHeight) - geo.windowHeight) / 2);
    // Widened to 64 bits so the difference cannot overflow. A screen 15360 wide and a window of
    // 9945 leave 5415, which gives 2707.
    p.windowLeft = static_cast<int32_t>((static_cast<int64_t>(geo.screenWidth) - width) / 2);
}

int32_t RoundToInt32(float v) {
    double r = std::nearbyint(static_cast<double>(v));  // halves to even
    // Converting a value outside the int32 range is undefined behaviour, so both ends are clamped
    // before the cast.
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(r);
}

}  // namespace

std::string SettingsRecord(const GatewaySettings& s) {
    std::string rec;
    PutInt16(rec, 0, s.vMinToTray);
    PutInt16(rec, 2, s.vSaveWindowPos);
    PutInt32(rec, 4, s.vMaxLogSize);
    PutInt16(rec, 8, s.vSaveStats);
    PutInt16(rec, 10, s.vCloseToTaskbar);
    return rec;
}

void LoadSettings(Gateway& g) {
    const std::string path = SettingsPath(g);
    const GatewaySettings defaults;
    if (!FileExists(path)) WriteBytesAt(path, 0, SettingsRecord(defaults));
    const int64_t length = FileSize(path);
    if (length < 0) throw std::runtime_error("cannot read " + path);
    const std::string rec = ReadBytesAt(path, 0, kRecordLength);
    // ReadBytesAt fills up a short file with zeros, so the file's real length has to decide which
    // fields were stored.
    const int64_t l = static_cast<int64_t>(rec.size()) < length ? static_cast<int64_t>(rec.size()) : length;
    GatewaySettings& s = g.settings;
    // A field counts only when all its bytes are there. With a 6-byte file the first two settings
    // are taken, while vMaxLogSize needs 8 and gets its default, as do the two after it.
    s.vMinToTray = l >= 2 ? GetInt16(rec, 0) : defaults.vMinToTray;
    s.vSaveWindowPos = l >= 4 ? GetInt16(rec, 2) : defaults.vSaveWindowPos;
    s.vMaxLogSize = l >= 8 ? GetInt32(rec, 4) : defaults.vMaxLogSize;
    s.vSaveStats = l >= 10 ? GetInt16(rec, 8) : defaults.vSaveStats;
    s.vCloseToTaskbar = l >= 12 ? GetInt16(rec, 10) : defaults.vCloseToTaskbar;
    // Runs before the limits below, so the file keeps the value as read. A stored 500 becomes 1024
    // in memory only, until a later SaveSettings writes it; 0 passes both limits unchanged.
    if (l < 12) SaveSettings(g);
    if (s.vMaxLogSize < 0) {
        s.vMaxLogSize = kDefaultMaxLogSize;
    } else if (s.vMaxLogSize >= 1 && s.vMaxLogSize <= 1023) {
        s.vMaxLogSize = 1024;
    }
}

void SaveSettings(Gateway& g) {
    try {
        WriteBytesAt(SettingsPath(g), 0, SettingsRecord(g.settings));
    } catch (const std::exception& e) {
        ReportError(g, WithReason("Error While Saving KORVEX.CFG", e));
    }
}

int32_t LoadWindowPlacement(Gateway& g, const ScreenGeometry& geo) {
    WindowPlacement& p = g.placement;
    int32_t width = kWideWidth;
    try {
        // Centred in the wide form: the form that applies unless the saved
        // record (read below) says narrow, whatever form the window shows now.
        Centre(p, geo, kWideWidth);
        // Together with the centring this makes p complete before any file is touched, so the
        // early return and a failed read both leave usable values.
        p.windowMinimized = 0;
        p.windowShrunk = 0;
        const std::string path = PlacementPath(g);
        if (g.settings.vSaveWindowPos != 1) {
            if (!DeleteFileIfExists(path)) throw std::runtime_error("cannot delete " + path);
            return width;
        }
        // On a first run the centred record is written and then read back, so both cases go on
        // through the same code.
        if (!FileExists(path)) WriteBytesAt(path, 0, PlacementRecord(p));
        const std::string rec = ReadBytesAt(path, 0, kRecordLength);
        p.windowTop = GetInt32(rec, 0);
        p.windowLeft = GetInt32(rec, 4);
        p.windowMinimized = GetInt16(rec, 8);
        p.windowShrunk = GetInt16(rec, 10);
        width = p.windowShrunk != 0 ? kNarrowWidth : kWideWidth;
        // Only a window wholly past an edge is centred again. With the wide form a left of -9945
        // is still accepted and -9946 is not. The 64-bit casts keep the negations from
        // overflowing, and the minimized and shrunk values stay as read.
        if (p.windowTop > geo.screenHeight || p.windowLeft > geo.screenWidth ||
            static_cast<int64_t>(p.windowTop) < -static_cast<int64_t>(geo.windowHeight) ||
            static_cast<int64_t>(p.windowLeft) < -static_cast<int64_t>(width)) {
            Centre(p, geo, width);
        }
    } catch (const std::exception& e) {
        ReportError(g, WithReason("Error While Loading KORVEX.DAT", e));
    }
    return width;
}

void SaveWindowPlacement(Gateway& g, const ScreenGeometry& geo) {
    WindowPlacement& p = g.placement;
    try {
        const std::string path = PlacementPath(g);
        if (g.settings.vSaveWindowPos != 1) {
            if (!DeleteFileIfExists(path)) throw std::runtime_error("cannot delete " + path);
            return;
        }
        // The stored whole numbers are converted to float as well, so both sides carry the same
        // rounding and an unmoved window compares equal.
        if (p.lastTop != static_cast<float>(p.windowTop) ||
            p.lastLeft != static_cast<float>(p.windowLeft)) {
            const double top = p.lastTop, left = p.lastLeft;
            // The bounds are strict: with a window height of 6000 a top of -5999 is taken and
            // -6000 is not. NaN fails the comparisons too. A rejected sample leaves the earlier
            // position, which is still written below.
            if (-static_cast<double>(geo.windowHeight) < top && top < geo.screenHeight &&
                -static_cast<double>(geo.windowWidth) < left && left < geo.screenWidth) {
                p.windowTop = RoundToInt32(p.lastTop);
                p.windowLeft = RoundToInt32(p.lastLeft);
            }
        }
        WriteBytesAt(path, 0, PlacementRecord(p));
    } catch (const std::exception& e) {
        ReportError(g, WithReason("Error While Saving KORVEX.DAT", e));
    }
}

StartPlacement ApplyResetWindowOption(Gateway& g, const ScreenGeometry& geo) {
    if (Upper(Trim(g.commandLine)).find("/RESETWINDOW") == std::string::npos) {
        return StartPlacement::kApplySaved;
    }
    if (g.settings.vSaveWindowPos != 1) return StartPlacement::kSystemDefault;
    // Has to be cleared before LoadWindowPlacement, which would otherwise read the saved position
    // back instead of deleting the file and staying centred.
    g.settings.vSaveWindowPos = 0;
    SaveSettings(g);
    LoadWindowPlacement(g, geo);
    return StartPlacement::kApplyCentred;
}

}  // namespace kx
