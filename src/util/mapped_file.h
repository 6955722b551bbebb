// The start of a file mapped into memory (shared: what is written is the
// file's, at once, for every process that reads it), read and written by
// copies that a file cut short under them cannot crash: a copy that touches
// a page past the file's end (the kernel's bus error) fails instead.
//
// What a mapping does not see: bytes written past the end of a file cut
// short within the mapped page are not the file's. A user of the mapping
// looks at the file's size (fstat) whenever it may have changed.
#pragma once

#include <cstddef>

namespace kx {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { Unmap(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    // Maps the first `size` bytes of the file open on `fd` (read and
    // write); false when it cannot be mapped, and nothing is.
    bool Map(int fd, size_t size);
    void Unmap();
    bool ok() const { return base_ != nullptr; }
    size_t size() const { return size_; }

    // Copies `n` bytes from or to offset `at`; false when they are not all
    // inside the mapping or the file no longer holds them.
    bool Read(size_t at, void* out, size_t n) const;
    bool Write(size_t at, const void* in, size_t n);

private:
    char* base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kx
