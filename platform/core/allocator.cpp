/*
 * Serves buffers from lists keyed by exact byte size and turns to the system when the matching
 * list is empty. A block's size travels in its prefix from rawAlloc to FreeBuffer, so the caller
 * need not give it back. The lists and the outstanding count change only under mutex_.
 */
#include "platform/core/allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace velmaro {
namespace {

// Each block carries its size in a 16-byte prefix, so FreeBuffer knows which
// cached list it belongs to and the data stays 16-byte aligned.
constexpr std::size_t kPrefix = 16;

std::size_t& sizeOf(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kPrefix);
}

void* rawAlloc(std::size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 20 bytes ask for (16 + 20
    // + 15) / 16 * 16 = 48.
    void* raw = std::aligned_alloc(kPrefix, ((kPrefix + bytes + kPrefix - 1) / kPrefix) * kPrefix);
    if (!raw) throw std::bad_alloc();
    void* block = static_cast<char*>(raw) + kPrefix;
    sizeOf(block) = bytes;
    return block;
}

void rawFree(void* block) noexcept { std::free(static_cast<char*>(block) - kPrefix); }

}  // namespace

TMMAllocator::~TMMAllocator() { FreeUnused(); }

void* TMMAllocator::AllocBuffer(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* block = nullptr;
    {
        std::lock_guard lk(mutex_);
        auto it = cached_.find(bytes);
        if (it != cached_.end() && !it->second.empty()) {
            block = it->second.back();
            it->second.pop_back();
        }
    }
    if (!block) block = rawAlloc(bytes);
    std::memset(block, 0, bytes);
    // Counted only once rawAlloc has succeeded, so a bad_alloc leaves the count as it was.
    std::lock_guard lk(mutex_);
    ++outstanding_;
    return block;
}

void TMMAllocator::FreeBuffer(void* block) noexcept {
    if (!block) return;
    std::lock_guard lk(mutex_);
    try {
        cached_[sizeOf(block)].push_back(block);
    } catch (...) {
        rawFree(block);  // no room to cache it: give it back to the system
    }
    if (outstanding_ > 0) --outstanding_;
}

void TMMAllocator::FreeUnused() noexcept {
    std::map<std::size_t, std::vector<void*>> drop;
    {
        std::lock_guard lk(mutex_);
        // Swapping the map out keeps the lock short: the system frees the blocks without holding
        // up other threads.
        drop.swap(cached_);
    }
    for (auto& [size, blocks] : drop)
        for (void* b : blocks) rawFree(b);
}

std::size_t TMMAllocator::CachedCount() const {
    std::lock_guard lk(mutex_);
    std::size_t n = 0;
    for (const auto& [size, blocks] : cached_) n += blocks.size();
    return n;
}

std::size_t TMMAllocator::OutstandingCount() const {
    std::lock_guard lk(mutex_);
    return outstanding_;
}

}  // namespace velmaro
