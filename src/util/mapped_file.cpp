#include "util/mapped_file.h"

#include <sys/mman.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <utility>

namespace kx {

namespace {

// The copy under way on this thread, whose bus error ends it; nullptr when
// none is.
thread_local sigjmp_buf* tCopy = nullptr;
struct sigaction gEarlierBusHandler{};

void OnBusError(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* copy = tCopy) {
        tCopy = nullptr;
        siglongjmp(*copy, 1);
    }
    // Not a copy's: the handler there was before, for the same fault again.
    ::sigaction(SIGBUS, &gEarlierBusHandler, nullptr);
    (void)sig;
    (void)info;
    (void)context;
}

void HandleBusErrors() {
    static const bool installed = [] {
        struct sigaction sa{};
        sa.sa_sigaction = OnBusError;
        // SA_NODEFER: the handler leaves by a jump, which restores no mask;
        // the signal must not stay blocked after it.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(SIGBUS, &sa, &gEarlierBusHandler) == 0;
    }();
    (void)installed;
}

// memcpy that a bus error ends with false.
__attribute__((noinline)) bool GuardedCopy(void* to, const void* from, size_t n) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) return false;
    tCopy = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tCopy = nullptr;
    return true;
}

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Unmap();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool MappedFile::Map(int fd, size_t size) {
    Unmap();
    if (fd < 0 || size == 0) return false;
    HandleBusErrors();
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<char*>(p);
    size_ = size;
    return true;
}

void MappedFile::Unmap() {
    if (base_) ::munmap(base_, size_);
    base_ = nullptr;
    size_ = 0;
}

bool MappedFile::Read(size_t at, void* out, size_t n) const {
    if (!base_ || at > size_ || n > size_ - at) return false;
    return GuardedCopy(out, base_ + at, n);
}

bool MappedFile::Write(size_t at, const void* in, size_t n) {
    if (!base_ || at > size_ || n > size_ - at) return false;
    return GuardedCopy(base_ + at, in, n);
}

}  // namespace kx
