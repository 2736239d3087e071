// The reader's file: one open stream read through a fixed block buffer, or,
// for a stream that cannot seek, the stream read into memory at once, up to
// the 4 GiB that a TIFF's offsets address.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_allocator.h"
#include "imagelib.h"
#include "reader_internal.h"

namespace rif {

const char *Path = "";
const uint8_t *inPos = nullptr;
const uint8_t *inEnd = nullptr;

#define N4(n) n, n + 1, n + 2, n + 3
#define N16(n) N4(n), N4(n + 4), N4(n + 8), N4(n + 12)
#define N64(n) N16(n), N16(n + 16), N16(n + 32), N16(n + 48)
const uint8_t bitN[256] = {N64(0), N64(64), N64(128), N64(192)};

#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
const uint8_t bitR[256] = {R6(0), R6(2), R6(1), R6(3)};

uint32_t bytes = 0;
const uint8_t *byte = bitN;

namespace {
FILE *file = nullptr;
constexpr size_t kBlock = 1 << 16;
uint8_t block[kBlock];
// The bytes being served: block, or the whole of an unseekable stream.
uint8_t *data = block;
uint8_t *whole = nullptr;
// File offset of data[0], and the stream's own position (just past the
// buffered bytes). A seek that lands inside the buffer costs nothing: every
// tag lookup seeks back to the IFD, and strips usually follow each other.
uint64_t blockStart = 0;
uint64_t streamPos = 0;
// Bytes of the open file; kUnknownSize for a seekable file that is not a
// regular one (a device).
uint64_t fileSize = kUnknownSize;

void EmptyBlock(uint64_t at)
{
    inPos = inEnd = data;
    blockStart = at;
}

// Whether the first n bytes (n <= 4) can begin a TIFF header: "II" and 42
// least significant byte first, or "MM" and 42 most significant byte first.
// The header check reads the 42 whole, so three bytes tell nothing more than
// two: a refusal there would change its message.
bool CanBeginTiff(const uint8_t *b, size_t n)
{
    static const uint8_t kI[4] = {'I', 'I', 42, 0}, kM[4] = {'M', 'M', 0, 42};
    return n == 0 || n == 3 || std::memcmp(b, b[0] == 'M' ? kM : kI, n) == 0;
}

// No offset of a TIFF reaches past 4 GiB: a stream's bytes beyond cannot be
// addressed. The capacity doubles from kBlock to it exactly.
constexpr uint64_t kMostStreamBytes = uint64_t{1} << 32;
static_assert(kMostStreamBytes % kBlock == 0 && std::has_single_bit(kMostStreamBytes / kBlock));

// Reads the rest of the stream into memory, up to kMostStreamBytes. The IFD
// of a TIFF may come after its pixel data, and every tag lookup seeks back
// to it. The first bytes are taken one at a time, as they arrive: once they
// cannot begin a TIFF nothing more is read, since an endless stream would
// fill the memory, and the header check refuses them as it would refuse the
// whole stream.
void ReadWhole()
{
    size_t size = 0, capacity = kBlock;
    whole = static_cast<uint8_t *>(Allocate(capacity));
    if (!whole)
        Fatal("no allocatable memory for file.");
    bool more = true;
    while (more && size < 4)
        more = std::fread(whole + size, 1, 1, file) == 1 && CanBeginTiff(whole, ++size);
    while (more && (size += std::fread(whole + size, 1, capacity - size, file)) == capacity &&
           capacity < kMostStreamBytes) {
        void *larger = capacity <= MemoryLimit() / 2 ? std::realloc(whole, capacity * 2) : nullptr;
        if (!larger)
            Fatal("no allocatable memory for file.");
        whole = static_cast<uint8_t *>(larger);
        capacity *= 2;
    }
    data = whole;
    inPos = data;
    inEnd = data + size;
    blockStart = 0;
    streamPos = size;
    fileSize = size;
}
} // namespace

void Fatal(const char *message)
{
    std::fprintf(stderr, "%s : %s\n", Path, message);
    FatalExit();
}

void Warning(const char *text) { std::fprintf(stderr, "%s : %s (warning).\n", Path, text); }

// Sizes come from the file, so a request beyond the machine's memory is
// refused up front: it could only fail, or succeed lazily and end in the
// out-of-memory killer.
size_t MemoryLimit()
{
    static const size_t limit = [] {
#ifdef _SC_PHYS_PAGES
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0 && static_cast<unsigned long>(pages) <= PTRDIFF_MAX / static_cast<unsigned long>(page))
            return static_cast<size_t>(pages) * static_cast<size_t>(page);
#endif
        return static_cast<size_t>(PTRDIFF_MAX);
    }();
    return limit < BlockLimit() ? limit : BlockLimit();
}

void *Allocate(size_t size) { return size <= MemoryLimit() ? std::malloc(size) : nullptr; }

bool OpenFile(const char *path)
{
    CloseFile();
    file = std::fopen(path, "rb");
    streamPos = 0;
    EmptyBlock(0);
    fileSize = kUnknownSize;
    if (!file)
        return false;
    struct stat status;
    if (lseek(fileno(file), 0, SEEK_CUR) < 0 && errno == ESPIPE)
        ReadWhole();
    else if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
        fileSize = static_cast<uint64_t>(status.st_size);
    return true;
}

void CloseFile()
{
    if (file)
        std::fclose(file);
    file = nullptr;
    std::free(whole);
    whole = nullptr;
    data = block;
    EmptyBlock(0);
}

uint64_t FileSize() { return fileSize; }

void SeekFile(uint32_t offset)
{
    if (offset >= blockStart && offset <= blockStart + static_cast<uint64_t>(inEnd - data)) {
        inPos = data + (offset - blockStart);
        return;
    }
    if (whole) {
        inPos = inEnd; // past the end of the stream
        return;
    }
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
        Fatal("file not seekable.");
    streamPos = offset;
    EmptyBlock(offset);
}

bool Refill()
{
    if (whole)
        return false;
    size_t n = std::fread(block, 1, kBlock, file);
    blockStart = streamPos;
    streamPos += n;
    inPos = block;
    inEnd = block + n;
    return n > 0;
}

size_t ReadUpTo(uint8_t *out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        if (inPos == inEnd) {
            // Large requests bypass the buffer.
            if (n - done >= kBlock && !whole) {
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

namespace {

const char kNICTooFew[] = "too few codes.";

// The uncompressed strip decoder takes the strip's bytes as they are.
void InitNICDecode(uint32_t offset, uint32_t count)
{
    SeekFile(offset);
    bytes = count;
}

void NICDecode(uint8_t *out, size_t n)
{
    if (TakeStripBytes(out, n) < n)
        Fatal(kNICTooFew);
}

void TermNICDecode()
{
    if (bytes != 0)
        Warning("too many codes");
}

uint64_t MostNICBytes(uint64_t n) { return n; }

} // namespace

const StripDecoder NICDecoder = {InitNICDecode, NICDecode, TermNICDecode, MostNICBytes, kNICTooFew};

} // namespace rif
