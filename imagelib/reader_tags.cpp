// TIFF reader, the part that does not depend on the pixel type: the header,
// the tag lookups and their checks, the strip tables, and the samples of a
// row decoded and unpacked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imagelib.h"
#include "reader_internal.h"
#include "sample_formats.h"
#include "tiff_tags.h"

namespace rif {

const uint32_t *stripOffsets = nullptr;
const uint32_t *stripCounts = nullptr;

namespace {

using tiff::kAscii, tiff::kShort, tiff::kLong;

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

[[noreturn]] void StripFatal(const char *form, const char *name)
{
    char message[64];
    std::snprintf(message, sizeof message, form, name);
    Fatal(message);
}

// The strip tables in the order they are read; each fault's message is a
// form for the table's name.
const struct {
    uint32_t tag;
    const char *name;
    const uint32_t **owner;
} kStripTables[] = {{tiff::kStripOffsets, "offset", &stripOffsets},
                   {tiff::kStripByteCounts, "bytes count", &stripCounts}};

uint32_t Strips(const Layout &layout) { return (layout.rowsPerStrip + layout.height - 1) / layout.rowsPerStrip; }

// Null when the table's entry holds n values as SHORT or LONG and they are
// read into owner.
const char *GetStrip(uint32_t ifd, uint32_t tag, uint32_t n, const uint32_t *&owner)
{
    auto *table = static_cast<uint32_t *>(Allocate(static_cast<size_t>(n) * sizeof(uint32_t)));
    if (!table)
        return "no allocatable memory for strip %s.";
    owner = table;
    uint32_t type, count;
    if (!FindTag(ifd, tag, type, count) || (type != kShort && type != kLong))
        return "missing strip %s.";
    if (count != n)
        return "bad number of strip %s.";
    bool inEntry = type == kShort ? n <= 2 : n == 1;
    if (!inEntry)
        SeekFile(Read4());
    for (uint32_t i = 0; i < n; ++i)
        table[i] = type == kShort ? Read2() : Read4();
    return nullptr;
}

char *GetDescription(uint32_t ifd)
{
    uint32_t type, count;
    if (!FindTag(ifd, tiff::kImageDescription, type, count) || type != kAscii)
        return nullptr;
    if (count > 4)
        SeekFile(Read4());
    auto *text = static_cast<char *>(Allocate(static_cast<size_t>(count) + 1));
    if (!text)
        Fatal("no allocatable memory for image description.");
    if (ReadUpTo(reinterpret_cast<uint8_t *>(text), count) < count) {
        std::free(text); // not yet the caller's
        Fatal("missing image description.");
    }
    text[count] = 0;
    return text;
}

// Strip decoders by Compression value.
const struct {
    long compression;
    const StripDecoder *decoder;
} kDecoders[] = {{1, &NICDecoder}, {5, &LZWDecoder}, {32773, &MPBDecoder}};

const StripDecoder *decoder;
int depth;
bool differencing;

uint8_t blockBytes[kBlockSamples * 8];
uint32_t blockValues[kBlockSamples];
uint32_t previous; // last undifferenced value of the row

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

// The tags that the full read examines after the description, in its order:
// null when all pass (the decoder, FillOrder and predictor are then
// installed and the rows per strip stored), else the first fault's message.
const char *PixelTagsFault(Layout &layout)
{
    const uint32_t ifd = layout.ifd;
    const long compression = GetIFD3(ifd, tiff::kCompression, 1);
    decoder = nullptr;
    for (const auto &d : kDecoders)
        if (d.compression == compression)
            decoder = d.decoder;
    if (!decoder)
        return "unknown image compression method.";

    const long photometric = GetIFD3(ifd, tiff::kPhotometricInterpretation, -1);
    if (photometric != 0 && photometric != 1 && photometric != 3 && photometric != 4)
        return "bad photometric interpretation.";

    switch (GetIFD3(ifd, tiff::kFillOrder, 1)) {
    case 1: byte = bitN; break;
    case 2: byte = bitR; break;
    default: return "unknown fill order.";
    }

    if (GetIFD3(ifd, tiff::kSamplesPerPixel, 1) != 1)
        return "bad samples per pixel.";

    uint32_t rowsPerStrip = GetIFD4(ifd, tiff::kRowsPerStrip, layout.height);
    if (rowsPerStrip > layout.height)
        rowsPerStrip = layout.height;
    if (rowsPerStrip == 0)
        return "bad rows per strip.";
    layout.rowsPerStrip = rowsPerStrip;

    if (GetIFD3(ifd, tiff::kPlanarConfiguration, 1) != 1)
        return "bad planar configuration.";

    switch (GetIFD3(ifd, tiff::kPredictor, 1)) {
    case 1: differencing = false; break;
    case 2:
        if (!layout.format->differencing)
            return "unapplicable differencing predictor.";
        differencing = true;
        break;
    default: return "unknown differencing predictor.";
    }
    return nullptr;
}

// The header: the byte order, which installs Get2 and Get4 (big: "M"), and
// the offset of the first IFD, which is not 0.
uint32_t ReadFileHeader(bool &big)
{
    const int order = NextFileByte();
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
    return ifd;
}

// The sample format, then its depth into bits: a format and a depth that the
// reader takes, or fatal.
const SampleFormat &ReadSampleFormat(uint32_t ifd, int &bits)
{
    const SampleFormat *format = FindSampleFormat(GetIFD3(ifd, tiff::kSampleFormat, 1));
    if (!format)
        Fatal("unknown sample format.");
    long stored = GetIFD3(ifd, tiff::kBitsPerSample, -1);
    if (stored < 0)
        stored = format->missingDepth;
    if (!format->depths.Has(stored))
        Fatal("bad bits per sample.");
    bits = static_cast<int>(stored);
    return *format;
}

// ImageWidth, then ImageLength: each present and not 0, then each below 2^31
// (width tested first both times), or fatal.
void ReadSize(uint32_t ifd, uint32_t &width, uint32_t &height)
{
    width = GetIFD4(ifd, tiff::kImageWidth, 0);
    height = GetIFD4(ifd, tiff::kImageLength, 0);
    if (width == 0 || height == 0)
        Fatal("missing image size.");
    if (width >= 0x80000000u || height >= 0x80000000u)
        Fatal("too large image size.");
}

} // namespace

int ReadHeader(const char *path, int *width, int *height, char **description, Layout *layout)
{
    FreeStrips();
    Path = path;
    if (!OpenFile(path))
        Fatal("file not found.");

    Layout found{};
    found.ifd = ReadFileHeader(found.big);
    found.format = &ReadSampleFormat(found.ifd, found.bits);
    const int result = found.format->reportsDepth ? found.bits : 0;
    if (width || height || layout) {
        ReadSize(found.ifd, found.width, found.height);
        if (width)
            *width = static_cast<int>(found.width);
        if (height)
            *height = static_cast<int>(found.height);
    }
    if (description)
        *description = GetDescription(found.ifd);

    if (!layout && !width && !height) {
        CloseFile();
        return result;
    }
    if (const char *fault = PixelTagsFault(found))
        Fatal(fault);
    if (!layout) {
        // Callers size their canvases by it, so a size is refused as the
        // full read would refuse it before the rows; the row-memory limit
        // depends on the caller's pixel type and is left to that read.
        GetStrips(found);
        CheckStrips(found);
        FreeStrips();
        CloseFile();
        return result;
    }
    *layout = found;
    return result;
}

void GetStrips(const Layout &layout)
{
    for (const auto &t : kStripTables)
        if (const char *fault = GetStrip(layout.ifd, t.tag, Strips(layout), *t.owner))
            StripFatal(fault, t.name);
}

void CheckStrips(const Layout &layout)
{
    const uint64_t size = FileSize();
    // Rows start on a byte boundary.
    const uint64_t rowBytes = (static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.bits) + 7) / 8;
    const uint32_t strips = Strips(layout);
    for (uint32_t s = 0; s < strips; ++s) {
        const uint64_t offset = stripOffsets[s], count = stripCounts[s];
        const uint64_t rows = s + 1 < strips ? layout.rowsPerStrip : layout.height - s * layout.rowsPerStrip;
        const uint64_t inFile = offset < size ? size - offset : 0;
        const bool pastEnd = count > inFile;
        // Divided, as the rows' bytes need not fit 64 bits.
        if (decoder->Most(pastEnd ? inFile : count) / rowBytes < rows)
            Fatal(pastEnd ? "unexpected end of file." : decoder->tooFew);
    }
}

