/*
 * Checks a queue of received lines by comparing what comes out with standard containers that hold
 * the same data. A random mix of pushes and pops covers order and block borders, with ExpectSame
 * walking the whole queue without taking anything. The other tests watch MemoryCost while lines
 * are queued and taken, first for tiny lines, then for a large backlog of repetitive or random
 * text. The generators have fixed seeds, so a failing run can be repeated with the same lines.
 */
#include "util/line_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace kx {
namespace {

// A line without text and a line with empty text are different states, and the queue must keep
// them apart.
struct Ref {
    std::optional<std::string> text;
    uint32_t received;
    bool complete;
};

// The ASSERT leaves only this function, not the test that called it. It comes first so that a
// wrong size is reported before ref is indexed.
void ExpectSame(LineQueue& q, const std::deque<Ref>& ref) {
    ASSERT_EQ(q.size(), ref.size());
    size_t i = 0;
    q.Visit([&](const LineQueue::Line& l) {
        EXPECT_EQ(l.text.has_value(), ref[i].text.has_value()) << i;
        if (l.text && ref[i].text) {
            EXPECT_EQ(*l.text, *ref[i].text) << i;
        }
        EXPECT_EQ(l.received, ref[i].received) << i;
        EXPECT_EQ(l.complete, ref[i].complete) << i;
        ++i;
        return true;
    });
    EXPECT_EQ(i, ref.size());
}

// Lines of every length (none, empty, tiny, about a block, several blocks)
// pushed and taken in random order come out as they went in.
TEST(LineQueue, KeepsEveryLineInOrder) {
    std::mt19937 rng(7);
    LineQueue q;
    std::deque<Ref> ref;
    // The lengths sit on both sides of 1024 and of kBlockBytes, where an off-by-one error at a
    // border would show.
    const size_t lengths[] = {0, 1, 2, 60, 500, 1023, 1024, 1025, 4096, LineQueue::kBlockBytes - 1,
                              LineQueue::kBlockBytes, LineQueue::kBlockBytes + 3, 3 * LineQueue::kBlockBytes};
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        // Pushes add 0.6 lines a step and pops ask for about 0.8, so the queue keeps running back
        // to empty instead of only growing.
        if (op < 6) {
            Ref r;
            if (rng() % 8 != 0) {
                const size_t len = rng() % 3 == 0 ? lengths[rng() % std::size(lengths)] : rng() % 80;
                r.text = std::string(len, static_cast<char>('a' + step % 26));
                // The capital marks where a line starts, so text shifted by a byte or joined to
                // its neighbour does not compare equal.
                if (!r.text->empty()) r.text->front() = static_cast<char>('A' + step % 26);
            }
            r.received = static_cast<uint32_t>(rng() % 5000);
            r.complete = rng() % 4 != 0;
            q.Push(r.text ? std::optional<std::string_view>(*r.text) : std::nullopt, r.received, r.complete);
            ref.push_back(std::move(r));
        } else if (!ref.empty()) {
            const LineQueue::Line f = q.Front();
            ASSERT_EQ(f.text.has_value(), ref.front().text.has_value());
            if (f.text) {
                ASSERT_EQ(*f.text, *ref.front().text);
            }
            const size_t n = 1 + rng() % 3;
            // The count may exceed the lines left; the queue must then simply become empty, as the
            // loop on ref does.
            q.Pop(n);
            for (size_t i = 0; i < n && !ref.empty(); ++i) ref.pop_front();
        }
        if (step % 997 == 0) ExpectSame(q, ref);
    }
    ExpectSame(q, ref);
}

// What tiny lines cost: a few bytes each, and nothing once they are taken.
TEST(LineQueue, TinyLinesCostLittleAndTheMemoryGoesBack) {
    LineQueue q;
    const size_t lines = 100000;
    for (size_t i = 0; i < lines; ++i) q.Push(std::string_view("x"), 2, true);
    EXPECT_LT(q.MemoryCost(), lines * 12);
    const size_t full = q.MemoryCost();
    q.Pop(lines / 2);
    // Half of the lines are gone, and the limit of 60 percent leaves room for a block that is only
    // partly taken.
    EXPECT_LT(q.MemoryCost(), full * 6 / 10);  // taken blocks are freed at once
    // Twice as many lines are asked for as remain.
    q.Pop(lines);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.MemoryCost(), 0u);
}

// A backlog of chat text is packed and comes back unchanged; text that does
// not pack (random bytes) is kept as it is.
TEST(LineQueue, ABacklogIsPacked) {
    std::mt19937 rng(3);
    const char* words[] = {"hello", "there", "\x03" "4red", "how", "are", "you", "doing", "today", "\x02" "bold"};
    for (const bool random : {false, true}) {
        LineQueue q;
        std::vector<std::string> lines;
        size_t bytes = 0;
        while (bytes < (1u << 20)) {
            std::string line = "<nick" + std::to_string(rng() % 20) + ">";
            for (int w = 0; w < 12; ++w) {
                line += ' ';
                if (random) {
                    for (int c = 0; c < 6; ++c) line += static_cast<char>(rng());
                } else {
                    line += words[rng() % std::size(words)];
                }
            }
            bytes += line.size();
            q.Push(std::string_view(line), static_cast<uint32_t>(line.size()), true);
            lines.push_back(std::move(line));
        }
        if (random) {
            // Text that can't be packed costs its full size plus the bookkeeping, hence more than
            // the bytes pushed.
            EXPECT_GT(q.MemoryCost(), bytes);
        } else {
            EXPECT_LT(q.MemoryCost(), bytes / 2);
        }
        // Reading every line back after the measurement shows that packing lost nothing, and the
        // final zero that no block outlives its lines.
        for (const std::string& want : lines) {
            ASSERT_EQ(q.Front().text, want);
            q.Pop();
        }
        EXPECT_EQ(q.MemoryCost(), 0u);
    }
}

}  // namespace
}  // namespace kx
