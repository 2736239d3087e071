// Test-side pieces of the resampling references: the automatic extent of an
// axis, the edge rule of the interpolation, and a bit-for-bit comparison of
// written pixels that names the failing pixel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "run_check.h"
#include "tiff_check.h"

// Smallest and largest output coordinate over the corners of the input box,
// the origin corner (0) included, NaN corners ignored; the size is the extent
// rounded, halves upward.
struct RefAxisGrid {
    double min;
    int size;
};

inline RefAxisGrid RefAxis(const std::vector<double> &corners)
{
    double lo = 0, hi = 0;
    for (double c : corners) {
        if (c < lo)
            lo = c;
        if (c > hi)
            hi = c;
    }
    return {lo, static_cast<int>((hi - lo) + 0.5)};
}

// The two cells around coordinate c on an axis of n cells, and the position
// between their centres.
struct RefBracket {
    int lower, upper;
    double f;
};

inline RefBracket RefEnclose(double c, int n)
{
    // The centre at or below c + 0.5 is the upper cell, clamped to the axis.
    const double t = c + 0.5;
    if (std::isnan(t))
        return {n - 1, n - 1, t};
    const double u = std::floor(t);
    return {static_cast<int>(std::clamp(u - 1, 0.0, n - 1.0)), static_cast<int>(std::clamp(u, 0.0, n - 1.0)),
            t - std::clamp(u, 0.0, static_cast<double>(n))};
}

// One output cell at h = h0 + 0.5, which maps to x = h0 + 0.5 of a row of
// five cells holding kRowValues. Interpolating: on W - 0.5 and beyond, the
// edge cell alone; below 0.5, cell 0 alone; in between the two neighbours
// mix. Nearest: the cell containing x, no half-cell shift; PV -1 outside.
struct PointOnRow {
    bool nearest;
    const char *h0;
    float want;
};
inline const std::vector<double> kRowValues = {10, 20, 40, 80, 160};
inline const std::vector<PointOnRow> kPointsOnRow = {
    {false, "4", 160},    {false, "4.4", 160}, {false, "-0.1", 10},   {false, "-0.5", 10},
    {false, "3.75", 140}, {false, "1.5", 30},  {false, "0.25", 12.5}, {false, "2.25", 50},
    {true, "2.499", 40},  {true, "2.5", 80},   {true, "-0.5001", -1}, {true, "4.4999", 160},
    {true, "4.5", -1},    {true, "-0.5", 10},
};

// Values of 0, +-1, +-2, +-2^60 and +-2^61: large terms cancel exactly, so
// whether a small one survives depends on the order of the sums, and the
// rounding of each shows even after rounding to float.
inline std::vector<double> CancellingValues(int w, int h, int seed)
{
    const double big = 1152921504606846976.0;  // 2^60
    const double set[9] = {0, 1, -1, 2, -2, big, -big, 2 * big, -2 * big};
    std::vector<double> values;
    for (int i = 0; i < w * h; ++i)
        values.push_back(set[(i * 29 + seed * 3 + (i * i) % 7) % 9]);
    return values;
}

// Matrix elements as command-line words, exact.
inline std::vector<std::string> MatrixWords(const std::vector<double> &elements)
{
    std::vector<std::string> words;
    char text[64];
    for (double e : elements) {
        std::snprintf(text, sizeof text, "%.17g", e);
        words.push_back(text);
    }
    return words;
}

// got and want hold rows of width pixels; equal means the same bits, or both
// NaN.
inline void ExpectSamePixels(const std::vector<float> &got, const std::vector<float> &want, int width,
                             const std::string &what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < want.size() && reported < 5; ++i) {
        const bool same = (std::isnan(got[i]) && std::isnan(want[i])) || FloatBits(got[i]) == FloatBits(want[i]);
        if (!same) {
            ADD_FAILURE() << what << " pixel (" << i % width << ", " << i / width << "): " << got[i] << " vs "
                          << want[i];
            ++reported;
        }
    }
}

