// Start-up, the session and input polls, and shut-down.
#include "engine/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/eventlog.h"
#include "config/hostbbs.h"
#include "config/servers.h"
#include "config/settings.h"
#include "config/stats.h"
#include "config/version_record.h"
#include "engine/exchange.h"
#include "engine/delivery.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

// A request file is four short lines; anything this large is not a request
// (and reading it on every pass would cost the gateway its idle time).
constexpr int64_t kMaxRequestBytes = 64 * 1024;

// Marks a poll pass as running for as long as the pass is on the stack.
class PassGuard {
public:
    explicit PassGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~PassGuard() { flag_ = false; }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;

private:
    bool& flag_;
};

// Last node a per-node loop may visit: NodeCount as it is now, but never
// beyond the table sized at start-up.
int LastNode(const Gateway& g) {
    return std::min<int>(g.host.nodeCount, static_cast<int>(g.sessions.size()) - 1);
}

void ReportPollError(Gateway& g, const std::string& what) {
    if (what == g.lastPollError) return;
    g.lastPollError = what;
    ReportError(g, what);
}

// The session poll's look at one node: an idle node's request file (a
// complete request opens a session; missing files are put back), a
// connection being made, a connection that has ended.
void SessionPollNode(Gateway& g, int16_t n) {
    switch (g.sessions[n].phase) {
        case Phase::Connecting:
            AdvanceOpening(g, n);
            return;
        case Phase::Registering:
        case Phase::Open:
        case Phase::Quitting:
            if (!g.sockets->IsConnected(n)) RaiseNodeEvent(g, n, NodeEvent::SocketClosed);
            return;
        case Phase::Draining:
            return;  // the node's deadline ends it
        case Phase::Idle:
            break;
    }
    // One look at the request file answers both "exists" and "empty".
    const int64_t size = ExchangeFileSize(g, n, 'B');
    if (size >= 0 && ExchangeFileSize(g, n, 'A') >= 0) {
        if (size == 0 || size > kMaxRequestBytes) return;
        const std::string request = BytesToText(ReadExchangeFile(g, n, 'B', kMaxRequestBytes, true));
        std::vector<std::string> fields = SplitFields("\r\n", NormalizeLineBreaks(request), 5, 4);
        fields.resize(std::max<size_t>(fields.size(), 4));
        for (int i = 0; i < 4; ++i) {
            if (Trim(fields[i]).empty()) {
                g.sessions[n].lookAgain = true;  // the door may be writing it still
                return;
            }
        }
        OpenConnection(g, n, fields);
    } else {
        ResetOutputFile(g, n);
        EmptyExchangeFile(g, n, 'B');
    }
}

// A node that is left out (or whose data folder was replaced) has no
// session: one that stood ends, as at a shut-down.
void EndLeftOutSession(Gateway& g, int16_t n) {
    if (g.sessions[n].phase != Phase::Idle) RaiseNodeEvent(g, n, NodeEvent::Shutdown);
}

// The input poll's look at one node with a session: the door's hang-up
// (ready file deleted, request file emptied), the server's silence, the
// caller's line.
void InputPollNode(Gateway& g, int16_t n) {
    if (g.exchangeFolder.replaced || g.exchangeFolder.LeftOut(n)) return;
    const Phase phase = g.sessions[n].phase;
    if (!HasSession(phase)) return;
    if (ExchangeFileSize(g, n, 'C') < 0 || ExchangeFileSize(g, n, 'B') <= 0) {
        RaiseNodeEvent(g, n, NodeEvent::HangUp);
        return;
    }
    if (phase == Phase::Connecting) g.sessions[n].lookAgain = true;  // a line written early is relayed once it may be
    if (phase != Phase::Registering && phase != Phase::Open) return;
    WatchServer(g, n);
    RelayCallerInput(g, n);
}

bool StopRequested(const Gateway& g) {
    return g.runState == RunState::ShuttingDown || g.shutdownRequested;
}

// Whether this pass looks at every node's files; counts the pass.
bool FullLook(const Gateway& g, uint32_t& passes) {
    const bool full = !g.folderWatched || passes == 0;
    passes = (passes + 1) % kFullLookEvery;
    return full;
}

}  // namespace

void NodeFilesChanged(Gateway& g, int16_t n, char letter) {
    if (letter == 'A') {
        // Delivery looks at the output file; it checks the file held again.
        if (g.HasNode(n)) g.sessions[n].outputChecked = false;
        return;
    }
    if (letter != 'B' && letter != 'C' && letter != 'D') return;
    if (g.runState != RunState::Online || StopRequested(g) || n > LastNode(g) || n < 0) return;
    if (g.exchangeFolder.replaced || g.exchangeFolder.LeftOut(n)) return;
    if (g.sessionPollRunning || g.inputPollRunning) {
        g.sessions[n].lookAgain = true;  // the next pass looks
        return;
    }
    NodeEventHold hold(g);
    try {
        if (g.sessions[n].phase == Phase::Idle) {
            if (letter == 'B') SessionPollNode(g, n);  // a request
        } else {
            InputPollNode(g, n);  // a hang-up, or the caller's line
        }
    } catch (const std::exception& e) {
        g.sessions[n].lookAgain = true;
        ReportPollError(g, std::string("Node ") + std::to_string(n) + ": " + e.what());
    }
}

