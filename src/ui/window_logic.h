// Decisions of the gateway's windows, kept free of Qt so they can be tested
// without a screen: the activity window's content rule, the one-second clock
// tick, tray events, close requests, twips and placement, the banner and the
// texts of the tray tooltip and the "not installed" box.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/gateway.h"
#include "engine/startup.h"

namespace kx::ui {

// ---- Activity window ------------------------------------------------------

inline constexpr size_t kActivityLimit = 65000;

// AddActivityLine on the text the activity window holds: a window holding more
// than kActivityLimit characters is emptied first; then text + CR LF is
// appended. Returns true when the window was emptied.
bool AppendActivityText(std::string& content, std::string_view line);

// "mm/dd/yyyy" of local time.
std::string FormatActivityDate(std::time_t t);
// "KORVEX - " + trimmed BBS name (the gateway's start-up sets it too).
using ::kx::MainCaption;

// ---- The one-second tick --------------------------------------------------

// Window-level state of the main window that is not part of the gateway.
struct MainWindowState {
    int16_t tooltipRefreshCounter = 0;
    bool dialogOpen = false;  // a modal dialog of the main window is open
};

struct ClockTickResult {
    bool positionSampled = false;
    bool dailyReset = false;   // the caller clears the activity window ...
    std::string resetLine;     // ... and adds this line
};

// True when `a` and `b` fall on different local calendar days.
bool DifferentDay(std::time_t a, std::time_t b);

// Timer3: tooltip counter, position sampling (twips), daily display reset.
// g.lastDisplayReset holds the day the activity window shows.
ClockTickResult ClockTick(Gateway& g, MainWindowState& st, float currentTop, float currentLeft,
                          std::time_t now);

// ---- Tray ----------------------------------------------------------------

// What happens at the tray icon: the pointer rests on it (the clock asks
// once a second, as the tray reports no pointer movement), a double click, a
// request for its menu.
enum class TrayEvent { PointerRests, DoubleClick, ContextMenu };

enum class TrayAction {
    Ignore,
    RefreshTooltip,   // rebuild the tooltip, counter back to 0
    BeepAndRaise,     // a modal dialog is open: beep, bring the window forward
    RestoreWindow,    // activate, normal state, show, caret to the end
    HideWindow,       // minimise and hide
    PopupTrayMenu,    // activate and pop up "Tray Options"
};

TrayAction DecideTrayEvent(TrayEvent event, const MainWindowState& st, bool windowMinimized);

// "KORVEX - Online" CR LF "Active Connections: n" CR LF "Uptime: 0d 0h 0m 5s",
// cut to the 63 characters the tray's tooltip field holds.
std::string TrayTooltip(const Gateway& g, std::time_t now);
inline constexpr size_t kTooltipMax = 63;

// ---- Window size, close and placement ------------------------------------

int TwipsToPixels(int32_t twips, double dpi);
int32_t PixelsToTwips(int pixels, double dpi);

// Resize of the main window: whether to hide it into the tray, and the new
// WindowMinimized (unchanged while loading or shutting down).
struct ResizeDecision {
    bool hideWindow = false;
    bool updateMinimized = false;
};
// The window hides only when a tray icon is there to bring it back.
ResizeDecision DecideResize(const Gateway& g, bool minimized, bool trayIconShown);

enum class CloseAction { MinimizeInstead, ShutDown };
// userClose: the close box or window menu (not File, Exit, the tray's Exit or
// the end of the desktop session).
CloseAction DecideClose(const Gateway& g, bool userClose);

// ---- Help menu ------------------------------------------------------------

// The information box of Check for Updates when the update utility is missing.
std::string UpdaterMissingText(std::string_view downloadAddress);

// What the update launcher starts: the update utility in MainDir (see
// UpdaterPath) with "/TYPE=" + n (n = selected index + 1; no selection gives
// 0) in MainDir (trimmed); MainDir + "/kxupdate" when it is not there.
struct UpdateLaunch {
    std::string program;
    std::string argument;
    std::string workingDir;
};
UpdateLaunch UpdateLaunchFor(std::string_view mainDir, int selectedIndex);
// The update utility in MainDir, found as the utility itself counts it
// installed (FindUpdateUtility); "" when it is not there.
std::string UpdaterPath(std::string_view mainDir);

// The About box's texts.
std::string AboutVersionText(std::string_view version);
std::string AboutUptimeText(std::time_t start, std::time_t now);
std::string AboutDisclaimerText(std::string_view supportAddress);

}  // namespace kx::ui
