#include "util/line_queue.h"

#include <algorithm>

namespace kx {

void LineQueue::Push(std::optional<std::string_view> text, uint32_t received, bool complete) {
    Entry e{0, std::min(received, kMaxReceived)};
    if (!complete) e.flags |= kIncomplete;
    if (text) {
        e.flags |= kHasText;
        e.length = static_cast<uint32_t>(std::min<size_t>(text->size(), UINT32_MAX));
    }
    if (e.length > 0) {
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < e.length) {
            // A quiet node's queue stays small; a busy one's blocks grow to
            // kBlockBytes. A longer line has a block of its own.
            const size_t last = blocks_.empty() ? 0 : blocks_.back().capacity();
            const size_t want = std::max<size_t>(e.length, std::clamp<size_t>(2 * last, 1024, kBlockBytes));
            std::string block;
            block.reserve(want);
            blockBytes_ += block.capacity();
            blocks_.push_back(std::move(block));
        }
        blocks_.back().append(text->data(), e.length);
    }
    entries_.push_back(e);
}

LineQueue::Line LineQueue::Decode(const Entry& e, size_t& block, size_t& offset) const {
    Line line;
    line.received = e.flags & kMaxReceived;
    line.complete = (e.flags & kIncomplete) == 0;
    if ((e.flags & kHasText) == 0) return line;
    if (e.length == 0) {
        line.text = std::string_view();
        return line;
    }
    // The lines of a block fill it exactly: one that does not fit after the
    // offset starts the next block.
    if (offset + e.length > blocks_[block].size()) {
        ++block;
        offset = 0;
    }
    line.text = std::string_view(blocks_[block]).substr(offset, e.length);
    offset += e.length;
    return line;
}

LineQueue::Line LineQueue::Front() const {
    size_t block = 0, offset = front_;
    return Decode(entries_.front(), block, offset);
}

void LineQueue::Pop(size_t n) {
    for (; n > 0 && !entries_.empty(); --n) {
        size_t block = 0, offset = front_;
        Decode(entries_.front(), block, offset);
        if (block > 0) {
            blockBytes_ -= blocks_.front().capacity();
            blocks_.pop_front();
        }
        front_ = offset;
        entries_.pop_front();
    }
    if (entries_.empty()) {
        Clear();
        return;
    }
    // A block whose lines are all taken is freed at once.
    if (blocks_.size() > 1 && front_ >= blocks_.front().size()) {
        blockBytes_ -= blocks_.front().capacity();
        blocks_.pop_front();
        front_ = 0;
    }
}

void LineQueue::Clear() {
    std::deque<Entry>().swap(entries_);
    std::deque<std::string>().swap(blocks_);
    front_ = 0;
    blockBytes_ = 0;
}

size_t LineQueue::MemoryCost() const {
    constexpr size_t kHeapHeader = 16;
    return blockBytes_ + blocks_.size() * (sizeof(std::string) + 1 + kHeapHeader) + entries_.size() * sizeof(Entry);
}

}  // namespace kx
