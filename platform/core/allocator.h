#pragma once
// The buffer pool: zero-filled blocks that are kept when given back and handed
// out again for a request of the same size, so a device that starts and stops
// reuses its buffers until its buffer size changes. Blocks of a size no longer
// wanted stay cached until FreeUnused or the pool's destruction.
//
// Lock rules: one mutex guards the cached lists and the counts; zero-filling
// runs outside it. Allocation belongs at open or start, never on the audio path.
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace velmaro {

class TMMAllocator {
public:
    TMMAllocator() = default;
    TMMAllocator(const TMMAllocator&) = delete;
    TMMAllocator& operator=(const TMMAllocator&) = delete;
    // Frees the cached blocks. Every block handed out must be back by then.
    ~TMMAllocator();

    // Any thread. A zero-filled block of bytes (a cached block of exactly that
    // size when there is one, zeroed again). 16-byte aligned. Throws
    // std::bad_alloc when memory runs out; bytes 0 gives a 1-byte block.
    void* AllocBuffer(std::size_t bytes);
    // Any thread. Gives a block back to the cache; nullptr is ignored.
    void FreeBuffer(void* block) noexcept;
    // Any thread. Frees every cached block (call it when the buffer size changes).
    void FreeUnused() noexcept;

    std::size_t CachedCount() const;
    std::size_t OutstandingCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::size_t, std::vector<void*>> cached_;
    std::size_t outstanding_ = 0;
};

}  // namespace velmaro
