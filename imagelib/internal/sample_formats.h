// The sample formats that the TIFF reader takes, and how the rows of each are
// read: a new format is one entry of kSampleFormats (and its row reader).
// Not part of the library's public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "reader_internal.h"

namespace rif {

// A set of BitsPerSample values from 1 to 64.
class Depths {
  public:
    constexpr Depths(std::initializer_list<int> depths)
    {
        for (int d : depths)
            set_ |= uint64_t{1} << (d - 1);
    }
    static constexpr Depths Range(int low, int high)
    {
        Depths range;
        for (int d = low; d <= high; ++d)
            range.set_ |= uint64_t{1} << (d - 1);
        return range;
    }
    // False for any value outside 1 to 64.
    constexpr bool Has(long depth) const { return depth >= 1 && depth <= 64 && (set_ >> (depth - 1) & 1); }

  private:
    constexpr Depths() = default;
    uint64_t set_ = 0;
};

// Reads the next row of the image, width samples, into row. The library is
// built once with double and once with float pixels (Pixel), so every row
// reader comes in both.
template <class P> using RowReader = void (*)(P *row, size_t width);

// A format's row reader in both pixel types, chosen once per image by its
// layout (depth and byte order), after installing what its rows need.
struct RowReaders {
    RowReader<double> (*doubles)(const Layout &layout);
    RowReader<float> (*floats)(const Layout &layout);

    template <class P> RowReader<P> For(const Layout &layout) const
    {
        if constexpr (std::is_same_v<P, float>)
            return floats(layout);
        else
            return doubles(layout);
    }
};

// The RowReaders of a class template Rows<P> with a static Select(layout).
template <template <class> class Rows> inline constexpr RowReaders kRowsOf{Rows<double>::Select, Rows<float>::Select};

// Unsigned integers: unpacked and undifferenced by NextIntegerSamples, each
// value converted to the nearest pixel value (exact in double).
template <class P> struct IntegerRows {
    static void Read(P *row, size_t width)
    {
        for (size_t x0 = 0; x0 < width; x0 += kBlockSamples) {
            const size_t n = width - x0 < kBlockSamples ? width - x0 : kBlockSamples;
            const uint32_t *values = NextIntegerSamples(n, x0 == 0);
            for (size_t i = 0; i < n; ++i)
                row[x0 + i] = static_cast<P>(values[i]);
        }
    }
    static RowReader<P> Select(const Layout &layout)
    {
        UseIntegerSamples(layout.bits, layout.big);
        return Read;
    }
};

// IEEE floating point: Size-byte samples read by Get in the file's byte order.
template <class P> struct RealRows {
    template <size_t Size, auto Get> static void Read(P *row, size_t width)
    {
        for (size_t x0 = 0; x0 < width; x0 += kBlockSamples) {
            const size_t n = width - x0 < kBlockSamples ? width - x0 : kBlockSamples;
            const uint8_t *samples = NextSampleBytes(Size * n);
            for (size_t i = 0; i < n; ++i)
                row[x0 + i] = static_cast<P>(Get(samples + Size * i));
        }
    }
    static RowReader<P> Select(const Layout &layout)
    {
        if (layout.bits == 32)
            return layout.big ? Read<4, GetFM> : Read<4, GetFI>;
        return layout.big ? Read<8, GetDM> : Read<8, GetDI>;
    }
};

struct SampleFormat {
    long value;          // of the SampleFormat tag (339)
    Depths depths;       // the BitsPerSample values taken; any other: "bad bits per sample."
    long missingDepth;   // the depth when BitsPerSample is absent; 0: "bad bits per sample."
    bool differencing;   // Predictor 2 applies; else "unapplicable differencing predictor."
    bool reportsDepth;   // the reader's result is the depth (the PV conversion applies), else 0
    RowReaders rows;
};

// Any other SampleFormat: "unknown sample format.", checked before the depth.
inline constexpr SampleFormat kSampleFormats[] = {
    {1, Depths::Range(1, 32), 1, true, true, kRowsOf<IntegerRows>}, // unsigned integers
    {3, {32, 64}, 0, false, false, kRowsOf<RealRows>},             // IEEE floating point
};

// The entry of a SampleFormat value; null when the reader does not take it.
inline const SampleFormat *FindSampleFormat(long value)
{
    for (const SampleFormat &f : kSampleFormats)
        if (f.value == value)
            return &f;
    return nullptr;
}

} // namespace rif