void SetFolderWatched(Gateway& g, bool watched) {
    g.folderWatched = watched;
    FolderChangesLost(g);
}

void FolderChangesLost(Gateway& g) {
    g.sessionPolls = g.inputPolls = 0;
    for (Session& s : g.sessions) s.outputChecked = false;
}

ScreenGeometry GatewayWindow::Geometry() {
    ScreenGeometry geo;
    geo.screenWidth = 1024 * 15;
    geo.screenHeight = 768 * 15;
    geo.windowWidth = kWideWidth;
    geo.windowHeight = 6600;
    return geo;
}

std::string MainCaption(std::string_view bbsName) { return "KORVEX - " + Trim(bbsName); }

std::string StartupBannerText(const Gateway& g, std::string_view webAddress) {
    std::string text = "KORVEX [" + g.programVersion + "] executed @ " + FormatClockTime(g.startTime) +
                       " " + FormatClockDate(g.startTime);
    if (!webAddress.empty()) {
        text += "\r\n";
        text += webAddress;
    }
    return text;
}

std::optional<std::string> StartGateway(Gateway& g, GatewayWindow& window) {
    g.runState = RunState::Loading;
    g.totalConnections = 0;
    g.activeConnections = 0;
    g.programVersion = kProgramVersion;
    g.startTime = g.Now();
    g.lastDisplayReset = g.startTime;
    g.shutdownRequested = false;
    g.exchangeFilesRemoved = false;
    g.timer1Enabled = g.timer2Enabled = g.timer3Enabled = false;

    if (auto fatal = LoadConfiguration(g)) return fatal;
    if (const std::string who = FolderWritableByOthers(g.host.mainDir); !who.empty()) {
        ReportError(g, "The folder " + Trim(g.host.mainDir) + " can be written by other accounts (" + who +
                           "): they could replace KORVEX's settings and log; allow only the gateway's account");
    }
    // The door reads IRC-S.CFG (its server list): a password there is the door's to read.
    if (const std::string w = ReadableServerPasswordWarning(g.host.mainDir); !w.empty()) ReportError(g, w);
    window.ApplyWindowWidth(LoadWindowPlacement(g, window.Geometry()));
    try {
        LoadStatistics(g);
    } catch (const std::exception& e) {
        g.totalConnections = 0;
        ReportPollError(g, WithReason("Error While Loading KORVSTAT.DAT", e));
    }
    try {
        WriteVersionField(PathIn(g.host.mainDir, "KXDATA.DAT"), VersionField::Gateway, g.programVersion);
    } catch (const std::exception& e) {
        ReportPollError(g, WithReason("Error While Saving KXDATA.DAT", e));
    }
    g.lastPollError.clear();

    // Without its exchange files the gateway cannot serve a single node.
    try {
        InitConnections(g);
    } catch (const std::exception& e) {
        return std::string("Cannot prepare the exchange files in ") + Trim(g.host.dataDir) + ": " + e.what();
    }

    g.sessions.clear();
    g.sessions.resize(static_cast<size_t>(std::max<int>(g.host.nodeCount, -1) + 1));

    if (g.settings.vMinToTray == 1) window.ShowTrayIcon("KORVEX - Online");

    // Start-up placement, or the /RESETWINDOW reset.
    switch (ApplyResetWindowOption(g, window.Geometry())) {
        case StartPlacement::kApplySaved:
            window.ApplyStartupPlacement(g.placement.windowTop, g.placement.windowLeft,
                                         g.placement.windowMinimized == 1);
            break;
        case StartPlacement::kApplyCentred:
            // The reset placement is centred for the wide form.
            window.ApplyWindowWidth(kWideWidth);
            window.ApplyStartupPlacement(g.placement.windowTop, g.placement.windowLeft, false);
            break;
        case StartPlacement::kSystemDefault:
            break;
    }
    g.placement.lastTop = static_cast<float>(g.placement.windowTop);
    g.placement.lastLeft = static_cast<float>(g.placement.windowLeft);

    g.runState = RunState::Online;
    window.ShowStartupBanner();
    window.ClearActivityWindow();
    TryWriteEventLog(g, "--- KORVEX v" + g.programVersion + " Loaded");
    window.SetCaption(MainCaption(g.host.bbsName));
    g.timer1Enabled = g.timer2Enabled = g.timer3Enabled = true;
    try {
        RefreshStatistics(g);
    } catch (const std::exception& e) {
        ReportPollError(g, WithReason("Error While Saving KORVSTAT.DAT", e));
    }
    return std::nullopt;
}

