// Internals of the TIFF reader shared by its strip decoders and its two pixel
// types. Not part of the library's public interface.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rif {

// Path of the image being read; first field of every message.
extern const char *Path;

// "%s : %s\n" with Path and the message on standard error, exit status 1.
[[noreturn]] void Fatal(const char *message);
// "%s : %s (warning).\n" with Path and the text; reading goes on.
void Warning(const char *text);

// Largest allocation the reader makes for sizes read from a file: the
// machine's memory, or the block limit when that is lower.
size_t MemoryLimit();
// malloc, refused above MemoryLimit().
void *Allocate(size_t size);

// The open image file, read through one fixed block buffer: the bytes come
// out exactly as a byte-by-byte read would give them, without a stdio call
// per byte. A stream that cannot seek (a pipe) is read at the open, since
// the IFD may follow the pixel data: up to 4 GiB, all that 32-bit offsets
// address, or only its first bytes when they cannot begin a TIFF header.
bool OpenFile(const char *path);
void CloseFile();
// Absolute seek; the next byte read is the one at offset. An offset past the
// end is not an error: the next read meets the end of the file.
void SeekFile(uint32_t offset);
// Up to n untranslated bytes into out; returns how many the file still had.
size_t ReadUpTo(uint8_t *out, size_t n);
// Bytes of the open file, kUnknownSize when it cannot be told (a device).
constexpr uint64_t kUnknownSize = UINT64_MAX;
uint64_t FileSize();

// Block buffer, visible so that decoders can take bytes without a call each.
extern const uint8_t *inPos;
extern const uint8_t *inEnd;
// Refills the buffer from the file; false at end of file.
bool Refill();

// One raw byte of the file, end of file fatal ("unexpected end of file.").
inline int NextFileByte()
{
    if (inPos == inEnd && !Refill())
        Fatal("unexpected end of file.");
    return *inPos++;
}

// Strip state shared with the decoders.
extern uint32_t bytes;       // bytes of the current strip not yet taken from the file
extern const uint8_t *byte;  // FillOrder table: bitN or bitR
extern const uint8_t bitN[256];
extern const uint8_t bitR[256];

// One byte of the current strip through the FillOrder table; exhausted is the
// decoder's own fatal message for a strip with no bytes left.
inline int StripByte(const char *exhausted)
{
    if (bytes == 0)
        Fatal(exhausted);
    --bytes;
    return byte[NextFileByte()];
}

// Up to n bytes of the current strip through the FillOrder table, counted off
// bytes: all n, or what the strip has left when that is fewer (the caller
// then reports its own exhaustion). End of file is fatal.
size_t TakeStripBytes(uint8_t *out, size_t n);

// One strip compression. Decode fills out with the next n decoded bytes of
// the strip, exactly the bytes (and the first failure) that n calls of a
// 1-byte decoder would give. Most is a true upper bound of the bytes that n
// bytes of a strip can decode to, and tooFew the message of a strip whose
// count runs out before its rows are complete.
struct StripDecoder {
    void (*Init)(uint32_t offset, uint32_t count);
    void (*Decode)(uint8_t *out, size_t n);
    void (*Term)();
    uint64_t (*Most)(uint64_t n);
    const char *tooFew;
};

extern const StripDecoder NICDecoder;
extern const StripDecoder LZWDecoder;
extern const StripDecoder MPBDecoder;

// Byte-order readers: a field from its bytes in file order.
inline uint32_t Get2I(const uint8_t *b) { return b[0] | static_cast<uint32_t>(b[1]) << 8; }
inline uint32_t Get2M(const uint8_t *b) { return static_cast<uint32_t>(b[0]) << 8 | b[1]; }
inline uint32_t Get4I(const uint8_t *b)
{
    static_assert(std::endian::native == std::endian::little, "the I-order readers load host-order words");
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

struct SampleFormat; // sample_formats.h

// What the header and the IFD say about the pixel data.
struct Layout {
    uint32_t ifd;
    uint32_t width, height, rowsPerStrip;
    int bits;  // a depth that the format takes
    const SampleFormat *format;
    bool big;
};

// The reader up to its predictor check: opens path, checks the header and
// the tags in their order, stores the size and the description as asked and
// returns the reader's result. With layout null no rows are wanted: the file
// is closed after the description, except that a size asked for (the
// lister's call) is first checked as the full read checks it, all but the
// row-memory limit: the pixel tags, the strip tables (GetStrips) and the
// strips (CheckStrips). Otherwise the file stays open, the strip decoder,
// FillOrder and predictor are installed and layout is filled.
int ReadHeader(const char *path, int *width, int *height, char **description, Layout *layout);

// Reads the StripOffsets and StripByteCounts tables of the layout's strips.
// The reader owns them until FreeStrips. ReadHeader calls FreeStrips first,
// and OpenFile closes a file still open, so that a read that a fatal message
// interrupted without ending the process (the fuzz targets' hook) leaves
// nothing behind once the next one starts.
void GetStrips(const Layout &layout);
extern const uint32_t *stripOffsets;
extern const uint32_t *stripCounts;
void FreeStrips();
// Fatal, with the message the reading of the rows would end with, when a
// strip cannot deliver its rows: when the bytes that its decoder can take
// (its count, or what the file holds from its offset on when that is fewer)
// cannot decode to them. The end of the file is then met first if the count
// reaches past it, else the count runs out (the decoder's tooFew). Made
// before the rows are allocated, since a few bytes may declare gigabytes.
void CheckStrips(const Layout &layout);

// Pixel data are decoded a block of samples at a time. A block holds a
// multiple of 8 samples, so every block of a row starts on a byte boundary.
constexpr size_t kBlockSamples = 4096;
// The installed decoder: the row's next n samples (n <= kBlockSamples) of
// size bytes each, decoded.
const uint8_t *NextSampleBytes(size_t bytes);
// Installs the unpacking of bits-bit integer samples (1 to 32) in the byte
// order given (big: "M") for NextIntegerSamples.
void UseIntegerSamples(int bits, bool big);
// Integer samples: the row's next n samples (n <= kBlockSamples) unpacked
// and, when the Predictor asks for it, undifferenced; first: n starts a row.
const uint32_t *NextIntegerSamples(size_t n, bool first);
// Strip boundaries of row y of the layout.
void BeginRow(const Layout &layout, uint32_t y);
void EndRow(const Layout &layout, uint32_t y);

} // namespace rif
