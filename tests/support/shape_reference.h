// Fixtures and a direct reference for the shape tools' tests: weighted slice
// series written as TIFFs, the weights each pixel must get, and the centre
// and second moments computed the slow way (two passes, long double).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "placed_images.h"

// One image or slice: its stored values and the weight each pixel gets.
struct WeightedSlice {
    TestImage image;
    double Weight(int x, int y) const { return image.Raw(x, y) * image.scale + image.offset; }
};

inline std::string ShapeSlicePath(const std::string &dir, size_t z)
{
    char name[32];
    std::snprintf(name, sizeof name, "/s%03zu.tif", z);
    return dir + name;
}

// Float slices s000.tif, s001.tif, ... (name order is slice order), each
// w x h with the values given row by row.
struct SliceValues {
    int w, h;
    std::vector<double> values;
};

inline std::vector<WeightedSlice> WriteShapeSeries(const std::string &dir, const std::vector<SliceValues> &slices)
{
    std::filesystem::create_directories(dir);
    std::vector<WeightedSlice> out;
    for (size_t z = 0; z < slices.size(); ++z)
        out.push_back({WriteFloatValues(ShapeSlicePath(dir, z), slices[z].w, slices[z].h, slices[z].values)});
    return out;
}

// Every number printed, in order ("nan", "-nan" and "inf" included).
inline std::vector<double> PrintedNumbers(const std::string &text)
{
    std::vector<double> numbers;
    const char *p = text.c_str();
    for (;;) {
        char *end;
        const double v = std::strtod(p, &end);
        if (end == p)
            break;
        numbers.push_back(v);
        p = end;
    }
    return numbers;
}

// True when printed (6 significant digits) is what want rounds to.
inline bool PrintedAs(double printed, long double want)
{
    const long double tolerance = 6e-6L * std::fabs(want) + 1e-12L;
    return std::fabs(static_cast<long double>(printed) - want) <= tolerance;
}

// Centre (pixel units, centres at i + 0.5) and the second moments about it,
// each pixel spread over its unit cube (variance 1/12 on each axis), scaled
// by the units: cov[i][j] = sum t (p_i - c_i)(p_j - c_j) U_i U_j / S, the
// diagonal plus U_i^2 / 12.
struct ReferenceShape {
    long double S = 0, centre[3] = {0, 0, 0}, cov[3][3] = {};
};

inline ReferenceShape ShapeOf(const std::vector<WeightedSlice> &slices, const double units[3])
{
    ReferenceShape r;
    long double first[3] = {0, 0, 0};
    for (size_t z = 0; z < slices.size(); ++z)
        for (int y = 0; y < slices[z].image.h; ++y)
            for (int x = 0; x < slices[z].image.w; ++x) {
                const long double t = slices[z].Weight(x, y);
                r.S += t;
                first[0] += t * (x + 0.5L), first[1] += t * (y + 0.5L), first[2] += t * (z + 0.5L);
            }
    for (int i = 0; i < 3; ++i)
        r.centre[i] = first[i] / r.S;
    for (size_t z = 0; z < slices.size(); ++z)
        for (int y = 0; y < slices[z].image.h; ++y)
            for (int x = 0; x < slices[z].image.w; ++x) {
                const long double t = slices[z].Weight(x, y);
                const long double d[3] = {x + 0.5L - r.centre[0], y + 0.5L - r.centre[1], z + 0.5L - r.centre[2]};
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        r.cov[i][j] += t * d[i] * d[j];
            }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r.cov[i][j] = r.cov[i][j] / r.S * units[i] * units[j];
        r.cov[i][i] += units[i] * units[i] / 12.0L;
    }
    return r;
}
