// Test-side TIFF maker: writes arbitrary TIFF bytes (either byte order, any
// tags in any order, any strips), so that a test can make exactly the file
// its case needs, malformed ones included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

enum TiffType : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kFloat = 11, kDouble = 12 };

class TiffBuilder {
  public:
    explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) {}

    // Entries are written in the order they are added.
    TiffBuilder &Short(uint16_t tag, uint16_t value) { return Shorts(tag, {value}); }
    TiffBuilder &Long(uint16_t tag, uint32_t value) { return Longs(tag, {value}); }
    TiffBuilder &Shorts(uint16_t tag, const std::vector<uint16_t> &values);
    TiffBuilder &Longs(uint16_t tag, const std::vector<uint32_t> &values);
    // count is the text length plus its NUL when nul is set.
    TiffBuilder &Ascii(uint16_t tag, const std::string &text, bool nul = true);
    // An entry whose 4-byte value field is given as a number in file order.
    TiffBuilder &Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
    // An entry with value bytes already in file order: inline when 4 or fewer,
    // else stored in the file and pointed to.
    TiffBuilder &Data(uint16_t tag, uint16_t type, uint32_t count, const Bytes &data);

    // Strip data in file order; StripTags() adds StripOffsets and
    // StripByteCounts (as the given type) for all strips at that place.
    TiffBuilder &Strip(const Bytes &data);
    TiffBuilder &StripTags(uint16_t type = kLong);

    // The usual tags of a single-channel image: width, length, bits, sample
    // format (1 unsigned, 3 float), photometric 1.
    TiffBuilder &Image(uint32_t width, uint32_t height, uint16_t bits, uint16_t format = 1);

    // Overrides the IFD offset in the header (0 gives no IFD).
    TiffBuilder &IfdOffset(uint32_t offset);
    // The two header letters and the magic number.
    TiffBuilder &Magic(char b0, char b1, uint16_t magic);

    Bytes Build() const;
    void Write(const std::string &path) const { WriteFile(path, Build()); }

    bool bigEndian() const { return big_; }

  private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        Bytes data;          // value bytes in file order
        bool rawField = false;
        uint32_t field = 0;  // with rawField
        bool stripTags = false;
    };
    void Put2(Bytes &b, uint16_t v) const;
    void Put4(Bytes &b, uint32_t v) const;

    bool big_;
    std::vector<Entry> entries_;
    std::vector<Bytes> strips_;
    bool ifdSet_ = false;
    uint32_t ifd_ = 0;
    char b0_ = 0, b1_ = 0;
    uint16_t magic_ = 42;
    bool magicSet_ = false;
};

// Writes a file that declares width x height samples of bits yet takes
// little disk, and whose strips may decode to its rows, so that its size is
// trusted as it is listed: LZW strips that all begin at offset 8 and reach
// the end of the file, which a hole makes almost 4 GiB long. Its bytes are
// no LZW codes, so a read of its pixels fails.
void WriteHugeListable(const std::string &path, uint32_t width, uint32_t height, uint16_t bits);

// Sample packing, in the byte order given.
Bytes PackInts(const std::vector<uint32_t> &values, int bytesPerSample, bool bigEndian);
Bytes PackFloats(const std::vector<float> &values, bool bigEndian);
Bytes PackDoubles(const std::vector<double> &values, bool bigEndian);
// Rows of bits-wide samples, most significant bit first, each row starting
// on a byte boundary.
Bytes PackBitRows(const std::vector<uint32_t> &values, int width, int bits);
// Every byte with its bits in reverse order (FillOrder 2).
Bytes ReverseBits(const Bytes &data);
