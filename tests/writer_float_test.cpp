/*
 * Checks the single-precision writer: two rows are stored with the min/max description, parsed
 * back, and the samples, the SIF_F_min and SIF_F_max extremes and the stored text are compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <type_traits>

#include "files.h"
#include "imagelib.h"
#include "tiff_check.h"

static_assert(std::is_same_v<Pixel, float>, "this test is for the single-precision build");

TEST(WriterFloat, StoresFloatRowsAndFloatExtremes)
{
    TempDir dir;
    float row0[] = {0.1f, -2.5f, 3e38f};
    float row1[] = {1.0f / 3, 7, -0.0f};
    Pixel *rows[] = {row0, row1};
    std::string path = dir / "f.tif";
    StoreImageFile_Float(path.c_str(), 3, 2, rows, SIF_F_desc);
    auto t = ParseWrittenTiffFile(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, (std::vector<float>{0.1f, -2.5f, 3e38f, 1.0f / 3, 7, -0.0f}));
    EXPECT_EQ(SIF_F_min, -2.5f);
    EXPECT_EQ(SIF_F_max, 3e38f);
    char expected[2048];
    // The expected text prints the float extremes widened to double, six decimals each, separated
    // by a tab.
    std::snprintf(expected, sizeof expected, "%lf\t%lf", static_cast<double>(-2.5f), static_cast<double>(3e38f));
    EXPECT_EQ(*t->description, expected);
    EXPECT_EQ(t->smax, 3e38f);
}
