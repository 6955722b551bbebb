// KORVEX.CFG (the five settings) and KORVEX.DAT (window placement) in MainDir.
//
// KORVEX.CFG, 12 bytes: int16 VMinToTray, int16 VSaveWindowPos,
// int32 VMaxLogSize, int16 VSaveStats, int16 VCloseToTaskbar.
// KORVEX.DAT, 12 bytes: int32 WindowTop, int32 WindowLeft,
// int16 WindowMinimized, int16 WindowShrunk (twips).
#pragma once

#include <cstdint>
#include <string>

#include "core/gateway.h"

namespace kx {

inline constexpr int32_t kDefaultMaxLogSize = 1048576;

// Step 7 of LoadConfiguration: defaults for what a short file does not hold
// (rewriting it complete), VMaxLogSize limits in memory (negative ->
// 1048576, 1..1023 -> 1024). Throws on a file failure (LoadConfiguration
// reports it).
void LoadSettings(Gateway& g);
// Writes bytes 0..11 of KORVEX.CFG without truncating; on failure reports
// "Error: Error While Saving KORVEX.CFG" and logs "Error While Saving KORVEX.CFG".
void SaveSettings(Gateway& g);
// The 12-byte record of the settings as they are in memory.
std::string SettingsRecord(const GatewaySettings& s);

// Screen and window sizes in twips, as the window system reports them
// (primary screen).
struct ScreenGeometry {
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t windowWidth = 9945;
    int32_t windowHeight = 0;
};
inline constexpr int32_t kWideWidth = 9945;
inline constexpr int32_t kNarrowWidth = 6825;

// Centres (with the wide form's width, the form that then applies), then
// reads/creates/deletes KORVEX.DAT and takes the saved position
// unless it lies entirely off the screen. Returns the window width to apply:
// kNarrowWidth when WindowShrunk is set (show picExpand, hide picShrink),
// otherwise kWideWidth. Failures are reported ("Error: Error While Loading
// KORVEX.DAT" plus the log entry), not thrown.
int32_t LoadWindowPlacement(Gateway& g, const ScreenGeometry& geo);
// Takes the sampled position (placement.lastTop/lastLeft) over when it lies
// on the screen, then writes KORVEX.DAT (or deletes it when VSaveWindowPos is
// not 1). geo.windowWidth/windowHeight are the window's current size.
// Failures are reported, not thrown.
void SaveWindowPlacement(Gateway& g, const ScreenGeometry& geo);

// The start-up placement step. The command line (g.commandLine) is searched,
// trimmed and upper-cased, for "/RESETWINDOW" anywhere in it:
//   not found                        -> kApplySaved: move the window to
//       placement.windowTop/windowLeft; start minimized when
//       placement.windowMinimized is 1.
//   found, VSaveWindowPos is 1       -> VSaveWindowPos = 0 and SaveSettings,
//       LoadWindowPlacement runs again (deleting KORVEX.DAT and centring);
//       kApplyCentred: move the window to placement.windowTop/windowLeft
//       (not minimized). The returned width from LoadWindowPlacement is
//       kWideWidth.
//   found, VSaveWindowPos is not 1   -> kSystemDefault: leave the window where
//       the window system put it.
enum class StartPlacement { kApplySaved, kApplyCentred, kSystemDefault };
StartPlacement ApplyResetWindowOption(Gateway& g, const ScreenGeometry& geo);

}  // namespace kx
