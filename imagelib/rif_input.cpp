// The reader's file: one open stream read through a fixed block buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rif_internal.h"

namespace rif {

const char *Path = "";
const uint8_t *inPos = nullptr;
const uint8_t *inEnd = nullptr;

namespace {
FILE *file = nullptr;
constexpr size_t kBlock = 1 << 16;
uint8_t block[kBlock];
} // namespace

void Fatal(const char *message)
{
    std::fprintf(stderr, "%s : %s\n", Path, message);
    std::exit(1);
}

void Warning(const char *text) { std::fprintf(stderr, "%s : %s (warning).\n", Path, text); }

bool OpenFile(const char *path)
{
    file = std::fopen(path, "rb");
    inPos = inEnd = block;
    return file != nullptr;
}

void CloseFile()
{
    if (file)
        std::fclose(file);
    file = nullptr;
    inPos = inEnd = block;
}

void SeekFile(uint32_t offset)
{
    // A seek past the end is not an error: the next read meets end of file.
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    inPos = inEnd = block;
}

bool Refill()
{
    size_t n = std::fread(block, 1, kBlock, file);
    inPos = block;
    inEnd = block + n;
    return n > 0;
}

int GetChar() { return NextFileByte(); }

size_t ReadUpTo(uint8_t *out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        if (inPos == inEnd) {
            // Large requests bypass the buffer.
            if (n - done >= kBlock) {
                size_t got = std::fread(out + done, 1, n - done, file);
                done += got;
                break;
            }
            if (!Refill())
                break;
        }
        size_t take = static_cast<size_t>(inEnd - inPos);
        if (take > n - done)
            take = n - done;
        std::memcpy(out + done, inPos, take);
        inPos += take;
        done += take;
    }
    return done;
}

} // namespace rif
