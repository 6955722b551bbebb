#include "util/line_queue.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

namespace kx {

void LineQueue::Push(std::optional<std::string_view> text, uint32_t received, bool complete) {
    Entry e{0, std::min(received, kMaxReceived)};
    if (!complete) e.flags |= kIncomplete;
    if (text) {
        e.flags |= kHasText;
        e.length = static_cast<uint32_t>(std::min<size_t>(text->size(), UINT32_MAX));
    }
    if (e.length > 0) {
        if (blocks_.empty() || blocks_.back().bytes.capacity() - blocks_.back().used < e.length) {
            // A full block with two ahead of it waits a while: it is packed.
            if (blocks_.size() >= 3) Pack(blocks_.back());
            // A quiet node's queue stays small; a busy one's blocks grow to
            // kBlockBytes. A longer line has a block of its own.
            const size_t last = blocks_.empty() ? 0 : blocks_.back().used;
            const size_t want = std::max<size_t>(e.length, std::clamp<size_t>(2 * last, 1024, kBlockBytes));
            Block block;
            block.bytes.reserve(want);
            blockBytes_ += block.bytes.capacity();
            blocks_.push_back(std::move(block));
        }
        Block& b = blocks_.back();
        b.bytes.append(text->data(), e.length);
        b.used += e.length;
    }
    entries_.push_back(e);
}

bool LineQueue::Skip(const Entry& e, size_t& block, size_t& offset) const {
    if ((e.flags & kHasText) == 0 || e.length == 0) return false;
    // The lines of a block fill it exactly: one that does not fit after the
    // offset starts the next block.
    if (offset + e.length > blocks_[block].used) {
        ++block;
        offset = 0;
    }
    offset += e.length;
    return true;
}

LineQueue::Line LineQueue::Decode(const Entry& e, size_t& block, size_t& offset) {
    Line line;
    line.received = e.flags & kMaxReceived;
    line.complete = (e.flags & kIncomplete) == 0;
    if (Skip(e, block, offset)) {
        Block& b = blocks_[block];
        if (b.packed) Unpack(b);
        line.text = std::string_view(b.bytes).substr(offset - e.length, e.length);
    } else if (e.flags & kHasText) {
        line.text = std::string_view();
    }
    return line;
}

LineQueue::Line LineQueue::Front() {
    size_t block = 0, offset = front_;
    return Decode(entries_.front(), block, offset);
}

void LineQueue::Pop(size_t n) {
    for (; n > 0 && !entries_.empty(); --n) {
        size_t block = 0, offset = front_;
        Skip(entries_.front(), block, offset);
        if (block > 0) {
            blockBytes_ -= blocks_.front().bytes.capacity();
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
    if (blocks_.size() > 1 && front_ >= blocks_.front().used) {
        blockBytes_ -= blocks_.front().bytes.capacity();
        blocks_.pop_front();
        front_ = 0;
    }
}

void LineQueue::Clear() {
    std::deque<Entry>().swap(entries_);
    std::deque<Block>().swap(blocks_);
    front_ = 0;
    blockBytes_ = 0;
}

size_t LineQueue::MemoryCost() const {
    constexpr size_t kHeapHeader = 16;
    return blockBytes_ + blocks_.size() * (sizeof(Block) + 1 + kHeapHeader) + entries_.size() * sizeof(Entry);
}

void LineQueue::Pack(Block& b) {
    if (b.packed || b.used < 1024) return;
    static thread_local std::vector<Bytef> scratch;
    uLongf packedSize = compressBound(b.used);
    scratch.resize(packedSize);
    if (compress2(scratch.data(), &packedSize, reinterpret_cast<const Bytef*>(b.bytes.data()), b.used,
                  Z_BEST_SPEED) != Z_OK ||
        packedSize > b.used - b.used / 8) {
        return;  // kept as it is: text that does not pack is not worth it
    }
    std::string packed(reinterpret_cast<const char*>(scratch.data()), packedSize);
    blockBytes_ = blockBytes_ - b.bytes.capacity() + packed.capacity();
    b.bytes.swap(packed);
    b.packed = true;
}

void LineQueue::Unpack(Block& b) {
    std::string text(b.used, '\0');
    uLongf size = b.used;
    const int rc = uncompress(reinterpret_cast<Bytef*>(text.data()), &size,
                              reinterpret_cast<const Bytef*>(b.bytes.data()), b.bytes.size());
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK || size != b.used) throw std::logic_error("a packed block of waiting text is damaged");
    blockBytes_ = blockBytes_ - b.bytes.capacity() + text.capacity();
    b.bytes.swap(text);
    b.packed = false;
}

}  // namespace kx
