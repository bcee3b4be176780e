/*
 * Checks movable memory blocks through their handles: allocate, lock to get a pointer, unlock,
 * resize, free. A resize keeps the handle, while a freed handle stays dead. The block count is
 * compared with a baseline taken first, not with zero.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/base/memory.h"

using namespace win;

TEST(GlobalMemory, ZeroFilledLockCountsAndStaleHandles) {
    std::size_t before = GlobalBlockCount();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 9445);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 9445u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < 9445; ++i)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(GlobalLock(h), p); // a second lock sees the same block
    EXPECT_EQ(GlobalLockCount(h), 2u);
    EXPECT_EQ(GlobalUnlock(h), TRUE);
    // FALSE means the lock count fell to zero (2, 1, 0), not that the call failed.
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GlobalReAlloc(h, 100, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalBlockCount(), before);

    // The slot is reused, but the old handle must not reach the new block.
    HGLOBAL h2 = GlobalAlloc(GHND, 16);
    EXPECT_NE(h2, h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    // A failed free hands the handle back; success gives null.
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalFree(h2), nullptr);
}

TEST(GlobalMemory, LockedBlockCannotMoveAndGrowthIsZeroed) {
    HGLOBAL h = GlobalAlloc(GHND, 4);
    void* p = GlobalLock(h);
    std::memset(p, 0xAB, 4);
    // Moving the block now would leave p dangling, so the resize is refused while the lock is
    // held.
    EXPECT_EQ(GlobalReAlloc(h, 64, GHND), nullptr);
    GlobalUnlock(h);
    ASSERT_EQ(GlobalReAlloc(h, 64, GHND), h);
    auto* q = static_cast<unsigned char*>(GlobalLock(h));
    // Byte 3 is the last old one; 4 and 63 bound the added range.
    EXPECT_EQ(q[3], 0xAB);
    EXPECT_EQ(q[4], 0);
    EXPECT_EQ(q[63], 0);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(GlobalMemory, HandleFromPointerFollowsReallocAndFree) {
    HGLOBAL h = GlobalAlloc(GHND, 8);
    void* p = GlobalLock(h);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_EQ(GlobalHandle(static_cast<char*>(p) + 1), nullptr);
    GlobalUnlock(h);
    ASSERT_EQ(GlobalReAlloc(h, 4096, GHND), h);
    void* q = GlobalLock(h);
    EXPECT_EQ(GlobalHandle(q), h);
    GlobalUnlock(h);
    GlobalFree(h);
    // q serves only as a lookup key here; its block is gone.
    EXPECT_EQ(GlobalHandle(q), nullptr);
}
