/*
 * Assembles TIFF files byte by byte for tests: the setters queue tag entries and strips in the
 * order they are called. Build() then lays out an 8-byte header, every strip, each entry value too
 * long to sit inline, and the IFD, and finally patches the IFD position into the header. Every
 * multi-byte number goes through Put2/Put4, so the single byte-order flag governs the whole file.
 * StripTags leaves a placeholder that Build expands once strip positions are known. Free functions
 * pack samples into strip bytes, and WriteHugeListable uses the builder to make a sparse, nearly 4
 * GiB file.
 */
#include "tiff_builder.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>

// push_back narrows each shifted value to one byte, so 0x1234 becomes 12 34 big-endian and 34 12
// little-endian.
void TiffBuilder::Put2(Bytes &b, uint16_t v) const
{
    if (big_) {
        b.push_back(v >> 8);
        b.push_back(v & 0xff);
    } else {
        b.push_back(v & 0xff);
        b.push_back(v >> 8);
    }
}

// Byte i takes bits 24 - 8i up in big-endian order and bits 8i up in little-endian order, so
// 0x01020304 becomes 01 02 03 04 or 04 03 02 01.
void TiffBuilder::Put4(Bytes &b, uint32_t v) const
{
    for (int i = 0; i < 4; ++i)
        b.push_back(big_ ? (v >> (24 - 8 * i)) & 0xff : (v >> (8 * i)) & 0xff);
}

// Values become file-order bytes here, so Build only has to choose between inline and out-of-line
// storage; count is the number of values, not bytes.
TiffBuilder &TiffBuilder::Shorts(uint16_t tag, const std::vector<uint16_t> &values)
{
    Bytes d;
    for (uint16_t v : values)
        Put2(d, v);
    return Data(tag, kShort, static_cast<uint32_t>(values.size()), d);
}

TiffBuilder &TiffBuilder::Longs(uint16_t tag, const std::vector<uint32_t> &values)
{
    Bytes d;
    for (uint32_t v : values)
        Put4(d, v);
    return Data(tag, kLong, static_cast<uint32_t>(values.size()), d);
}

// With nul set, "ab" gives the bytes a, b, 0 and count 3; without it, count is 2 and no terminator
// is written.
TiffBuilder &TiffBuilder::Ascii(uint16_t tag, const std::string &text, bool nul)
{
    Bytes d(text.begin(), text.end());
    if (nul)
        d.push_back(0);
    return Data(tag, kAscii, static_cast<uint32_t>(d.size()), d);
}

// Build passes field through Put4 as it is and stores no data for such an entry, so the value may
// point anywhere.
TiffBuilder &TiffBuilder::Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field)
{
    Entry e{tag, type, count, {}};
    e.rawField = true;
    e.field = field;
    entries_.push_back(e);
    return *this;
}

// count is kept apart from data, so a test can declare a count that disagrees with the bytes it
// gives.
TiffBuilder &TiffBuilder::Data(uint16_t tag, uint16_t type, uint32_t count, const Bytes &data)
{
    entries_.push_back(Entry{tag, type, count, data});
    return *this;
}

TiffBuilder &TiffBuilder::Strip(const Bytes &data)
{
    strips_.push_back(data);
    return *this;
}

// Tag 273 here is only a marker: Build replaces this entry at the same position with a 273 and a
// 279 entry, each holding one value per strip. With no strips, both get count 0 and four zero
// bytes inline.
TiffBuilder &TiffBuilder::StripTags(uint16_t type)
{
    Entry e{273, type, 0, {}};
    e.stripTags = true;
    entries_.push_back(e);
    return *this;
}

// Writes four tags, or five when format is not 1; photometric 262 is always 1.
TiffBuilder &TiffBuilder::Image(uint32_t width, uint32_t height, uint16_t bits, uint16_t format)
{
    Long(256, width);
    Long(257, height);
    Short(258, bits);
    Short(262, 1);
    if (format != 1)
        Short(339, format);
    return *this;
}

// Only the header value changes; the IFD is still written where Build would place it.
TiffBuilder &TiffBuilder::IfdOffset(uint32_t offset)
{
    ifdSet_ = true;
    ifd_ = offset;
    return *this;
}