void InitConnections(Gateway& g) {
    const int count = std::max<int>(g.host.nodeCount, -1) + 1;
    g.sockets->Resize(count);
    g.exchangeFolder.leftOut.assign(static_cast<size_t>(std::max(count, 0)), false);
    // A node whose files cannot be put in order (a folder of the door's
    // account with files in it under one of the gateway's names, say) is
    // left out; every other node starts. Only when no node can, the data
    // folder itself is at fault: that fails the start.
    std::vector<std::pair<int, std::string>> failed;
    for (int n = 0; n < count; ++n) {
        const auto node = static_cast<int16_t>(n);
        g.sockets->Close(n);
        try {
            ResetOutputFile(g, node);
            EmptyExchangeFile(g, node, 'B');
            for (char letter : {'C', 'D'}) {
                if (!DeleteExchangeFile(g, node, letter)) {
                    throw std::runtime_error("cannot delete " + ExchangeFile(g, n, letter) + ": " + std::strerror(errno));
                }
            }
        } catch (const std::exception& e) {
            failed.emplace_back(n, e.what());
        }
    }
    if (count > 0 && failed.size() == static_cast<size_t>(count)) throw std::runtime_error(failed.front().second);
    for (const auto& [n, why] : failed) {
        if (g.exchangeFolder.LeftOut(n)) continue;  // said already, with what is in the way
        MarkNodeLeftOut(g, static_cast<int16_t>(n));
        ReportError(g, "Node " + std::to_string(n) + " is left out until KORVEX is started again: " + why);
    }
}

void SessionPoll(Gateway& g) {
    if (g.sessionPollRunning) return;
    PassGuard guard(g.sessionPollRunning);
    const int last = LastNode(g);
    bool failed = false;
    // A data folder replaced while running is not used: the sessions end.
    const bool folderSound = CheckExchangeFolder(g);
    const bool full = FullLook(g, g.sessionPolls);
    for (int n = 0; n <= last; ++n) {
        if (g.runState == RunState::ShuttingDown) g.timer1Enabled = false;
        if (StopRequested(g)) return;
        NodeEventHold hold(g);
        if (!folderSound || g.exchangeFolder.LeftOut(n)) {
            EndLeftOutSession(g, static_cast<int16_t>(n));
            continue;
        }
        Session& s = g.sessions[n];
        if (full) s.outputChecked = false;  // a truncate the watch cannot see shows at the next look
        // An idle node's files are what the watch sees change.
        if (!full && s.phase == Phase::Idle && !s.lookAgain) continue;
        s.lookAgain = false;
        try {
            SessionPollNode(g, static_cast<int16_t>(n));
        } catch (const std::exception& e) {
            g.sessions[n].lookAgain = true;
            failed = true;
            ReportPollError(g, std::string("Node ") + std::to_string(n) + ": " + e.what());
        }
    }
    if (!failed) g.lastPollError.clear();
}

void InputPoll(Gateway& g) {
    if (g.inputPollRunning) return;
    PassGuard guard(g.inputPollRunning);
    const int last = LastNode(g);
    const bool full = FullLook(g, g.inputPolls);
    for (int n = 0; n <= last; ++n) {
        if (g.runState == RunState::ShuttingDown) g.timer2Enabled = false;
        if (StopRequested(g)) return;
        NodeEventHold hold(g);
        Session& s = g.sessions[n];
        try {
            if (!full && !s.lookAgain) {
                // The doors' files are what the watch sees change; the
                // server's silence is the poll's to see.
                if ((s.phase == Phase::Registering || s.phase == Phase::Open) && !g.exchangeFolder.replaced &&
                    !g.exchangeFolder.LeftOut(static_cast<int16_t>(n))) {
                    WatchServer(g, static_cast<int16_t>(n));
                }
                continue;
            }
            s.lookAgain = false;
            InputPollNode(g, static_cast<int16_t>(n));
        } catch (const std::exception& e) {
            g.sessions[n].lookAgain = true;
            ReportPollError(g, std::string("Node ") + std::to_string(n) + ": " + e.what());
        }
    }
}

bool ShutdownGateway(Gateway& g, GatewayWindow& window) {
    // A failing step is remembered, and the remaining steps still run: the
    // door must never be left with a ready file of a gateway that is gone.
    bool ok = true;
    g.runState = RunState::ShuttingDown;
    g.timer1Enabled = g.timer2Enabled = g.timer3Enabled = false;

    SaveWindowPlacement(g, window.Geometry());
    try {
        SaveStatistics(g);
    } catch (const std::exception&) {
        ok = false;
    }

    g.nodeEvents.clear();  // every session ends here
    const int last = static_cast<int>(g.sessions.size()) - 1;
    for (int n = 0; n <= last; ++n) {
        try {
            CloseConnection(g, static_cast<int16_t>(n));
        } catch (const std::exception&) {
            ok = false;
        }
        if (n > 0) g.sockets->Remove(n);
    }

    const int lastFiles = std::max<int>(g.host.nodeCount, last);
    for (int n = 0; n <= lastFiles; ++n) {
        for (char letter : {'A', 'B', 'C', 'D'}) {
            if (!DeleteExchangeFile(g, static_cast<int16_t>(n), letter)) ok = false;
        }
    }
    g.exchangeFilesRemoved = true;

    try {
        WriteEventLog(g, "--- KORVEX Unloaded");
    } catch (const std::exception&) {
        ok = false;
    }
    return ok;
}

}  // namespace kx
