#include "platform/gateway_host.h"

#include <algorithm>

#include "config/eventlog.h"
#include "engine/delivery.h"
#include "engine/session.h"
#include "util/text.h"

namespace kx {

GatewayHost::GatewayHost(QObject* parent) : QObject(parent), sockets_(new QtSocketSet(this)) {
    g_.sockets = sockets_;
    g_.clock = &clock_;
    g_.pump = &pump_;
    sockets_->onDataArrival = [this](int node) {
        DataArrival(g_, node);
        SyncDeliveryTimer();
    };
    sockets_->onTlsError = [this](int node, const std::string& reason) {
        ReportSession(g_, node, "TLS error: " + reason);
    };
    sockets_->onSendOverflow = [this](int node) {
        ReportSession(g_, node,
                      "The server reads nothing of what is sent to it (over " +
                          std::to_string(SocketSet::kMaxUnsentBytes >> 20) + " MiB waiting): connection ended.");
    };
    deliveryTimer_.setSingleShot(true);
    deliveryTimer_.setTimerType(Qt::PreciseTimer);
    connect(&deliveryTimer_, &QTimer::timeout, this, [this]() {
        AdvanceDueNodes(g_);
        SyncDeliveryTimer();
    });

    timer1_.setInterval(500);
    timer2_.setInterval(500);
    timer3_.setInterval(1000);
    connect(&timer1_, &QTimer::timeout, this, &GatewayHost::OnTimer1);
    connect(&timer2_, &QTimer::timeout, this, &GatewayHost::OnTimer2);
    connect(&timer3_, &QTimer::timeout, this, [this]() {
        if (g_.timer3Enabled) emit clockTick();
        SyncTimers();
    });
}

GatewayHost::~GatewayHost() {
    timer1_.stop();
    timer2_.stop();
    timer3_.stop();
    deliveryTimer_.stop();
    sockets_->onDataArrival = nullptr;
    sockets_->onTlsError = nullptr;
    sockets_->onSendOverflow = nullptr;
}

std::optional<std::string> GatewayHost::Start(GatewayWindow& window) {
    auto fatal = StartGateway(g_, window);
    if (!fatal) StartWatch();
    SyncTimers();
    return fatal;
}

void GatewayHost::StartWatch() {
    // The doors' files are looked at as soon as they change; without a
    // watch (no inotify instance left, say) the polls alone see them.
    watch_.onChange = [this](int node, char letter) {
        NodeFilesChanged(g_, static_cast<int16_t>(node), letter);
        SyncDeliveryTimer();
    };
    // Changes the watch may have missed: every node is looked at again; a
    // watch that has ended leaves the polls to look at every node.
    watch_.onUnknown = [this]() { SetFolderWatched(g_, watch_.SeesEveryChange()); };
    if (!watch_.Start(Trim(g_.host.dataDir), std::max<int>(g_.host.nodeCount, 0))) {
        ReportError(g_, "The data folder is not watched (" + watch_.Error() +
                            "): the doors' files are looked at twice a second only");
    }
    SetFolderWatched(g_, watch_.SeesEveryChange());
}

void GatewayHost::SyncTimers() {
    auto follow = [](QTimer& t, bool on) {
        if (on && !t.isActive()) t.start();
        if (!on && t.isActive()) t.stop();
    };
    follow(timer1_, g_.timer1Enabled);
    follow(timer2_, g_.timer2Enabled);
    follow(timer3_, g_.timer3Enabled);
}

void GatewayHost::SyncDeliveryTimer() {
    // Due within the shortest door check anyway: no node can want it sooner
    // (this runs after every arrival; the look at every node is spared).
    if (g_.runState != RunState::ShuttingDown && deliveryTimer_.isActive() &&
        deliveryTimer_.remainingTime() <= kDoorCheckMinMs) {
        return;
    }
    const int64_t wanted = g_.runState == RunState::ShuttingDown ? -1 : EarliestDeadlineMs(g_);
    if (wanted < 0) {
        deliveryTimer_.stop();
        return;
    }
    const int ms = static_cast<int>(std::min<int64_t>(wanted, 1000));
    // An earlier wish stands; a later one waits for the running timer.
    if (deliveryTimer_.isActive() && deliveryTimer_.remainingTime() <= ms) return;
    deliveryTimer_.start(ms);
}

void GatewayHost::OnTimer1() {
    if (g_.timer1Enabled) SessionPoll(g_);
    SyncDeliveryTimer();
    SyncTimers();
    MaybeRunShutdown();
}

void GatewayHost::OnTimer2() {
    if (g_.timer2Enabled) InputPoll(g_);
    SyncDeliveryTimer();
    SyncTimers();
    MaybeRunShutdown();
}

void GatewayHost::RequestShutdown(GatewayWindow& window) {
    if (shutdownPending_ || shutdownDone_) return;
    shutdownPending_ = true;
    shutdownWindow_ = &window;
    g_.shutdownRequested = true;
    MaybeRunShutdown();
}

void GatewayHost::MaybeRunShutdown() {
    if (!shutdownPending_ || shutdownDone_) return;
    if (g_.sessionPollRunning || g_.inputPollRunning) return;  // runs when the pass has ended
    shutdownPending_ = false;
    shutdownDone_ = true;
    watch_.Stop();
    SetFolderWatched(g_, false);
    const bool ok = ShutdownGateway(g_, *shutdownWindow_);
    SyncTimers();
    emit shutdownFinished(ok);
}

}  // namespace kx
