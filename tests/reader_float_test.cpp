// The single-precision build: rows of floats.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "files.h"
#include "imagelib.h"
#include "tiff_builder.h"

// Tests that the single-precision read path returns float rows. Float samples keep their exact bit
// pattern, and doubles and wide integers round to the nearest float. The description-driven
// conversion also stores floats. ReadRows flattens and frees the rows the reader returns, and
// ExpectSameBits compares them bit for bit. The static_assert stops this file from building
// against a Pixel that is not the size of a float.
static_assert(sizeof(Pixel) == sizeof(float), "this test links the single-precision library");

namespace {

// Reads through ReadImageFile_Float and stores the returned depth in *bits when a pointer is
// given. It then appends rows 0 to h-1 into one vector, row 0 first, and releases them with
// FreeImageRows.
std::vector<float> ReadRows(const std::string &path, int *bits = nullptr)
{
    int w, h;
    Pixel **rows;
    int b = ReadImageFile_Float(path.c_str(), &w, &h, &rows, nullptr);
    if (bits)
        *bits = b;
    std::vector<float> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), rows[y], rows[y] + w);
    FreeImageRows(rows, h);
    return out;
}

void ExpectSameBits(const std::vector<float> &got, const std::vector<float> &want)
{
    ASSERT_EQ(got.size(), want.size());
    // Compares uint32 patterns, so -0.0f differs from 0.0f and a NaN must keep its exact payload.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
            << i << ": " << got[i] << " instead of " << want[i];
}

TEST(FloatRows, SinglesAreStoredAsRead)
{
    // A signalling NaN keeps its pattern: no widening on the way.
    const std::vector<float> v = {std::bit_cast<float>(0x7fa00001u), -0.0f, 1e-45f, 3.5f,
                                  std::numeric_limits<float>::infinity(), -2.75e30f};
    TempDir dir;
    for (bool big : {false, true}) {
        TiffBuilder b(big);
        // Three floats per row, one row per strip (tag 278 set to 1), built once in each byte
        // order.
        b.Image(3, 2, 32, 3).Long(278, 1).Strip(PackFloats({v[0], v[1], v[2]}, big));
        b.Strip(PackFloats({v[3], v[4], v[5]}, big)).StripTags().Write(dir / "f.tif");
        int bits = -1;
        ExpectSameBits(ReadRows(dir / "f.tif", &bits), v);
        // The reader reports depth 0 for these floating-point samples.
        EXPECT_EQ(bits, 0);
    }
}

TEST(FloatRows, DoublesRoundToNearestFloat)
{
    // 1 + 2^-23 + 2^-24 lies halfway between 1 + 2^-23 and 1 + 2^-22, and the even one is 1 +
    // 2^-22. 3.5e39 exceeds the float range and becomes infinity. 1e-320 is below half the
    // smallest float subnormal and becomes 0.
    const std::vector<double> v = {0.1, 1.0 + 0x1p-30, 1.0 + 0x1p-23 + 0x1p-24, 3.5e39, 1e-320, -1.0 / 3.0};
    // Rounded by hand: ties go to the even significand.
    const std::vector<float> want = {0.1f, 1.0f, 1.0f + 0x1p-22f, std::numeric_limits<float>::infinity(), 0.0f,
                                     -0.333333343f};
    TempDir dir;
    for (bool big : {false, true}) {
        TiffBuilder b(big);
        // FillOrder 2 (tag 266) with the strip bits reversed, so the reader must undo the reversal
        // before decoding the doubles.
        b.Image(6, 1, 64, 3).Short(266, 2).Strip(ReverseBits(PackDoubles(v, big))).StripTags();
        b.Write(dir / "d.tif");
        ExpectSameBits(ReadRows(dir / "d.tif"), want);
    }
}

TEST(FloatRows, IntegersRoundToNearestFloat)
{
    TempDir dir;
    TiffBuilder b(true);
    const std::vector<uint32_t> raw = {16777216, 16777217, 16777219, 4294967295u, 0, 123};
    b.Image(6, 1, 32).Strip(PackInts(raw, 4, true)).StripTags().Write(dir / "u32.tif");
    int bits = 0;
    // 16777217 = 2^24 + 1 ties and rounds to the even 2^24. 16777219 ties between 16777218 and
    // 16777220 and takes 16777220. 4294967295 rounds up to 2^32.
    ExpectSameBits(ReadRows(dir / "u32.tif", &bits), {16777216.0f, 16777216.0f, 16777220.0f, 4294967296.0f, 0, 123});
    EXPECT_EQ(bits, 32);

    // Differencing happens on the integers, before the rounding.
    TiffBuilder p;
    p.Image(3, 1, 16).Short(317, 2).Strip(PackInts({65535, 2, 65535}, 2, false)).StripTags();
    p.Write(dir / "p.tif");
    // 65535 stays; 2 + 65535 wraps modulo 65536 to 1; 1 + 65535 wraps to 0.
    ExpectSameBits(ReadRows(dir / "p.tif"), {65535, 1, 0});
}

TEST(FloatRows, InPlacePVStoresFloats)
{
    TempDir dir;
    TiffBuilder b;
    // The description's two numbers give the conversion: each sample becomes sample * 0.1 + 0.5.
    b.Image(2, 1, 8).Ascii(270, "x 0.5 0.1").Strip({3, 200}).StripTags().Write(dir / "u8.tif");
    int w, h;
    Pixel **rows;
    testing::internal::CaptureStderr();
    Read((dir / "u8.tif").c_str(), &w, &h, &rows);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, dir / "u8.tif" + " : converting PV by TIFF image description tag (warning).\n");
    // The expected value is computed in double and then narrowed, matching the float the rows
    // hold.
    EXPECT_EQ(rows[0][0], static_cast<float>(3 * 0.1 + 0.5));
    EXPECT_EQ(rows[0][1], static_cast<float>(200 * 0.1 + 0.5));
    FreeImageRows(rows, h);
}

} // namespace
