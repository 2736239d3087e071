// Fixture images for the arithmetic tools' tests: float images written with
// the suite's writer, integer images with a PV description built byte by
// byte, each kept with the values it holds so that a test can compute the
// expected result directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagelib.h"
#include "tiff_builder.h"
#include "tiff_check.h"

// What the reader warns when it converts an integer image by the PV rule.
inline constexpr char kConverting[] = "converting PV by TIFF image description tag";
inline constexpr char kAsIs[] = "using integer PV as is floating-point PV";

struct TestImage {
    int w = 0, h = 0;
    std::vector<double> raw;  // as stored: float-rounded, or the integers
    double offset = 0, scale = 1;
    bool integer = false;
    double Raw(int u, int v) const { return raw[static_cast<size_t>(v) * w + u]; }
};

// Distinct, non-trivial values; seed varies them between images.
inline double FixtureValue(int i, int seed) { return ((i * 37 + seed * 11) % 23) * 0.37 - 3.1 + seed * 0.013; }

inline TestImage WriteFloatValues(const std::string &path, int w, int h, std::vector<double> block)
{
    TestImage t;
    t.w = w, t.h = h;
    std::vector<Pixel *> rows(h);
    for (int y = 0; y < h; ++y)
        rows[y] = block.data() + static_cast<size_t>(y) * w;
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), nullptr);
    for (double v : block)
        t.raw.push_back(static_cast<float>(v));
    return t;
}

inline TestImage WriteFloatImage(const std::string &path, int w, int h, int seed)
{
    std::vector<double> block(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = FixtureValue(static_cast<int>(i), seed);
    return WriteFloatValues(path, w, h, block);
}

// An 8- or 16-bit image whose description gives the pair (offset, scale)
// the PV rule derives from it; the test states the pair it expects.
inline TestImage WriteIntValues(const std::string &path, int w, int h, int bits, const std::string &description,
                                double offset, double scale, const std::vector<uint32_t> &values)
{
    TestImage t;
    t.w = w, t.h = h, t.offset = offset, t.scale = scale, t.integer = true;
    for (uint32_t v : values)
        t.raw.push_back(v);
    TiffBuilder b;
    b.Image(w, h, bits).Ascii(270, description).Strip(PackInts(values, bits / 8, false)).StripTags();
    b.Write(path);
    return t;
}

inline TestImage WriteIntImage(const std::string &path, int w, int h, int bits, const std::string &description,
                               double offset, double scale, int seed)
{
    std::vector<uint32_t> values;
    const uint32_t mask = bits == 8 ? 0xff : 0xffff;
    for (int i = 0; i < w * h; ++i)
        values.push_back(static_cast<uint32_t>(i * 7919 + seed * 104729) & mask);
    return WriteIntValues(path, w, h, bits, description, offset, scale, values);
}

inline std::string MinMaxLine(const std::vector<double> &values) { return MinMaxText(values) + "\n"; }

inline std::vector<float> AsFloats(const std::vector<double> &v) { return std::vector<float>(v.begin(), v.end()); }
