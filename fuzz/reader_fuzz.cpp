// Fuzz target for the TIFF reader and its three strip decoders. A fatal
// message jumps back here (fuzz builds only) instead of ending the process.
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imagelib.h"
#include "rif_internal.h"

namespace {

std::jmp_buf back;
[[noreturn]] void Back() { std::longjmp(back, 1); }

int fd = -1;
char path[64];

// Kept outside the frame that setjmp returns to, so that they survive the jump.
Pixel **rows;
int height;
char *description;

// Bounds what one input may make the reader allocate: a fatal message after
// the allocation leaves it behind (the strip tables), and a fuzz run must not
// grow without end.
constexpr long long kMaxPixels = 1 << 16;
constexpr int kMaxHeight = 256;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fd = memfd_create("tiff", 0);
    if (fd < 0) {
        std::perror("memfd_create");
        std::exit(2);
    }
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    rif::FatalHook = Back;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    rows = nullptr;
    description = nullptr;
    height = 0;
    if (setjmp(back)) {
        rif::CloseFile();
        if (rows)
            FreeImageRows(rows, height);
        std::free(description);
        return 0;
    }

    ReadImageFile_Float(path, nullptr, nullptr, nullptr, nullptr);
    int w = 0, h = 0;
    ReadImageFile_Float(path, &w, &h, nullptr, nullptr);
    if (static_cast<long long>(w) * h > kMaxPixels || h > kMaxHeight)
        return 0;
    height = h;
    ReadImageFile_Float(path, nullptr, nullptr, &rows, &description);
    FreeImageRows(rows, height);
    rows = nullptr;
    std::free(description);
    description = nullptr;
    return 0;
}