// The letters replace both byte-order marks, but every number is still written in the builder's
// own byte order.
TiffBuilder &TiffBuilder::Magic(char b0, char b1, uint16_t magic)
{
    magicSet_ = true;
    b0_ = b0;
    b1_ = b1;
    magic_ = magic;
    return *this;
}

Bytes TiffBuilder::Build() const
{
    Bytes file;
    char letter = big_ ? 'M' : 'I';
    file.push_back(magicSet_ ? b0_ : letter);
    file.push_back(magicSet_ ? b1_ : letter);
    Put2(file, magicSet_ ? magic_ : 42);
    Put4(file, 0); // IFD offset, patched below

    // Strips follow the header with no padding, so the first starts at offset 8 and each next one
    // right after the previous one.
    std::vector<uint32_t> offsets, counts;
    for (const Bytes &s : strips_) {
        offsets.push_back(static_cast<uint32_t>(file.size()));
        counts.push_back(static_cast<uint32_t>(s.size()));
        file.insert(file.end(), s.begin(), s.end());
    }

    // Expand the strip-table placeholders into two real entries.
    std::vector<Entry> entries;
    for (const Entry &e : entries_) {
        if (!e.stripTags) {
            entries.push_back(e);
            continue;
        }
        // k 0 emits offsets under tag 273 and k 1 byte counts under 279; with kShort each value
        // keeps only its low 16 bits.
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint32_t> &v = k == 0 ? offsets : counts;
            Entry t{static_cast<uint16_t>(k == 0 ? 273 : 279), e.type, static_cast<uint32_t>(v.size()), {}};
            for (uint32_t x : v) {
                if (e.type == kShort)
                    Put2(t.data, static_cast<uint16_t>(x));
                else
                    Put4(t.data, x);
            }
            entries.push_back(t);
        }
    }

    // Out-of-line values go before the IFD.
    std::vector<uint32_t> fields(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // Raw-field entries and values of four bytes or fewer live in the entry itself; for those,
        // fields[i] stays 0.
        if (e.rawField || e.data.size() <= 4)
            continue;
        // Each stored value starts on an even offset, so a 5-byte string at offset 8 pushes the
        // next value to 14.
        if (file.size() % 2)
            file.push_back(0);
        fields[i] = static_cast<uint32_t>(file.size());
        file.insert(file.end(), e.data.begin(), e.data.end());
    }
    // The IFD also starts on an even offset.
    if (file.size() % 2)
        file.push_back(0);
    uint32_t ifd = static_cast<uint32_t>(file.size());
    // The count covers the expanded list, so one StripTags call adds two entries.
    Put2(file, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        Put2(file, e.tag);
        Put2(file, e.type);
        Put4(file, e.count);
        if (e.rawField) {
            Put4(file, e.field);
        } else if (e.data.size() <= 4) {
            // Inline values are left-aligned and zero-padded: a single little-endian short 1
            // becomes 01 00 00 00.
            Bytes f = e.data;
            f.resize(4, 0);
            file.insert(file.end(), f.begin(), f.end());
        } else {
            Put4(file, fields[i]);
        }
    }
    // A next-IFD offset of 0 ends the chain after this one directory.
    Put4(file, 0);

    // Header bytes 4 to 7 were written as zeros; they now receive the computed IFD position, or
    // the IfdOffset override when one was set.
    Bytes head;
    Put4(head, ifdSet_ ? ifd_ : ifd);
    std::memcpy(file.data() + 4, head.data(), 4);
    return file;
}

// Keeps the low bytesPerSample bytes of each value: 0x0102 with 2 bytes gives 01 02 big-endian and
// 02 01 little-endian, and higher bytes are dropped.
Bytes PackInts(const std::vector<uint32_t> &values, int bytesPerSample, bool bigEndian)
{
    Bytes out;
    for (uint32_t v : values)
        for (int i = 0; i < bytesPerSample; ++i) {
            int shift = bigEndian ? 8 * (bytesPerSample - 1 - i) : 8 * i;
            out.push_back((v >> shift) & 0xff);
        }
    return out;
}

