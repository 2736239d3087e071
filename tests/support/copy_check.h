// Checks for the outputs of the programs that copy or average exactly: a
// written image, or a written series of numbered slices, against the values
// a test computed, to the bit (so the sign of zero counts), naming the
// first pixels that differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "tiff_check.h"

// expected: width x height values, row 0 first, before rounding to float.
inline void ExpectWrittenImage(const std::string &path, int64_t width, int64_t height,
                               const std::vector<double> &expected)
{
    auto t = ParseWrittenTiffFile(path);
    ASSERT_TRUE(t) << path;
    ASSERT_EQ(int64_t{t->width}, width) << path;
    ASSERT_EQ(int64_t{t->height}, height) << path;
    ASSERT_EQ(t->pixels.size(), expected.size()) << path;
    int reported = 0;
    for (size_t i = 0; i < expected.size() && reported < 5; ++i) {
        const float want = static_cast<float>(expected[i]);
        if (FloatBits(t->pixels[i]) != FloatBits(want)) {
            ADD_FAILURE() << path << " pixel (" << i % width << ", " << i / width << "): " << t->pixels[i]
                          << " instead of " << want;
            ++reported;
        }
    }
    ASSERT_TRUE(t->description) << path;
    EXPECT_EQ(*t->description, MinMaxText(expected)) << path;
}

// slices: the values of each slice of a series written into dir, as
// ExpectWrittenImage takes them; dir holds those slices and nothing else.
inline void ExpectWrittenSeries(const std::string &dir, int64_t width, int64_t height,
                                const std::vector<std::vector<double>> &slices)
{
    const int64_t count = static_cast<int64_t>(slices.size());
    for (int64_t k = 0; k < count; ++k)
        ExpectWrittenImage(dir + "/" + SliceName(k, count), width, height, slices[k]);
    EXPECT_EQ(EntryCount(dir), slices.size()) << dir;
}
