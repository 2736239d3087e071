// Checks for the copy programs' outputs: a written image against the values
// a test computed, to the bit (so the sign of zero counts), naming the
// first pixels that differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tiff_check.h"

inline uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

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
