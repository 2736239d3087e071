// Block allocator for large pixel blocks (rows, planes, volumes, maps).
//
// Fresh memory costs a page fault per 4 KiB page on first touch. Blocks of
// 128 KiB and more are mapped by the allocator itself, those of 2 MiB and
// more 2 MiB-aligned and advised for transparent huge pages, and freed
// blocks are kept for the next request that fits, so a program reading a
// series slice by slice touches its pages once (plain malloc would hand such
// blocks back to the system on free and fault them in again).
//
// The memory held never exceeds what plain allocation would hold: a request
// that no kept block serves first releases every kept block, and a kept block
// larger than the request gives its tail back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "block_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define IMAGELIB_PLAIN_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGELIB_PLAIN_BLOCKS 1
#endif
#endif

namespace {

size_t blockLimit = SIZE_MAX;

#ifndef IMAGELIB_PLAIN_BLOCKS

constexpr size_t kHuge = size_t{2} << 20;
constexpr size_t kPage = size_t{4} << 10;
constexpr size_t kMapped = size_t{128} << 10; // smaller blocks are plain allocations

struct Mapped {
    void *start;
    size_t size; // a multiple of kPage (of kHuge from kHuge up)
};

// Blocks handed out, and blocks freed and kept. Both tables are small: a
// program holds a handful of large blocks at once.
constexpr int kLive = 64;
constexpr int kKept = 4;
Mapped live[kLive];
int liveCount;
Mapped kept[kKept];
int keptCount;

size_t RoundUp(size_t bytes)
{
    const size_t unit = bytes >= kHuge ? kHuge : kPage;
    return (bytes + unit - 1) & ~(unit - 1);
}

void Unmap(const Mapped &m) { munmap(m.start, m.size); }

// size bytes (from RoundUp), zero-filled, huge pages on a 2 MiB boundary
// from kHuge up; null when the system refuses.
void *MapFresh(size_t size)
{
    if (size < kHuge) {
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    if (size > SIZE_MAX - kHuge)
        return nullptr;
    const size_t span = size + kHuge;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (base + kHuge - 1) & ~(uintptr_t{kHuge} - 1);
    if (start > base)
        munmap(raw, start - base);
    const size_t tail = span - (start - base) - size;
    if (tail)
        munmap(reinterpret_cast<void *>(start + size), tail);
    madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(start);
}

// The smallest kept block that holds size bytes, taken out of the table and
// trimmed to size; with none, every kept block is released.
void *TakeKept(size_t size)
{
    int best = -1;
    for (int i = 0; i < keptCount; ++i)
        if (kept[i].size >= size && (best < 0 || kept[i].size < kept[best].size))
            best = i;
    if (best < 0) {
        for (int i = 0; i < keptCount; ++i)
            Unmap(kept[i]);
        keptCount = 0;
        return nullptr;
    }
    Mapped m = kept[best];
    kept[best] = kept[--keptCount];
    if (m.size > size)
        munmap(static_cast<char *>(m.start) + size, m.size - size);
    return m.start;
}

void *MapBlock(size_t bytes, bool zeroed)
{
    if (liveCount == kLive)
        return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    const size_t size = RoundUp(bytes);
    void *block = TakeKept(size);
    if (block) {
        if (zeroed)
            std::memset(block, 0, bytes);
    } else if (!(block = MapFresh(size))) {
        return nullptr;
    }
    live[liveCount++] = {block, size};
    return block;
}

#endif

void *Obtain(size_t count, size_t size, bool zeroed)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > blockLimit)
        return nullptr;
    if (bytes == 0)
        bytes = 1;
#ifndef IMAGELIB_PLAIN_BLOCKS
    if (bytes >= kMapped)
        return MapBlock(bytes, zeroed);
#endif
    return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
}

} // namespace

void *AllocBlock(size_t count, size_t size) { return Obtain(count, size, false); }

void *AllocZeroedBlock(size_t count, size_t size) { return Obtain(count, size, true); }

void FreeBlock(void *block)
{
    if (!block)
        return;
#ifndef IMAGELIB_PLAIN_BLOCKS
    for (int i = 0; i < liveCount; ++i) {
        if (live[i].start != block)
            continue;
        const Mapped m = live[i];
        live[i] = live[--liveCount];
        if (keptCount < kKept)
            kept[keptCount++] = m;
        else
            Unmap(m);
        return;
    }
#endif
    std::free(block);
}

void SetBlockLimit(size_t bytes) { blockLimit = bytes; }

size_t BlockLimit() { return blockLimit; }
