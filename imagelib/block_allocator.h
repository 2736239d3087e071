// The block allocator: large blocks of pixels, sums, counts, volumes and
// maps. Fresh memory costs a page fault per page on first touch, so blocks
// of 128 KiB and more are kept for reuse after FreeBlock, and those of 2 MiB
// and more come from huge pages; smaller ones are plain allocations.
#pragma once

#include <cstddef>

// count elements of size bytes (AllocZeroedBlock: zero-filled). Null when the
// product overflows, exceeds the block limit or cannot be had.
void *AllocBlock(size_t count, size_t size);
void *AllocZeroedBlock(size_t count, size_t size);
// FreeBlock(nullptr) does nothing.
void FreeBlock(void *block);
// Largest block (and largest reader allocation) granted; no limit by default.
void SetBlockLimit(size_t bytes);
size_t BlockLimit();

// A plane of height rows of width elements: the row-pointer array, then one
// block that the rows point into (zero-filled when zeroed). Null when either
// allocation fails (nothing is then held). FreePlane frees both.
template <class T> T **AllocPlane(size_t width, size_t height, bool zeroed = false)
{
    T **rows = static_cast<T **>(AllocBlock(height, sizeof(T *)));
    if (!rows)
        return nullptr;
    size_t count;
    T *block = __builtin_mul_overflow(width, height, &count)
                   ? nullptr
                   : static_cast<T *>(zeroed ? AllocZeroedBlock(count, sizeof(T)) : AllocBlock(count, sizeof(T)));
    if (!block) {
        FreeBlock(rows);
        return nullptr;
    }
    for (size_t r = 0; r < height; ++r)
        rows[r] = block + r * width;
    if (height == 0)
        FreeBlock(block); // no row keeps it
    return rows;
}
// height: the one the plane was made with; rows may be null.
template <class T> void FreePlane(T **rows, size_t height)
{
    if (!rows)
        return;
    if (height)
        FreeBlock(rows[0]);
    FreeBlock(rows);
}
