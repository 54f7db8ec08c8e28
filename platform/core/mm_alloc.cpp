/*
 * Hands out zeroed blocks from calloc, to be released through GlobalFreeMem.
 */
#include "platform/core/mm_alloc.h"

#include <cstdlib>
#include <new>

namespace velmaro {

void* GlobalAllocMem(std::size_t bytes) {
    // calloc may return null for zero bytes, which would look like exhausted memory.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void GlobalFreeMem(void* block) noexcept { std::free(block); }

}  // namespace velmaro
