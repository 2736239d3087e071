// TIFF reader: the first image of a single-channel, stripped TIFF file into
// rows of pixel values.
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib.h"
#include "rif_internal.h"

static_assert(std::endian::native == std::endian::little, "the I-order readers load host-order words");

namespace rif {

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

void InitNICDecode(uint32_t offset, uint32_t count)
{
    SeekFile(offset);
    bytes = count;
}

void NICDecode(uint8_t *out, size_t n)
{
    if (TakeStripBytes(out, n) < n)
        Fatal("too few codes.");
}

void TermNICDecode()
{
    if (bytes != 0)
        Warning("too many codes");
}

} // namespace

const StripDecoder NICDecoder = {InitNICDecode, NICDecode, TermNICDecode};

} // namespace rif

namespace {

using namespace rif;

enum : uint32_t { kAscii = 2, kShort = 3, kLong = 4 };

// Byte-order readers: a field from its bytes in file order.
inline uint32_t Get2I(const uint8_t *b) { return b[0] | static_cast<uint32_t>(b[1]) << 8; }
inline uint32_t Get2M(const uint8_t *b) { return static_cast<uint32_t>(b[0]) << 8 | b[1]; }
inline uint32_t Get4I(const uint8_t *b)
{
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}
inline uint32_t Get4M(const uint8_t *b)
{
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}
inline float GetFI(const uint8_t *b) { return std::bit_cast<float>(Get4I(b)); }
inline float GetFM(const uint8_t *b) { return std::bit_cast<float>(Get4M(b)); }
inline double GetDI(const uint8_t *b)
{
    uint64_t v;
    std::memcpy(&v, b, 8);
    return std::bit_cast<double>(v);
}
inline double GetDM(const uint8_t *b)
{
    return std::bit_cast<double>(static_cast<uint64_t>(Get4M(b)) << 32 | Get4M(b + 4));
}

// Header and IFD fields in the file's byte order, read straight from the file.
uint32_t (*Get2)(const uint8_t *);
uint32_t (*Get4)(const uint8_t *);

uint32_t Read2()
{
    uint8_t b[2];
    b[0] = static_cast<uint8_t>(NextFileByte());
    b[1] = static_cast<uint8_t>(NextFileByte());
    return Get2(b);
}

uint32_t Read4()
{
    uint8_t b[4];
    for (uint8_t &c : b)
        c = static_cast<uint8_t>(NextFileByte());
    return Get4(b);
}

// Scans the IFD from its first entry; on a match the file stands at the
// entry's value field. Only the first entry with the tag is ever seen.
bool FindTag(uint32_t ifd, uint32_t tag, uint32_t &type, uint32_t &count)
{
    SeekFile(ifd);
    uint32_t entries = Read2();
    for (uint32_t i = 0; i < entries; ++i) {
        if (Read2() == tag) {
            type = Read2();
            count = Read4();
            return true;
        }
        for (int k = 0; k < 10; ++k)
            NextFileByte();
    }
    return false;
}

// The SHORT lookup.
long GetIFD3(uint32_t ifd, uint32_t tag, long fallback)
{
    uint32_t type, count;
    if (FindTag(ifd, tag, type, count) && type == kShort && count == 1)
        return static_cast<long>(Read2());
    return fallback;
}

uint32_t GetIFD4(uint32_t ifd, uint32_t tag, uint32_t fallback)
{
    uint32_t type, count;
    if (!FindTag(ifd, tag, type, count) || count != 1)
        return fallback;
    if (type == kShort)
        return Read2();
    if (type == kLong)
        return Read4();
    return fallback;
}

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

[[noreturn]] void StripFatal(const char *form, const char *name)
{
    char message[64];
    std::snprintf(message, sizeof message, form, name);
    Fatal(message);
}

uint32_t *GetStrip(uint32_t ifd, uint32_t tag, uint32_t n, const char *name)
{
    auto *table = static_cast<uint32_t *>(Allocate(static_cast<size_t>(n) * sizeof(uint32_t)));
    if (!table)
        StripFatal("no allocatable memory for strip %s.", name);
    uint32_t type, count;
    if (!FindTag(ifd, tag, type, count) || (type != kShort && type != kLong))
        StripFatal("missing strip %s.", name);
    if (count != n)
        StripFatal("bad number of strip %s.", name);
    bool inEntry = type == kShort ? n <= 2 : n == 1;
    if (!inEntry)
        SeekFile(Read4());
    for (uint32_t i = 0; i < n; ++i)
        table[i] = type == kShort ? Read2() : Read4();
    return table;
}

char *GetDescription(uint32_t ifd)
{
    uint32_t type, count;
    if (!FindTag(ifd, 270, type, count) || type != kAscii)
        return nullptr;
    if (count > 4)
        SeekFile(Read4());
    auto *text = static_cast<char *>(Allocate(static_cast<size_t>(count) + 1));
    if (!text)
        Fatal("no allocatable memory for image description.");
    if (ReadUpTo(reinterpret_cast<uint8_t *>(text), count) < count)
        Fatal("missing image description.");
    text[count] = 0;
    return text;
}

// Pixel data are decoded a block of samples at a time. A block holds a
// multiple of 8 samples, so every block of a row starts on a byte boundary.
constexpr size_t kBlockSamples = 4096;
uint8_t blockBytes[kBlockSamples * 8];
uint32_t blockValues[kBlockSamples];

const StripDecoder *decoder;
int depth;
bool differencing;

void Unpack8(const uint8_t *in, uint32_t *out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = in[i];
}

template <bool M> void Unpack16(const uint8_t *in, uint32_t *out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = M ? Get2M(in + 2 * i) : Get2I(in + 2 * i);
}

template <bool M> void Unpack32(const uint8_t *in, uint32_t *out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = M ? Get4M(in + 4 * i) : Get4I(in + 4 * i);
}

// Other depths: a bit stream, most significant bit first, whatever the byte
// order; a byte is taken only when the bits held do not suffice.
void UnpackBits(const uint8_t *in, uint32_t *out, size_t n)
{
    const int bits = depth;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    uint64_t held = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        while (count < bits) {
            held = held << 8 | *in++;
            count += 8;
        }
        count -= bits;
        out[i] = static_cast<uint32_t>(held >> count & mask);
    }
}

