// KORVEX.CFG (the five settings) and KORVEX.DAT (window placement) in MainDir.
#pragma once

#include <cstdint>

#include "core/gateway.h"

namespace kx {

// Step 7 of LoadConfiguration: defaults, repair of short files, VMaxLogSize
// limits in memory. Throws on a file failure (LoadConfiguration reports it).
void LoadSettings(Gateway& g);
// Writes bytes 0..11 of KORVEX.CFG; on failure reports
// "Error: Error While Saving KORVEX.CFG" and logs it.
void SaveSettings(Gateway& g);

// Screen and window sizes in twips, as the window system reports them.
struct ScreenGeometry {
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t windowWidth = 9945;
    int32_t windowHeight = 0;
};
inline constexpr int32_t kWideWidth = 9945;
inline constexpr int32_t kNarrowWidth = 6825;

// Centres, then reads/creates/deletes KORVEX.DAT. Returns the window width to
// apply (kWideWidth or kNarrowWidth). Failures are reported, not thrown.
int32_t LoadWindowPlacement(Gateway& g, const ScreenGeometry& geo);
// Takes the sampled position over when it lies on screen, then writes or
// deletes KORVEX.DAT. Failures are reported, not thrown.
void SaveWindowPlacement(Gateway& g, const ScreenGeometry& geo);

}  // namespace kx
