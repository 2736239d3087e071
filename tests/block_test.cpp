/*
 * Tests the block allocator through its public calls: large blocks aligned to 2 MiB and handed
 * back after FreeBlock for an equal or smaller request, zeroed blocks that read zero even when
 * reused, live blocks that keep their own contents, refusal of overflowing sizes and of sizes
 * beyond BlockLimit, and planes whose rows lie in one block. A last test runs a series program as
 * a separate process and compares its peak memory for one slice and for twelve. Tests that depend
 * on reuse are skipped when built under the address sanitizer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_allocator.h"
#include "files.h"
#include "imagelib.h"
#include "peak_memory.h"
#include "run.h"
#include "sanitizer_notes.h"

namespace {

#ifdef UNDER_ADDRESS_SANITIZER
// Under the sanitizers blocks are plain allocations, so alignment, reuse and peak checks cannot
// hold.
constexpr bool kPlainBlocks = true;
#else
constexpr bool kPlainBlocks = false;
#endif

constexpr size_t kMiB = size_t{1} << 20;

TEST(Block, LargeBlocksAreHugePageAlignedAndReused)
{
    if (kPlainBlocks)
        GTEST_SKIP() << "plain allocation under the sanitizers";
    auto *a = static_cast<uint8_t *>(AllocBlock(3 * kMiB + 5, 1));
    ASSERT_NE(a, nullptr);
    // 3 MiB + 5 bytes is a large block, so its address must be a multiple of 2 MiB.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % (2 * kMiB), 0u);
    std::memset(a, 0xab, 3 * kMiB + 5);
    FreeBlock(a);
    // The same size, then a smaller one, get the kept block back.
    auto *b = static_cast<uint8_t *>(AllocBlock(3 * kMiB, 1));
    EXPECT_EQ(b, a);
    FreeBlock(b);
    auto *c = static_cast<uint8_t *>(AllocBlock(2 * kMiB, 1));
    EXPECT_EQ(c, a);
    FreeBlock(c);
    // Blocks below 2 MiB but beyond the plain ones are kept as well: a
    // series of small slices does not fault in fresh pages for each.
    auto *d = static_cast<uint8_t *>(AllocBlock(512 * 1024, 1));
    ASSERT_NE(d, nullptr);
    std::memset(d, 1, 512 * 1024);
    FreeBlock(d);
    auto *e = static_cast<uint8_t *>(AllocBlock(512 * 1024 - 100, 1));
    EXPECT_EQ(e, d);
    FreeBlock(e);
}

TEST(Block, ZeroedBlocksAreZeroWhenReused)
{
    // 100 bytes and 4 MiB + 3 cover a small and a large block; each is filled with 0xff and freed
    // first, so the zeroed request may get that dirty block back and must still read zero.
    for (size_t bytes : {size_t{100}, 4 * kMiB + 3}) {
        auto *a = static_cast<uint8_t *>(AllocBlock(bytes, 1));
        ASSERT_NE(a, nullptr);
        std::memset(a, 0xff, bytes);
        FreeBlock(a);
        auto *z = static_cast<uint8_t *>(AllocZeroedBlock(bytes, 1));
        ASSERT_NE(z, nullptr);
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_EQ(z[i], 0) << "byte " << i << " of " << bytes;
        FreeBlock(z);
    }
}

TEST(Block, SeveralLiveBlocksStayApart)
{
    std::vector<uint8_t *> blocks;
    for (int i = 0; i < 6; ++i) {
        // Sizes 2 MiB + i give each block a distinct fill value; checking its first and last bytes
        // shows no two blocks overlap.
        auto *b = static_cast<uint8_t *>(AllocBlock(2 * kMiB + static_cast<size_t>(i), 1));
        ASSERT_NE(b, nullptr);
        std::memset(b, i + 1, 2 * kMiB + static_cast<size_t>(i));
        blocks.push_back(b);
    }
    for (int i = 0; i < 6; ++i) {
        const size_t last = 2 * kMiB + static_cast<size_t>(i) - 1;
        EXPECT_EQ(blocks[i][0], i + 1);
        EXPECT_EQ(blocks[i][last], i + 1);
    }
    for (auto *b : blocks)
        FreeBlock(b);
}

TEST(Block, RefusesOverflowAndSizesBeyondTheLimit)
{
    // Both requests overflow size_t when count is multiplied by element size, so each must return
    // null.
    EXPECT_EQ(AllocBlock(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(AllocZeroedBlock(size_t{1} << 62, 8), nullptr);
    const size_t saved = BlockLimit();
    // With the limit at 1 MiB, one byte more is refused and exactly 1 MiB is allowed; the old
    // limit is restored so later tests see it unchanged.
    SetBlockLimit(kMiB);
    EXPECT_EQ(AllocBlock(kMiB + 1, 1), nullptr);
    void *ok = AllocBlock(kMiB, 1);
    EXPECT_NE(ok, nullptr);
    FreeBlock(ok);
    SetBlockLimit(saved);
    FreeBlock(nullptr);
}

TEST(Block, PlaneRowsPointIntoOneBlock)
{
    double **plane = AllocPlane<double>(1000, 700, true);
    ASSERT_NE(plane, nullptr);
    for (size_t r = 0; r < 700; ++r) {
        // Row r starts r * 1000 doubles after row 0, so all 700 rows share one block; the true
        // argument gives zeroed memory, checked at the last column of each row.
        ASSERT_EQ(plane[r], plane[0] + r * 1000);
        ASSERT_EQ(plane[r][999], 0.0);
    }
    FreePlane(plane, 700);
    EXPECT_EQ(AllocPlane<double>(SIZE_MAX / 4, 8), nullptr);
    // A plane of zero rows must allocate and free without fault.
    FreePlane(AllocPlane<float>(5, 0), 0);
}

// A series program holds one slice at a time: its peak grows by one slice's
// rows, not by the series.
TEST(Block, SeriesProgramHoldsOneSliceAtATime)
{
    if (kPlainBlocks)
        GTEST_SKIP() << "the sanitizers' quarantine keeps freed memory";
    TempDir in, out;
    const int side = 1024; // 8 MiB of double rows per slice
    std::vector<Pixel> block(static_cast<size_t>(side) * side, 0.5);
    std::vector<Pixel *> rows;
    for (int y = 0; y < side; ++y)
        rows.push_back(block.data() + static_cast<size_t>(y) * side);
    const int slices = 12;
    for (int k = 0; k < slices; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "s%d.tif", 10 + k);
        StoreImageFile_Float((in / name).c_str(), side, side, rows.data(), nullptr);
    }
    const size_t slice = static_cast<size_t>(side) * side * sizeof(double);
    // One run reads s10.tif alone, the other the whole directory; the second peak must stay within
    // half a slice (4 MiB) of the first.
    const size_t one = PeakMemoryOfRun("kestrum", {in.path(), "- s10.tif", out.path()}, "", in.path());
    const size_t all = PeakMemoryOfRun("kestrum", {in.path(), "-", out.path()}, "", in.path());
    EXPECT_LT(all, one + slice / 2) << "peak " << all << " bytes for " << slices << " slices against " << one
                                    << " for one";
    EXPECT_GT(one, slice);
}

} // namespace
