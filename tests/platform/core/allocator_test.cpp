/*
 * Checks that the block pool hands a freed block out again only for its own size, cleared to zero,
 * and counts cached and outstanding blocks. Blocks move from outstanding to cached when freed, and
 * leave the cache through reuse or FreeUnused.
 */
#include "platform/core/allocator.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmaro;

namespace {
bool allZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}
}  // namespace

TEST(Allocator, ABlockGivenBackIsReusedZeroFilledForTheSameSize) {
    TMMAllocator pool;
    void* a = pool.AllocBuffer(2080);
    ASSERT_TRUE(allZero(a, 2080));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // Dirties the block so that the zeros seen after reuse must come from the pool.
    std::memset(a, 0xAB, 2080);
    pool.FreeBuffer(a);
    EXPECT_EQ(pool.CachedCount(), 1u);
    void* b = pool.AllocBuffer(2080);
    EXPECT_EQ(b, a);
    EXPECT_TRUE(allZero(b, 2080));
    EXPECT_EQ(pool.OutstandingCount(), 1u);
    pool.FreeBuffer(b);
}

TEST(Allocator, AnotherSizeGetsAFreshBlockAndFreeUnusedEmptiesTheCache) {
    TMMAllocator pool;
    void* a = pool.AllocBuffer(1024);
    pool.FreeBuffer(a);
    void* b = pool.AllocBuffer(4096);
    EXPECT_NE(b, a);
    EXPECT_EQ(pool.CachedCount(), 1u) << "the 1024-byte block waits for its size";
    pool.FreeBuffer(b);
    EXPECT_EQ(pool.CachedCount(), 2u);
    pool.FreeUnused();
    EXPECT_EQ(pool.CachedCount(), 0u);
    EXPECT_EQ(pool.OutstandingCount(), 0u);
    pool.FreeBuffer(nullptr);
    // A size of 0 still gives a real block, which is freed like another.
    void* z = pool.AllocBuffer(0);
    EXPECT_NE(z, nullptr);
    pool.FreeBuffer(z);
}
