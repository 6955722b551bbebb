// Flood control for the messages sent to a server, and the limit on CTCP
// replies. Pure classes: the caller gives the time in milliseconds (any
// monotonic clock, e.g. Clock::NowMs) and sends what they hand back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "irc/message.h"

namespace kx {

// A token bucket per connection: `burst` lines go out at once, then one line
// per `intervalMs`; a token comes back every `intervalMs` up to `burst`.
// Burst 0 turns pacing off (every line is due at once, nothing is queued).
// Urgent lines (PONG) go out before the queue and are never delayed; they
// use a token when there is one, so the server's count stays in step.
// The queue holds at most `capacity` lines.
class FloodPacer {
public:
    static constexpr int kDefaultBurst = 5;
    static constexpr int kDefaultIntervalMs = 1000;
    static constexpr size_t kDefaultCapacity = 64;
    // How long a close may wait for the queue (with a QUIT last) to empty,
    // beyond the queue's own time (DrainTimeMs).
    static constexpr int kCloseWaitMs = 2000;

    explicit FloodPacer(int burst = kDefaultBurst, int intervalMs = kDefaultIntervalMs,
                        size_t capacity = kDefaultCapacity);

    // New settings; a full bucket for the new burst when nothing has been
    // sent yet, otherwise the tokens are kept (at most the new burst).
    void Configure(int burst, int intervalMs);
    int burst() const { return burst_; }
    int intervalMs() const { return intervalMs_; }

    // Queues a line; false (and nothing queued) when the queue is full.
    bool Push(IrcMessage line);
    // Queues a line behind every queued line even when the queue is full
    // (the last line of a connection: QUIT).
    void PushLast(IrcMessage line) { queue_.push_back(std::move(line)); }
    // Queues a line ahead of every queued line; it is due at once.
    void PushUrgent(IrcMessage line);
    // The lines to send now, in order (urgent first). Call it after every
    // Push and when NextDueMs() has come.
    std::vector<IrcMessage> TakeDue(int64_t nowMs);
    // When TakeDue will next give a line (it may be in the past: at once);
    // nothing when no line waits.
    std::optional<int64_t> NextDueMs() const;

    // The longest the queued lines can take to be given out, counted from
    // the last TakeDue.
    int64_t DrainTimeMs() const;

    // No line waits: everything handed over has been given out.
    bool Drained() const { return urgent_.empty() && queue_.empty(); }
    size_t Waiting() const { return urgent_.size() + queue_.size(); }
    size_t capacity() const { return capacity_; }
    // Forgets every waiting line and starts with a full bucket (a new
    // connection).
    void Reset();

private:
    void Refill(int64_t nowMs);
    void Spend(int64_t nowMs);

    int burst_;
    int intervalMs_;
    size_t capacity_;
    int tokens_;
    int64_t refillAt_ = 0;  // when the next token comes back (tokens_ < burst_)
    int64_t lastNow_ = 0;
    bool started_ = false;  // a line has been given out since the last reset
    std::deque<IrcMessage> urgent_;
    std::deque<IrcMessage> queue_;
};

// One CTCP reply every 2 seconds for the whole gateway, whichever node's
// connection received the request; requests in between get none. A request
// sent to many callers at once (one line to 25 nicknames, each on a node of
// its own) is answered once, not once per caller.
class CtcpReplyLimiter {
public:
    static constexpr int64_t kIntervalMs = 2000;
    // Whether a reply may go out now; a yes counts as the reply sent.
    bool Allow(int node, int64_t nowMs);
    // The node's session ended: nothing of it is kept (the gateway's limit
    // stays).
    void Reset(int node) { last_.erase(node); }
    // Replies to requests sent to a channel: one for the whole gateway every
    // kChannelIntervalMs, whichever node's connection received it.
    static constexpr int64_t kChannelIntervalMs = 10000;
    bool AllowChannel(int64_t nowMs);

private:
    std::map<int, int64_t> last_;
    std::optional<int64_t> lastAny_;
    std::optional<int64_t> lastChannel_;
};

}  // namespace kx
