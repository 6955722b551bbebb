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

// The connection of an open session has ended: what the server sent last
// (its ERROR with the reason, say) still goes to the door, which gets up to
// kDrainMs to show it before the output file is started afresh. True while
// that is still going on.
bool DrainingEndedConnection(Gateway& g, int16_t n) {
    if (g.sessions[n].state == SessionState::Idle) return false;
    // Whatever the socket still holds of the ended connection comes first.
    TakeReceived(g, n, g.sockets->GetData(n));
    Session& s = g.sessions[n];
    if (s.state == SessionState::Idle) return false;
    TakePartialLine(g, n);  // no rest of it will come; the door-check tick delivers it
    const int64_t now = g.NowMs();
    if (s.drainUntilMs == 0) {
        s.drainUntilMs = now + kDrainMs;
        if (!s.irc.registered && !s.endExplained) {
            // The server ended the connection before its welcome.
            std::string told = "*** The server did not complete the registration; the session ends.";
            if (!s.heldLines.empty()) {
                told += " " + std::to_string(s.heldLines.size()) + (s.heldLines.size() == 1 ? " line was" : " lines were") +
                        " not sent.";
            }
            QueueForCaller(g, n, ColorCode("9") + told);
            s.heldLines.clear();
        }
    }
    if (now >= s.drainUntilMs) return false;
    if (HasUndelivered(s)) return true;
    const OutputOffsets o = ReadDoorOffsets(g, n);
    return o.ok && o.writeOffset != o.readOffset;
}

void SessionPollNode(Gateway& g, int16_t n) {
    if (g.sessions[n].opening) {
        AdvanceOpening(g, n);
        return;
    }
    if (g.sockets->IsConnected(n)) return;  // left to the input poll
    if (DrainingEndedConnection(g, n)) return;
    // One look at the request file answers both "exists" and "empty".
    const int64_t size = ExchangeFileSize(g, n, 'B');
    if (g.sessions[n].state == SessionState::Idle && size >= 0 && ExchangeFileSize(g, n, 'A') >= 0) {
        if (size == 0 || size > kMaxRequestBytes) return;
        const std::string request = BytesToText(ReadExchangeFile(g, n, 'B', kMaxRequestBytes, true));
        std::vector<std::string> fields = SplitFields("\r\n", NormalizeLineBreaks(request), 5, 4);
        fields.resize(std::max<size_t>(fields.size(), 4));
        for (int i = 0; i < 4; ++i) {
            if (Trim(fields[i]).empty()) return;
        }
        OpenConnection(g, n, fields);
    } else {
        ResetOutputFile(g, n);
        EmptyExchangeFile(g, n, 'B');
    }
}

// A node that is left out (or whose data folder was replaced) has no
// session: one that was open ends; what fails doing so was reported already.
void EndLeftOutSession(Gateway& g, int16_t n) {
    if (g.sessions[n].state == SessionState::Idle && !g.sockets->IsConnected(n) && !g.sessions[n].opening) return;
    try {
        CloseConnection(g, n);
    } catch (const std::exception&) {
    }
}

void InputPollNode(Gateway& g, int16_t n) {
    if (g.exchangeFolder.replaced || g.exchangeFolder.LeftOut(n)) return;
    const SessionState st = g.sessions[n].state;
    if (st != SessionState::Open && st != SessionState::Delivering) return;
    // The door hung up (ready file deleted, request file emptied): the
    // session ends, once. Closing again would empty the request file anew,
    // and the door may have written its next caller's request by then.
    if (ExchangeFileSize(g, n, 'C') < 0 || ExchangeFileSize(g, n, 'B') <= 0) {
        CloseConnection(g, n);
        return;
    }
    if (g.sessions[n].quitDeadlineMs != 0) return;  // the caller quit: closing once the QUIT is out
    WatchServer(g, n);
    RelayCallerInput(g, n);
}

bool StopRequested(const Gateway& g) {
    return g.runState == RunState::ShuttingDown || g.shutdownRequested;
}

}  // namespace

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
    for (int n = 0; n <= last; ++n) {
        if (g.runState == RunState::ShuttingDown) g.timer1Enabled = false;
        if (StopRequested(g)) return;
        if (!folderSound || g.exchangeFolder.LeftOut(n)) {
            EndLeftOutSession(g, static_cast<int16_t>(n));
            continue;
        }
        try {
            SessionPollNode(g, static_cast<int16_t>(n));
        } catch (const std::exception& e) {
            failed = true;
            ReportPollError(g, std::string("Node ") + std::to_string(n) + ": " + e.what());
        }
        g.pump->RunPending();
    }
    if (!failed) g.lastPollError.clear();
}

void InputPoll(Gateway& g) {
    if (g.inputPollRunning) return;
    PassGuard guard(g.inputPollRunning);
    const int last = LastNode(g);
    for (int n = 0; n <= last; ++n) {
        if (g.runState == RunState::ShuttingDown) g.timer2Enabled = false;
        if (StopRequested(g)) return;
        try {
            InputPollNode(g, static_cast<int16_t>(n));
        } catch (const std::exception& e) {
            ReportPollError(g, std::string("Node ") + std::to_string(n) + ": " + e.what());
        }
        g.pump->RunPending();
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
    g.pump->RunPending();

    const int last = static_cast<int>(g.sessions.size()) - 1;
    for (int n = 0; n <= last; ++n) {
        try {
            CloseConnection(g, static_cast<int16_t>(n));
        } catch (const std::exception&) {
            ok = false;
        }
        if (n > 0) g.sockets->Remove(n);
        g.pump->RunPending();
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