void (*unpack)(const uint8_t *, uint32_t *, size_t);

void ReadIntegerRow(Pixel *row, size_t width)
{
    const uint32_t mask = depth == 32 ? 0xffffffffu : (1u << depth) - 1;
    uint32_t previous = 0;
    for (size_t x0 = 0; x0 < width; x0 += kBlockSamples) {
        size_t n = width - x0 < kBlockSamples ? width - x0 : kBlockSamples;
        decoder->Decode(blockBytes, (n * static_cast<size_t>(depth) + 7) / 8);
        unpack(blockBytes, blockValues, n);
        if (differencing) {
            size_t i = 0;
            if (x0 == 0)
                previous = blockValues[i++];
            for (; i < n; ++i)
                previous = blockValues[i] = (previous + blockValues[i]) & mask;
        }
        for (size_t i = 0; i < n; ++i)
            row[x0 + i] = static_cast<Pixel>(blockValues[i]);
    }
}

// Floating-point rows: Size-byte samples read by Get in the file's order.
template <size_t Size, auto Get> void ReadRealRow(Pixel *row, size_t width)
{
    for (size_t x0 = 0; x0 < width; x0 += kBlockSamples) {
        size_t n = width - x0 < kBlockSamples ? width - x0 : kBlockSamples;
        decoder->Decode(blockBytes, Size * n);
        for (size_t i = 0; i < n; ++i)
            row[x0 + i] = static_cast<Pixel>(Get(blockBytes + Size * i));
    }
}

// Strip decoders by Compression value.
const struct {
    long compression;
    const StripDecoder *decoder;
} kDecoders[] = {{1, &NICDecoder}, {5, &LZWDecoder}, {32773, &MPBDecoder}};

// One block for all rows, the row pointers into it.
Pixel **AllocateRows(uint32_t width, uint32_t height)
{
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(Pixel);
    const size_t arrayBytes = static_cast<size_t>(height) * sizeof(Pixel *);
    const size_t limit = MemoryLimit();
    if (arrayBytes > limit || rowBytes > (limit - arrayBytes) / height)
        Fatal("no allocatable memory for cell.");
    auto **rows = static_cast<Pixel **>(AllocBlock(height, sizeof(Pixel *)));
    if (!rows)
        Fatal("no allocatable memory for cell.");
    auto *block = static_cast<Pixel *>(AllocBlock(static_cast<size_t>(width) * height, sizeof(Pixel)));
    if (!block)
        Fatal("no allocatable memory for cell.");
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = block + static_cast<size_t>(y) * width;
    return rows;
}

} // namespace

