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
// File offset of block[0], and the stream's own position (just past the
// buffered bytes). A seek that lands inside the block costs nothing: every
// tag lookup seeks back to the IFD, and strips usually follow each other.
uint64_t blockStart = 0;
uint64_t streamPos = 0;

void EmptyBlock(uint64_t at)
{
    inPos = inEnd = block;
    blockStart = at;
}
} // namespace

#ifdef IMAGELIB_FUZZ
void (*FatalHook)() = nullptr;
#endif

void Fatal(const char *message)
{
    std::fprintf(stderr, "%s : %s\n", Path, message);
#ifdef IMAGELIB_FUZZ
    if (FatalHook)
        FatalHook();
#endif
    std::exit(1);
}

void Warning(const char *text) { std::fprintf(stderr, "%s : %s (warning).\n", Path, text); }

bool OpenFile(const char *path)
{
    file = std::fopen(path, "rb");
    streamPos = 0;
    EmptyBlock(0);
    return file != nullptr;
}

void CloseFile()
{
    if (file)
        std::fclose(file);
    file = nullptr;
    EmptyBlock(0);
}

void SeekFile(uint32_t offset)
{
    if (offset >= blockStart && offset <= blockStart + static_cast<uint64_t>(inEnd - block)) {
        inPos = block + (offset - blockStart);
        return;
    }
    // A seek past the end is not an error: the next read meets end of file.
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    streamPos = offset;
    EmptyBlock(offset);
}

bool Refill()
{
    size_t n = std::fread(block, 1, kBlock, file);
    blockStart = streamPos;
    streamPos += n;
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
                streamPos += got;
                EmptyBlock(streamPos);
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

size_t TakeStripBytes(uint8_t *out, size_t n)
{
    // A byte is taken only while the strip has some left, so the end of the
    // file is met before the strip's end when both would be.
    const size_t have = n <= bytes ? n : bytes;
    const size_t got = ReadUpTo(out, have);
    bytes -= static_cast<uint32_t>(got);
    if (got < have)
        Fatal("unexpected end of file.");
    if (byte != bitN)
        for (size_t i = 0; i < have; ++i)
            out[i] = byte[out[i]];
    return have;
}

} // namespace rif
