// What the fuzz targets share: the way back from a fatal message, the
// allocation limit, and inputs held as files in memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "block_allocator.h"
#include "fatal_hook.h"
#include "imagelib.h"

namespace fuzz {

// A fatal message jumps back to the target's entry instead of ending the
// process. The library cleans up a call that was cut short when it is next
// called, so nothing leaks from one input to the next.
inline std::jmp_buf back;
[[noreturn]] inline void Back() { std::longjmp(back, 1); }

// Whatever size an input claims, the reader and the block allocator refuse
// more than this, with their own allocation messages: a huge count in a
// malformed header costs nothing to refuse, and a run stays fast.
constexpr size_t kAllocationLimit = size_t{1} << 20;

inline void Setup()
{
    FatalHook = Back;
    SetBlockLimit(kAllocationLimit);
}

// A file in memory that every input overwrites; path names it for fopen.
struct MemoryFile {
    int fd = -1;
    char path[64] = "";

    explicit MemoryFile(const char *name)
    {
        fd = memfd_create(name, 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::exit(2);
        }
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }

    void Hold(const uint8_t *data, size_t size) const
    {
        if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
            std::abort();
    }

    // The held input as a stream of its own, read from its first byte.
    FILE *Open(const char *mode) const
    {
        FILE *f = std::fopen(path, mode);
        if (!f)
            std::abort();
        return f;
    }

    // The held input as standard input, for the parsers that read that.
    void AsStandardInput() const
    {
        if (!std::freopen(path, "r", stdin))
            std::abort();
    }
};

} // namespace fuzz
