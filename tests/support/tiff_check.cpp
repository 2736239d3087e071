/*
 * Checks files laid out as a little-endian header, float32 pixels from offset 8, one IFD of 13 or
 * 14 entries, and an optional out-of-line description. ParseWrittenTiff reports each mismatch
 * through ADD_FAILURE and returns nullopt, so a caller both fails the test and skips checks that
 * depend on the parse. On success it returns the entries, size, tag 340/341 values and pixels.
 * MinMaxText builds the min/max text that tests compare against.
 */
#include "tiff_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// Little-endian only, matching the II header checked below; callers check bounds before reading.
uint16_t Get2(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get4(const Bytes &b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
float AsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace

std::optional<WrittenTiff> ParseWrittenTiff(const Bytes &b)
{
    // 8 + 170 - 8 is 170, the size with no pixels: 8 header bytes plus 2 + 13 × 12 + 4 IFD bytes.
    if (b.size() < 8 + 170 - 8) {
        ADD_FAILURE() << "file too short: " << b.size();
        return std::nullopt;
    }
    if (b[0] != 'I' || b[1] != 'I' || Get2(b, 2) != 42) {
        ADD_FAILURE() << "bad header";
        return std::nullopt;
    }
    const uint32_t ifd = Get4(b, 4);
    // ifd + 2 within the size keeps the entry-count read in bounds.
    if (ifd < 8 || ifd % 4 != 0 || ifd + 2 > b.size()) {
        ADD_FAILURE() << "bad IFD offset " << ifd;
        return std::nullopt;
    }
    // Pixels fill the bytes between header and IFD, so N is their byte count.
    const uint32_t N = ifd - 8;
    const uint16_t count = Get2(b, ifd);
    if (count != 13 && count != 14) {
        ADD_FAILURE() << "entry count " << count;
        return std::nullopt;
    }
    // The 14th entry is the description, tag 270, placed sixth in the order below.
    const bool hasText = count == 14;
    if (ifd + 2 + 12u * count + 4 > b.size()) {
        ADD_FAILURE() << "IFD runs past the end";
        return std::nullopt;
    }
    WrittenTiff t;
    for (int i = 0; i < count; ++i) {
        size_t at = ifd + 2 + 12 * i;
        t.entries.push_back({Get2(b, at), Get2(b, at + 2), Get4(b, at + 4), Get4(b, at + 8)});
    }
    if (Get4(b, ifd + 2 + 12 * count) != 0) {
        ADD_FAILURE() << "next IFD offset not 0";
        return std::nullopt;
    }

    // The fixed entries, in order; 0 in the field column means "checked below".
    struct Want {
        uint16_t tag, type;
        bool fixedField;
        uint32_t field;
    };
    std::vector<Want> want = {{256, 4, false, 0}, {257, 4, false, 0}, {258, 3, true, 32},  {259, 3, true, 1},
                              {262, 3, true, 1}};
    if (hasText)
        want.push_back({270, 2, false, 0});
    // StripOffsets must be 8 and StripByteCounts N: one strip spans all pixels.
    std::vector<Want> rest = {{273, 4, true, 8}, {277, 3, true, 1},  {278, 4, false, 0}, {279, 4, true, N},
                              {284, 3, true, 1}, {339, 3, true, 3},  {340, 11, false, 0}, {341, 11, false, 0}};
    want.insert(want.end(), rest.begin(), rest.end());
    bool ok = true;
    for (size_t i = 0; i < want.size(); ++i) {
        const WrittenEntry &e = t.entries[i];
        // Only the description may have a count other than 1.
        if (e.tag != want[i].tag || e.type != want[i].type || (e.tag != 270 && e.count != 1) ||
            (want[i].fixedField && e.field != want[i].field)) {
            ADD_FAILURE() << "entry " << i << ": tag " << e.tag << " type " << e.type << " count " << e.count
                          << " field " << e.field;
            ok = false;
        }
    }
    if (!ok)
        return std::nullopt;
    t.width = t.entries[0].field;
    t.height = t.entries[1].field;
    const size_t k = hasText ? 8 : 7; // RowsPerStrip
    // The product is taken in 64 bits; a 3 × 2 image needs N = 24.
    if (t.entries[k].field != t.height || static_cast<uint64_t>(t.width) * t.height * 4 != N) {
        ADD_FAILURE() << "size fields disagree";
        return std::nullopt;
    }
    // Tags 340 and 341 are the last two entries, and their inline fields hold float bits.
    t.smin = AsFloat(t.entries[count - 2].field);
    t.smax = AsFloat(t.entries[count - 1].field);

    // 13 entries end at N + 170 and 14 at N + 182, where a description longer than four bytes must
    // start and which it extends.
    size_t expectedSize = N + 170;
    if (hasText) {
        const WrittenEntry &d = t.entries[5];
        expectedSize = N + 182;
        if (d.count == 0) {
            ADD_FAILURE() << "description count 0";
            return std::nullopt;
        }
        Bytes text;
        // Four bytes or fewer sit in entry 5's own field, and every byte past count must be zero.
        if (d.count <= 4) {
            size_t at = ifd + 2 + 12 * 5 + 8;
            text.assign(b.begin() + at, b.begin() + at + 4);
            for (size_t i = d.count; i < 4; ++i)
                if (text[i] != 0) {
                    ADD_FAILURE() << "inline description not zero-padded";
                    return std::nullopt;
                }
        } else {
            if (d.field != N + 182 || N + 182 + d.count > b.size()) {
                ADD_FAILURE() << "description at " << d.field;
                return std::nullopt;
            }
            text.assign(b.begin() + d.field, b.begin() + d.field + d.count);
            expectedSize += d.count;
        }
        // count includes the NUL, so a count of 3 over "ab\0" gives the description "ab".
        if (text[d.count - 1] != 0) {
            ADD_FAILURE() << "description without its NUL";
            return std::nullopt;
        }
        t.description = std::string(text.begin(), text.begin() + d.count - 1);
    }
    if (b.size() != expectedSize) {
        ADD_FAILURE() << "file is " << b.size() << " bytes, layout says " << expectedSize;
        return std::nullopt;
    }
    // N / 4 floats are read from offset 8 onward, in file order.
    for (uint32_t i = 0; i < N / 4; ++i)
        t.pixels.push_back(AsFloat(Get4(b, 8 + 4 * i)));
    return t;
}

std::optional<WrittenTiff> ParseWrittenTiffFile(const std::string &path) { return ParseWrittenTiff(ReadFile(path)); }

std::string MinMaxText(const std::vector<double> &values)
{
    // at(0) throws std::out_of_range on an empty vector. Comparisons with NaN are false, so a NaN
    // first value leaves both extremes NaN.
    double lo = values.at(0), hi = values.at(0);
    for (double v : values) {
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    char text[2048];
    std::snprintf(text, sizeof text, "%lf\t%lf", lo, hi);
    return text;
}
