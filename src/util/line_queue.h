// A queue of lines of text, stored compactly: the text of many lines shares
// a block of memory, and each line costs eight bytes of bookkeeping besides
// its text. A flood of tiny lines therefore costs little more than its
// characters, where one string per line would cost some fifty bytes each.
//
// A line is its text (or none: a line that shows nothing), how many received
// characters it stands for, and whether it is complete. The text of a line
// never spans two blocks; a block is freed as soon as its last line is
// taken, and all memory is freed when the queue runs empty.
//
// A long queue is packed: a full block with two blocks ahead of it is
// compressed (zlib, fastest level), and unpacked again when its lines are
// next to be read. A backlog of chat text then takes a fraction of its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class LineQueue {
public:
    struct Line {
        std::optional<std::string_view> text;  // valid until the line is taken
        uint32_t received = 0;
        bool complete = true;
    };

    // Most received characters one line can stand for.
    static constexpr uint32_t kMaxReceived = (1u << 30) - 1;
    // Size of a block the text of many lines shares.
    static constexpr size_t kBlockBytes = 16384;

    void Push(std::optional<std::string_view> text, uint32_t received, bool complete);

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }

    // Calls f(const Line&) for the lines from the front on, while f returns
    // true (unpacking the blocks it reaches). Nothing may be pushed or taken
    // meanwhile.
    template <class F>
    void Visit(F&& f) {
        size_t block = 0, offset = front_;
        for (const Entry& e : entries_) {
            const Line line = Decode(e, block, offset);
            if (!f(line)) return;
        }
    }

    Line Front();
    // Takes the first n lines (all there are when fewer).
    void Pop(size_t n = 1);
    // Takes every line and frees all memory.
    void Clear();

    // The memory the queue holds: its blocks, with the allocator's header,
    // and the bookkeeping of its lines.
    size_t MemoryCost() const;

private:
    struct Entry {
        uint32_t length;  // bytes of text
        uint32_t flags;   // kHasText, kIncomplete, and the received characters
    };
    static constexpr uint32_t kHasText = 1u << 31;
    static constexpr uint32_t kIncomplete = 1u << 30;

    struct Block {
        std::string bytes;  // the lines' text, or packed: compressed
        uint32_t used = 0;  // bytes of the lines' text
        bool packed = false;
    };

    // Moves block and offset past entry e's text; true when it has text of
    // its own (then in blocks_[block] before offset).
    bool Skip(const Entry& e, size_t& block, size_t& offset) const;
    // The line of entry e, as Skip moves past it; its block unpacked.
    Line Decode(const Entry& e, size_t& block, size_t& offset);
    void Pack(Block& b);
    void Unpack(Block& b);

    std::deque<Entry> entries_;
    std::deque<Block> blocks_;        // only the last one grows, and never beyond its first reserve
    size_t front_ = 0;                // offset of the first line's text in blocks_.front()
    size_t blockBytes_ = 0;           // capacity of all blocks
};

}  // namespace kx
