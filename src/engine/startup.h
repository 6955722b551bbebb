// The gateway's frame: start-up, the two poll passes, session opening, the
// caller's input relay, session closing and shut-down. Plain C++ over
// `Gateway&`; the Qt side (platform/gateway_host.h) drives it from its timers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "core/gateway.h"
#include "engine/relay.h"
#include "engine/session.h"

namespace kx {

// The window's part of the start-up and shut-down sequences. Every hook has a
// no-op default, which is what the headless program uses; the main window
// overrides them.
class GatewayWindow {
public:
    virtual ~GatewayWindow() = default;

    // Screen and window sizes in twips, for loading and saving the placement.
    // The default is a nominal 1024 x 768 screen with the wide window.
    virtual ScreenGeometry Geometry();
    // Start-up: the width LoadWindowPlacement chose (kWideWidth or
    // kNarrowWidth), i.e. the wide or the narrow form.
    virtual void ApplyWindowWidth(int32_t /*widthTwips*/) {}
    // Start-up: VMinToTray is 1, show the tray icon with this tooltip.
    virtual void ShowTrayIcon(const std::string& /*tooltip*/) {}
    // Start-up placement step: move the window (twips), start minimized.
    // Not called when /RESETWINDOW is given while VSaveWindowPos is off.
    virtual void ApplyStartupPlacement(int32_t /*top*/, int32_t /*left*/, bool /*minimized*/) {}
    // Start-up: the banner, then the activity window is cleared.
    virtual void ShowStartupBanner() {}
    virtual void ClearActivityWindow() {}
    // Start-up: "KORVEX - " + the trimmed BBS name.
    virtual void SetCaption(const std::string& /*caption*/) {}
};

// The main window's caption: "KORVEX - " + the trimmed BBS name.
std::string MainCaption(std::string_view bbsName);

// The banner text: "KORVEX [1.1.060402] executed @ hh:nn:ss mm/dd/yyyy"
// followed by CR LF and webAddress when that is not empty.
std::string StartupBannerText(const Gateway& g, std::string_view webAddress);

// The start-up sequence after the single-instance check and the named lock
// (both done by the program before): state, LoadConfiguration, placement,
// statistics, version record, InitConnections, session table, tray, banner,
// "--- KORVEX v... Loaded", caption, timers on (g.timerNEnabled), statistics.
// Returns the fatal error text (shown titled "KORVEX - Error", then the
// program ends) or nullopt when the gateway is Online.
std::optional<std::string> StartGateway(Gateway& g, GatewayWindow& window);

// Prepares every node's socket and exchange files (fresh output file, empty
// request file, no ready or command file). Throws std::runtime_error when an
// exchange file cannot be written.
void InitConnections(Gateway& g);

// Timer1: one pass of the session poll. Never runs nested inside itself.
void SessionPoll(Gateway& g);
// Timer2: one pass of the input poll. Never runs nested inside itself.
void InputPoll(Gateway& g);

// The data folder's watch saw IRC<node>.<letter> change: the node is looked
// at now, as the polls would (a request or a hang-up in the request or
// ready file, a line in the command file), instead of at their next pass.
void NodeFilesChanged(Gateway& g, int16_t node, char letter);

// Whether the watch reports every change of the doors' files (a watch on a
// folder of this machine's own file systems). While it does, the polls look
// at every node's files every kFullLookEvery-th pass only (a change the watch
// could not see, a truncate without a close, say, waits at most that long);
// in between they look at the nodes whose last look left something waiting.
// FolderChangesLost: the watch may have missed changes; the next passes look
// at every node.
inline constexpr uint32_t kFullLookEvery = 4;
void SetFolderWatched(Gateway& g, bool watched);
void FolderChangesLost(Gateway& g);

// The shut-down sequence: ShuttingDown, timers off, placement and statistics
// saved, every node closed, every exchange file deleted, "--- KORVEX
// Unloaded". Returns false when a step failed; the caller then shows
// "An Error Occurred While Unloading!" titled "KORVEX - Error" and ends all
// the same. Must not be called while a poll pass is running (see
// g.shutdownRequested and GatewayHost::RequestShutdown).
bool ShutdownGateway(Gateway& g, GatewayWindow& window);

}  // namespace kx