int ReadImageFile_Float(const char *path, int *width, int *height, Pixel ***rows, char **description)
{
    Path = path;
    if (!OpenFile(path))
        Fatal("file not found.");

    const int order = NextFileByte();
    bool big;
    if (order == 'I')
        big = false;
    else if (order == 'M')
        big = true;
    else
        Fatal("bad magic number.");
    Get2 = big ? Get2M : Get2I;
    Get4 = big ? Get4M : Get4I;
    if (NextFileByte() != order || Read2() != 42)
        Fatal("bad magic number.");
    const uint32_t ifd = Read4();
    if (ifd == 0)
        Fatal("no image file directory.");

    bool floating;
    switch (GetIFD3(ifd, 339, 1)) {
    case 1: floating = false; break;
    case 3: floating = true; break;
    default: Fatal("unknown sample format.");
    }
    long bits = GetIFD3(ifd, 258, -1);
    if (bits < 0) {
        if (floating)
            Fatal("bad bits per sample.");
        bits = 1;
    }
    if (bits == 0 || (floating ? bits != 32 && bits != 64 : bits > 32))
        Fatal("bad bits per sample.");
    const int result = floating ? 0 : static_cast<int>(bits);

    uint32_t w = 0, h = 0;
    if (width || height || rows) {
        w = GetIFD4(ifd, 256, 0);
        h = GetIFD4(ifd, 257, 0);
        if (w == 0 || h == 0)
            Fatal("missing image size.");
        if (w >= 0x80000000u || h >= 0x80000000u)
            Fatal("too large image size.");
        if (width)
            *width = static_cast<int>(w);
        if (height)
            *height = static_cast<int>(h);
    }

    if (description)
        *description = GetDescription(ifd);

    if (!rows) {
        CloseFile();
        return result;
    }

    const long compression = GetIFD3(ifd, 259, 1);
    decoder = nullptr;
    for (const auto &d : kDecoders)
        if (d.compression == compression)
            decoder = d.decoder;
    if (!decoder)
        Fatal("unknown image compression method.");

    const long photometric = GetIFD3(ifd, 262, -1);
    if (photometric != 0 && photometric != 1 && photometric != 3 && photometric != 4)
        Fatal("bad photometric interpretation.");

    switch (GetIFD3(ifd, 266, 1)) {
    case 1: byte = bitN; break;
    case 2: byte = bitR; break;
    default: Fatal("unknown fill order.");
    }

    if (GetIFD3(ifd, 277, 1) != 1)
        Fatal("bad samples per pixel.");

    uint32_t rowsPerStrip = GetIFD4(ifd, 278, h);
    if (rowsPerStrip > h)
        rowsPerStrip = h;
    if (rowsPerStrip == 0)
        Fatal("bad rows per strip.");

    if (GetIFD3(ifd, 284, 1) != 1)
        Fatal("bad planar configuration.");

    switch (GetIFD3(ifd, 317, 1)) {
    case 1: differencing = false; break;
    case 2:
        if (floating)
            Fatal("unapplicable differencing predictor.");
        differencing = true;
        break;
    default: Fatal("unknown differencing predictor.");
    }

    Pixel **image = AllocateRows(w, h);
    *rows = image;

    const uint32_t strips = (rowsPerStrip + h - 1) / rowsPerStrip;
    uint32_t *offsets = GetStrip(ifd, 273, strips, "offset");
    uint32_t *counts = GetStrip(ifd, 279, strips, "bytes count");

    void (*readRow)(Pixel *, size_t);
    depth = static_cast<int>(bits);
    if (floating) {
        if (bits == 32)
            readRow = big ? ReadRealRow<4, GetFM> : ReadRealRow<4, GetFI>;
        else
            readRow = big ? ReadRealRow<8, GetDM> : ReadRealRow<8, GetDI>;
    } else {
        readRow = ReadIntegerRow;
        if (bits == 8)
            unpack = Unpack8;
        else if (bits == 16)
            unpack = big ? Unpack16<true> : Unpack16<false>;
        else if (bits == 32)
            unpack = big ? Unpack32<true> : Unpack32<false>;
        else
            unpack = UnpackBits;
    }

    for (uint32_t y = 0; y < h; ++y) {
        if (y % rowsPerStrip == 0)
            decoder->Init(offsets[y / rowsPerStrip], counts[y / rowsPerStrip]);
        readRow(image[y], w);
        if (y + 1 == h || (y + 1) % rowsPerStrip == 0)
            decoder->Term();
    }

    std::free(offsets);
    std::free(counts);
    CloseFile();
    return result;
}

void FreeImageRows(Pixel **rows, int height)
{
    if (!rows)
        return;
    if (height > 0)
        FreeBlock(rows[0]);
    FreeBlock(rows);
}