void FreeStrips()
{
    std::free(const_cast<uint32_t *>(stripOffsets));
    std::free(const_cast<uint32_t *>(stripCounts));
    stripOffsets = stripCounts = nullptr;
}

void BeginRow(const Layout &layout, uint32_t y)
{
    if (y % layout.rowsPerStrip == 0)
        decoder->Init(stripOffsets[y / layout.rowsPerStrip], stripCounts[y / layout.rowsPerStrip]);
}

void EndRow(const Layout &layout, uint32_t y)
{
    if (y + 1 == layout.height || (y + 1) % layout.rowsPerStrip == 0)
        decoder->Term();
}

const uint8_t *NextSampleBytes(size_t n)
{
    decoder->Decode(blockBytes, n);
    return blockBytes;
}

void UseIntegerSamples(int bits, bool big)
{
    depth = bits;
    if (bits == 8)
        unpack = Unpack8;
    else if (bits == 16)
        unpack = big ? Unpack16<true> : Unpack16<false>;
    else if (bits == 32)
        unpack = big ? Unpack32<true> : Unpack32<false>;
    else
        unpack = UnpackBits;
}

const uint32_t *NextIntegerSamples(size_t n, bool first)
{
    const uint32_t mask = depth == 32 ? 0xffffffffu : (1u << depth) - 1;
    decoder->Decode(blockBytes, (n * static_cast<size_t>(depth) + 7) / 8);
    unpack(blockBytes, blockValues, n);
    if (differencing) {
        size_t i = 0;
        if (first)
            previous = blockValues[i++];
        for (; i < n; ++i)
            previous = blockValues[i] = (previous + blockValues[i]) & mask;
    }
    return blockValues;
}

} // namespace rif
