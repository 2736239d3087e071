// Checks shared by the statistics tools' tests: a written image against the
// values expected, NaN-aware.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "placed_images.h"
#include "tiff_check.h"

// The written image is width x height and holds exactly the expected values
// rounded to float (NaN where NaN is expected), with their min/max text.
inline void ExpectWrittenImage(const std::string &path, int width, int height, const std::vector<double> &expected)
{
    auto t = ParseWrittenTiffFile(path);
    ASSERT_TRUE(t) << path;
    EXPECT_EQ(t->width, static_cast<uint32_t>(width)) << path;
    EXPECT_EQ(t->height, static_cast<uint32_t>(height)) << path;
    ASSERT_EQ(t->pixels.size(), expected.size()) << path;
    for (size_t i = 0; i < expected.size(); ++i) {
        const float want = static_cast<float>(expected[i]);
        const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(t->pixels[i])) << path << " pixel (" << x << ", " << y << ")";
        else
            EXPECT_EQ(t->pixels[i], want) << path << " pixel (" << x << ", " << y << ")";
    }
    ASSERT_TRUE(t->description) << path;
    EXPECT_EQ(*t->description, MinMaxText(expected)) << path;
}

// The PV value of pixel i of a fixture image.
inline double PixelValue(const TestImage &t, size_t i)
{
    return t.integer ? t.raw[i] * t.scale + t.offset : t.raw[i];
}
