/*
 * Makes the main window's decisions and builds its texts without touching a widget. The functions
 * take the gateway, the window state or plain values and return an action, a small struct or a
 * string for the caller to carry out or show. ClockTick is the one that updates the gateway and
 * window state; the counter it advances also decides whether DecideTrayEvent refreshes the
 * tooltip.
 */
#include "ui/window_logic.h"

#include <cmath>
#include <cstdio>

#include "config/eventlog.h"
#include "config/version_record.h"
#include "util/files.h"
#include "util/text.h"

namespace kx::ui {

namespace {

// localtime_r fills the caller's own buffer, whereas localtime may reuse a shared one.
std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}


}  // namespace

// The size is tested before appending, so the text may pass kActivityLimit by one addition and is
// then emptied whole on the next call. The result tells the caller that earlier lines are gone.
bool AppendActivityText(std::string& content, std::string_view line) {
    bool cleared = false;
    if (content.size() > kActivityLimit) {
        content.clear();
        cleared = true;
    }
    content.append(line);
    content.append("\r\n");
    return cleared;
}

std::string FormatActivityDate(std::time_t t) { return FormatClockDate(t); }


// Compares local calendar dates, not elapsed time: 23:59 and 00:01 the next morning differ
// although only two minutes apart.
bool DifferentDay(std::time_t a, std::time_t b) {
    std::tm x = LocalTime(a);
    std::tm y = LocalTime(b);
    return x.tm_year != y.tm_year || x.tm_mon != y.tm_mon || x.tm_mday != y.tm_mday;
}

ClockTickResult ClockTick(Gateway& g, MainWindowState& st, float currentTop, float currentLeft,
                          std::time_t now) {
    ClockTickResult r;
    // 1. Tooltip counter: counts up to 10, then starts again.
    if (st.tooltipRefreshCounter < 10)
        ++st.tooltipRefreshCounter;
    else
        st.tooltipRefreshCounter = 0;
    // 2. Position sampling.
    if (currentTop != g.placement.lastTop || currentLeft != g.placement.lastLeft) {
        // The new position is stored at once, so positionSampled is set only on ticks where the
        // window has moved since the last one.
        g.placement.lastTop = currentTop;
        g.placement.lastLeft = currentLeft;
        r.positionSampled = true;
    }
    // 3. Daily display reset (also when the clock was set back a day).
    if (DifferentDay(now, g.lastDisplayReset)) {
        // Storing `now` makes the reset happen once per change of date instead of on every later
        // tick.
        g.lastDisplayReset = now;
        r.dailyReset = true;
        r.resetLine = FormatClockTime(now) + " : " + FormatActivityDate(now) + " : Daily Display Reset.";
    }
    return r;
}

TrayAction DecideTrayEvent(TrayEvent event, const MainWindowState& st, bool windowMinimized) {
    switch (event) {
    case TrayEvent::PointerRests:
        // The counter is 0 for one tick in each cycle of eleven, and a resting pointer is ignored
        // during that tick.
        return st.tooltipRefreshCounter > 0 ? TrayAction::RefreshTooltip : TrayAction::Ignore;
    case TrayEvent::DoubleClick:
        if (st.dialogOpen) return TrayAction::BeepAndRaise;
        return windowMinimized ? TrayAction::RestoreWindow : TrayAction::HideWindow;
    case TrayEvent::ContextMenu:
        if (st.dialogOpen) return TrayAction::BeepAndRaise;
        return TrayAction::PopupTrayMenu;
    }
    return TrayAction::Ignore;
}

std::string TrayTooltip(const Gateway& g, std::time_t now) {
    std::string status = g.runState == RunState::Online ? "Online" : "";
    int64_t up = static_cast<int64_t>(now) - static_cast<int64_t>(g.startTime);
    // FormatUptime takes 32 bits, so the difference is worked out in 64. A start time in the
    // future, or a span too long to fit, shows as zero uptime.
    if (up < 0 || up > INT32_MAX) up = 0;
    std::string s = "KORVEX - " + status + "\r\nActive Connections: " +
                    std::to_string(g.activeConnections) +
                    "\r\nUptime: " + FormatUptime(static_cast<int32_t>(up), true);
    if (s.size() > kTooltipMax) s.resize(kTooltipMax);
    return s;
}

// A twip is 1/1440 inch, so at 96 dpi a pixel is 15 twips: 1500 twips give 100 pixels, or 150 at
// 144 dpi. Rounding makes a round trip inexact: 20 twips become 1 pixel, which converts back to
// 15.
int TwipsToPixels(int32_t twips, double dpi) {
    if (dpi <= 0) dpi = 96;
    return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / 1440.0));
}

int32_t PixelsToTwips(int pixels, double dpi) {
    // The fallback also prevents a division by zero here.
    if (dpi <= 0) dpi = 96;
    return static_cast<int32_t>(std::lround(static_cast<double>(pixels) * 1440.0 / dpi));
}

ResizeDecision DecideResize(const Gateway& g, bool minimized, bool trayIconShown) {
    ResizeDecision d;
    if (g.runState != RunState::Online) return d;
    // Hiding requires the tray icon to be showing, since the icon is what can bring a hidden
    // window back.
    d.hideWindow = minimized && g.settings.vMinToTray == 1 && trayIconShown;
    d.updateMinimized = true;
    return d;
}

CloseAction DecideClose(const Gateway& g, bool userClose) {
    // The setting applies only to a close by the user; any other close always shuts down.
    if (userClose && g.settings.vCloseToTaskbar == 1) return CloseAction::MinimizeInstead;
    return CloseAction::ShutDown;
}

std::string UpdaterMissingText(std::string_view downloadAddress) {
    std::string s = "KX Update is not installed.\r\n";
    s += "Re-install KORVEX using the setup package, or\r\n";
    s += "download it at \"";
    s += downloadAddress;
    s += "\"";
    return s;
}

std::string UpdaterPath(std::string_view mainDir) { return FindUpdateUtility(Trim(mainDir)); }

UpdateLaunch UpdateLaunchFor(std::string_view mainDir, int selectedIndex) {
    UpdateLaunch l;
    l.program = UpdaterPath(mainDir);
    // If the updater is not found, `program` still gets a path under mainDir and is not left
    // empty.
    if (l.program.empty()) l.program = PathIn(Trim(mainDir), "kxupdate");
    // The list index is shifted by one so that 0 can stand for no selection: -1 gives "/TYPE=0"
    // and index 2 gives "/TYPE=3".
    l.argument = "/TYPE=" + std::to_string(selectedIndex < 0 ? 0 : selectedIndex + 1);
    l.workingDir = Trim(mainDir);
    return l;
}

std::string AboutVersionText(std::string_view version) { return "Version " + std::string(version); }

std::string AboutUptimeText(std::time_t start, std::time_t now) {
    int64_t up = static_cast<int64_t>(now) - static_cast<int64_t>(start);
    if (up < 0 || up > INT32_MAX) up = 0;
    return "Uptime: " + FormatUptime(static_cast<int32_t>(up), false);
}

std::string AboutDisclaimerText(std::string_view supportAddress) {
    return "If you have any suggestions or comments regarding KORVEX, please contact us at " +
           std::string(supportAddress) + ".";
}

}  // namespace kx::ui
