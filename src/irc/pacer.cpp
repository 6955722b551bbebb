/*
 * Decides when lines may go to the server and when CTCP replies may be sent. Lines wait in two
 * deques; TakeDue first brings the tokens up to date, then empties the urgent deque and takes from
 * the normal one while tokens last. NextDueMs and DrainTimeMs do no refill, so their answers rest
 * on the state the last TakeDue left.
 */
#include "irc/pacer.h"

#include <algorithm>
#include <utility>

namespace kx {

FloodPacer::FloodPacer(int burst, int intervalMs, size_t capacity)
    : burst_(std::max(burst, 0)), intervalMs_(std::max(intervalMs, 0)), capacity_(std::max<size_t>(capacity, 1)),
      tokens_(burst_) {}

void FloodPacer::Configure(int burst, int intervalMs) {
    // This must come before burst_ changes: a larger burst leaves the bucket short, and refillAt_
    // would still hold an old time.
    if (tokens_ >= burst_) refillAt_ = lastNow_ + std::max(intervalMs, 0);  // a full bucket was not filling
    burst_ = std::max(burst, 0);
    intervalMs_ = std::max(intervalMs, 0);
    tokens_ = started_ ? std::min(tokens_, burst_) : burst_;
}

void FloodPacer::Reset() {
    urgent_.clear();
    queue_.clear();
    tokens_ = burst_;
    started_ = false;
}

bool FloodPacer::Push(IrcMessage line) {
    if (queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(line));
    return true;
}

void FloodPacer::PushUrgent(IrcMessage line) { urgent_.push_back(std::move(line)); }

void FloodPacer::Refill(int64_t nowMs) {
    if (nowMs < lastNow_) nowMs = lastNow_;  // never backwards
    lastNow_ = nowMs;
    if (tokens_ >= burst_) return;
    if (intervalMs_ == 0) {
        tokens_ = burst_;
        return;
    }
    if (nowMs < refillAt_) return;
    // The token due at refillAt_ counts as the first. With burst 5, interval 1000, 2 tokens and
    // refillAt_ 4000, a call at 5500 gains 2, giving 4 tokens and refillAt_ 6000; the odd 500 ms
    // are not lost.
    const int64_t gained = 1 + (nowMs - refillAt_) / intervalMs_;
    if (gained >= burst_ - tokens_) {
        tokens_ = burst_;
    } else {
        tokens_ += static_cast<int>(gained);
        refillAt_ += gained * intervalMs_;
    }
}

void FloodPacer::Spend(int64_t nowMs) {
    started_ = true;
    // An urgent line can find the bucket empty; it still goes out and leaves no debt.
    if (tokens_ <= 0) return;
    // Only the first token taken from a full bucket starts the timer; restarting it on later ones
    // would keep putting the refill off.
    if (tokens_ == burst_) refillAt_ = nowMs + intervalMs_;  // the bucket starts filling again
    --tokens_;
}

std::vector<IrcMessage> FloodPacer::TakeDue(int64_t nowMs) {
    std::vector<IrcMessage> out;
    Refill(nowMs);
    // Refill may have held the time at an earlier, higher value; Spend has to count from the same
    // one.
    nowMs = lastNow_;
    while (!urgent_.empty()) {
        Spend(nowMs);
        out.push_back(std::move(urgent_.front()));
        urgent_.pop_front();
    }
    while (!queue_.empty() && (burst_ == 0 || tokens_ > 0)) {
        if (burst_ > 0) Spend(nowMs);
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return out;
}

std::optional<int64_t> FloodPacer::NextDueMs() const {
    if (!urgent_.empty()) return lastNow_;
    if (queue_.empty()) return std::nullopt;
    if (burst_ == 0 || tokens_ > 0) return lastNow_;
    return refillAt_;
}

bool CtcpReplyLimiter::AllowChannel(int64_t nowMs) {
    if (lastChannel_ && nowMs >= *lastChannel_ && nowMs - *lastChannel_ < kChannelIntervalMs) return false;
    lastChannel_ = nowMs;
    return true;
}

int64_t FloodPacer::DrainTimeMs() const {
    if (burst_ == 0) return 0;
    // Tokens in hand cost no wait: 8 queued lines with 3 tokens at 1000 ms give 5000.
    const int64_t beyond = static_cast<int64_t>(queue_.size()) - tokens_;
    return beyond > 0 ? beyond * intervalMs_ : 0;
}

bool CtcpReplyLimiter::Allow(int node, int64_t nowMs) {
    // Within an interval of the gateway's last reply (the clock going back
    // never holds replies up for good).
    auto recent = [nowMs](int64_t then) { return nowMs >= then && nowMs - then < kIntervalMs; };
    if (lastAny_ && recent(*lastAny_)) return false;
    const auto it = last_.find(node);
    if (it != last_.end() && recent(it->second)) return false;
    // Times are stored only on a yes, so refused requests do not lengthen the wait.
    last_[node] = nowMs;
    lastAny_ = nowMs;
    return true;
}

}  // namespace kx