// memcpy carries each float's exact bit pattern, including NaN payloads and the sign of zero.
Bytes PackFloats(const std::vector<float> &values, bool bigEndian)
{
    std::vector<uint32_t> bits;
    for (float f : values) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        bits.push_back(u);
    }
    return PackInts(bits, 4, bigEndian);
}

// Not routed through PackInts because the bit pattern needs 64 bits.
Bytes PackDoubles(const std::vector<double> &values, bool bigEndian)
{
    Bytes out;
    for (double d : values) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i) {
            int shift = bigEndian ? 8 * (7 - i) : 8 * i;
            out.push_back((u >> shift) & 0xff);
        }
    }
    return out;
}

// Each sample's low bits are shifted into acc, and whole bytes leave from its top once held
// reaches 8. At a row end, leftover bits are moved to the top of one more byte. For width 3, bits
// 4 and values 1, 2, 3 the output is 0x12, 0x30. A final short row packs only the values it has.
Bytes PackBitRows(const std::vector<uint32_t> &values, int width, int bits)
{
    Bytes out;
    for (size_t start = 0; start < values.size(); start += width) {
        uint64_t acc = 0;
        int held = 0;
        for (int x = 0; x < width && start + x < values.size(); ++x) {
            // 32 bits needs its own mask because shifting 1u by 32 is undefined.
            acc = (acc << bits) | (values[start + x] & ((bits == 32) ? 0xffffffffu : ((1u << bits) - 1)));
            held += bits;
            while (held >= 8) {
                out.push_back((acc >> (held - 8)) & 0xff);
                held -= 8;
            }
        }
        if (held > 0)
            out.push_back((acc << (8 - held)) & 0xff);
    }
    return out;
}

// Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x03 becomes 0xC0.
Bytes ReverseBits(const Bytes &data)
{
    Bytes out;
    for (uint8_t b : data) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i))
                r |= 0x80 >> i;
        out.push_back(r);
    }
    return out;
}

void WriteHugeListable(const std::string &path, uint32_t width, uint32_t height, uint16_t bits)
{
    // Every strip gets this byte count from offset 8, so after the truncate below each strip ends
    // exactly at the end of the file.
    constexpr uint32_t kCount = 0xfffffff0u;
    // A full table of 3839 growing strings, 1 + 2 + ... + 3839 bytes, takes
    // less than 6 KiB of codes.
    const uint64_t most = uint64_t{kCount} / 6144 * (uint64_t{3839} * 3840 / 2);
    const uint64_t rowBytes = (uint64_t{width} * bits + 7) / 8;
    // most bounds what one strip may decode to: kCount / 6144 = 699050 tables of 7,370,880 bytes
    // each. For width 100000 at 32 bits, a 400000-byte row allows about 12.9 million rows, so rows
    // is clamped to the height and one strip holds them all.
    uint64_t rows = most / rowBytes;
    if (rows == 0)
        throw std::runtime_error("no strip holds a row of " + path);
    if (rows > height)
        rows = height;
    // Ceiling division: height 10 with 4 rows per strip needs 3 strips.
    const size_t strips = static_cast<size_t>((height + rows - 1) / rows);
    TiffBuilder b;
    b.Image(width, height, bits).Short(259, 5).Long(278, static_cast<uint32_t>(rows));
    // All offsets 8 and all counts kCount, so the strips overlap each other and the IFD that Build
    // writes after the header.
    b.Longs(273, std::vector<uint32_t>(strips, 8)).Longs(279, std::vector<uint32_t>(strips, kCount));
    const Bytes file = b.Build();
    // The truncate below sets the length to 8 + kCount, so a longer build would lose its tail and
    // is refused instead.
    if (file.size() > 8 + uint64_t{kCount})
        throw std::runtime_error("strip tables beyond the strips of " + path);
    WriteFile(path, file);
    // Growing the file by truncate leaves a hole that reads back as zeros.
    if (truncate(path.c_str(), static_cast<off_t>(8 + uint64_t{kCount})) != 0)
        throw std::runtime_error("cannot extend " + path);
}
