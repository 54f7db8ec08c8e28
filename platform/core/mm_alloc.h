#pragma once
// Zero-filled memory blocks. GlobalAllocMem throws std::bad_alloc when memory
// runs out; GlobalFreeMem accepts nullptr.
#include <cstddef>
#include <memory>

namespace velmaro {

void* GlobalAllocMem(std::size_t bytes);
void GlobalFreeMem(void* block) noexcept;

struct GlobalFreeDeleter {
    void operator()(void* p) const noexcept { GlobalFreeMem(p); }
};

template <class T>
using GlobalPtr = std::unique_ptr<T, GlobalFreeDeleter>;

}  // namespace velmaro
