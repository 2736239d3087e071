/*
 * Checks how PVCoefficients turns an image description and a sample bit depth into an offset and
 * scale, and how Read applies that pair to pixels. A table of descriptions drives one
 * parameterized test, which compares the returned flag, both coefficients and the exact stderr
 * warning. The Read tests write a small 16-bit image with TiffBuilder and read it back in two
 * forms: one returns the coefficients and one converts pixels in place. Collect flattens and frees
 * the rows before the tests compare raw or converted values. A floating-point image checks that
 * neither form converts or warns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "imagelib.h"
#include "placed_images.h"
#include "tiff_builder.h"

namespace {

// One table case. bits is the sample depth handed to PVCoefficients, 0 standing for a
// floating-point image; usable, offset and scale are the expected results. A nullopt description
// becomes a null pointer.
struct Rule {
    const char *name;
    std::optional<std::string> description;
    int bits;
    bool usable;
    double offset, scale;
};
void PrintTo(const Rule &r, std::ostream *os) { *os << r.name; }

// NaN never compares equal, so ExpectSameDouble matches this value by isnan.
const double kNaN = std::nan("");

// With two words, offset is the minimum and scale is (max - min) / (2^bits - 1): "-1 1" at 16 bits
// gives -1 and 2 / 65535. Six words use the fifth and sixth as minimum and maximum. Three or four
// words use the last two as offset and scale, and eight or nine words use the seventh and eighth.
// Every unusable case expects 0 and 1. "0.5" plus 2044 zeros is a 2047-character word and is
// accepted; with 3000 zeros it is not.
const Rule kRules[] = {
    {"MinMax8Bit", "0\t255", 8, true, 0, 1},
    {"MinMax16Bit", "-1 1", 16, true, -1, 2.0 / 65535.0},
    {"MinMax1Bit", "0 1", 1, true, 0, 1},
    {"MinMax32Bit", "0 1", 32, true, 0, 1.0 / 4294967295.0},
    {"MinMaxEqual", "3 3", 8, false, 0, 1},
    {"MinAboveMax", "5 2", 8, false, 0, 1},
    {"MinMaxAnyWhitespace", "\n 10\t\v 20 \n", 8, true, 10, 10.0 / 255.0},
    {"MinMaxNumberPrefixes", "2.5mm 7.5mm", 1, true, 2.5, 5},
    {"MinMaxNotANumber", "low 1", 8, false, 0, 1},
    {"SixWordsMinMax", "a b c d 10 20", 4, true, 10, 10.0 / 15.0},
    {"ThreeWords", "x 10 0.5", 8, true, 10, 0.5},
    {"FourWords", "x y 10 0.5", 8, true, 10, 0.5},
    {"EightWords", "a b c d e f -3 2", 8, true, -3, 2},
    {"NineWordsUseSeventhAndEighth", "a b c d e f 7 0.25 9", 8, true, 7, 0.25},
    {"ThreeWordsNoNumbers", "a b c", 8, false, 0, 1},
    {"ScaleZero", "x 10 0", 8, false, 0, 1},
    {"ScaleNegative", "x 10 -1", 8, false, 0, 1},
    {"OffsetNotANumber", "x y 0.5", 8, false, 0, 1},
    {"FiveWords", "1 2 3 4 5", 8, false, 0, 1},
    {"SevenWords", "1 2 3 4 5 6 7", 8, false, 0, 1},
    {"OneWord", "5", 8, false, 0, 1},
    {"Empty", "", 8, false, 0, 1},
    {"BlanksOnly", " \t\n ", 8, false, 0, 1},
    {"NoDescription", std::nullopt, 8, false, 0, 1},
    // A NaN is neither at or above the maximum nor at or below zero.
    {"MinimumNaN", "nan 1", 8, true, kNaN, kNaN},
    {"ScaleNaN", "x 10 nan", 8, true, 10, kNaN},
    {"LongWordBeforeThePair", std::string(3000, 'a') + " 10 0.5", 8, true, 10, 0.5},
    {"CoefficientTooLongForItsBuffer", "x 10 0.5" + std::string(3000, '0'), 8, false, 0, 1},
    {"CoefficientAtBufferSize", "x 10 0.5" + std::string(2044, '0'), 8, true, 10, 0.5},
    {"FloatingPointImage", "0 1", 0, false, 0, 1},
    {"FloatingPointNoDescription", std::nullopt, 0, false, 0, 1},
};

// Values other than NaN are compared exactly, with no tolerance.
void ExpectSameDouble(double got, double want)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_EQ(got, want);
}

class PVRule : public testing::TestWithParam<Rule> {};

TEST_P(PVRule, PairAndWarning)
{
    const Rule &r = GetParam();
    // The text is copied with its terminating NUL into a malloc'd char buffer, since
    // PVCoefficients takes a char pointer; nullptr stands for no description.
    char *description = nullptr;
    if (r.description) {
        description = static_cast<char *>(std::malloc(r.description->size() + 1));
        std::memcpy(description, r.description->c_str(), r.description->size() + 1);
    }
    // No case expects these start values, so each case shows that PVCoefficients writes both
    // outputs.
    double offset = 123, scale = 456;
    testing::internal::CaptureStderr();
    bool usable = PVCoefficients("img.tif", r.bits, description, &offset, &scale);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(usable, r.usable);
    ExpectSameDouble(offset, r.offset);
    ExpectSameDouble(scale, r.scale);
    // Floating-point images (bits 0) print nothing. Every integer depth warns once: kConverting
    // when the pair is usable, kAsIs otherwise.
    if (r.bits == 0)
        EXPECT_EQ(err, "");
    else
        EXPECT_EQ(err, std::string("img.tif : ") + (r.usable ? kConverting : kAsIs) + " (warning).\n");
}

INSTANTIATE_TEST_SUITE_P(Descriptions, PVRule, testing::ValuesIn(kRules),
                         [](const auto &info) { return std::string(info.param.name); });

// Pixels of one Read call, flattened in row order.
struct Read16 {
    std::vector<double> pixels;
    int width = 0, height = 0;
    double offset = 0, scale = 0;
    std::string err;
};

// The 3 x 2 image's samples, row by row. 0 and 65535 are the ends of the 16-bit range, which "-1
// 1" maps to -1 and 1.
std::vector<uint32_t> kRaw = {0, 65535, 100, 7, 40000, 1};

// A 3 x 2 16-bit image whose first strip is one byte too long, so the
// reader's own warning comes before the conversion's.
std::string Write16(const TempDir &dir, const std::optional<std::string> &description)
{
    // Tag 278 (RowsPerStrip) is 1, so each row is its own strip. Tag 270 (ImageDescription)
    // carries the pair text and is left out for nullopt.
    TiffBuilder b(true);
    b.Image(3, 2, 16).Long(278, 1);
    if (description)
        b.Ascii(270, *description);
    Bytes first = PackInts({kRaw[0], kRaw[1], kRaw[2]}, 2, true);
    first.push_back(0);
    b.Strip(first).Strip(PackInts({kRaw[3], kRaw[4], kRaw[5]}, 2, true)).StripTags();
    b.Write(dir / "in.tif");
    return dir / "in.tif";
}

// The rows are freed here, so a caller passes each Read result in exactly once and must not touch
// rows afterwards.
Read16 Collect(int width, int height, Pixel **rows)
{
    Read16 r;
    r.width = width;
    r.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            r.pixels.push_back(rows[y][x]);
    FreeImageRows(rows, height);
    return r;
}

TEST(Read, OffsetScaleFormLeavesPixelsRaw)
{
    TempDir dir;
    std::string path = Write16(dir, "-1 1");
    int w, h;
    Pixel **rows;
    double offset, scale;
    testing::internal::CaptureStderr();
    // Passing offset and scale asks for the coefficients, so the pixels stay exactly the stored
    // samples.
    Read(path.c_str(), &w, &h, &rows, &offset, &scale);
    std::string err = testing::internal::GetCapturedStderr();
    Read16 r = Collect(w, h, rows);
    EXPECT_EQ(err, path + " : too many codes (warning).\n" + path + " : " + kConverting + " (warning).\n");
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(scale, 2.0 / 65535.0);
    EXPECT_EQ(r.pixels, std::vector<double>(kRaw.begin(), kRaw.end()));
}

TEST(Read, InPlaceFormConvertsEveryPixel)
{
    TempDir dir;
    std::string path = Write16(dir, "-1 1");
    int w, h;
    Pixel **rows;
    testing::internal::CaptureStderr();
    // Without the pointers the pair is applied to each pixel as raw * 2 / 65535 - 1, so 0 becomes
    // -1 and 65535 becomes 1.
    Read(path.c_str(), &w, &h, &rows);
    std::string err = testing::internal::GetCapturedStderr();
    Read16 r = Collect(w, h, rows);
    EXPECT_EQ(err, path + " : too many codes (warning).\n" + path + " : " + kConverting + " (warning).\n");
    ASSERT_EQ(r.pixels.size(), kRaw.size());
    const double scale = 2.0 / 65535.0;
    for (size_t i = 0; i < kRaw.size(); ++i)
        EXPECT_EQ(r.pixels[i], kRaw[i] * scale + -1.0) << i;
    EXPECT_EQ(r.pixels[0], -1.0);
    EXPECT_EQ(r.pixels[1], 1.0);
}

TEST(Read, InPlaceFormWithoutPairKeepsRawValues)
{
    // A missing description and a minimum above the maximum both leave no usable pair, so kAsIs is
    // warned and the pixels keep their raw values.
    for (std::optional<std::string> d : {std::optional<std::string>(), std::optional<std::string>("5 2")}) {
        TempDir dir;
        std::string path = Write16(dir, d);
        int w, h;
        Pixel **rows;
        testing::internal::CaptureStderr();
        Read(path.c_str(), &w, &h, &rows);
        std::string err = testing::internal::GetCapturedStderr();
        Read16 r = Collect(w, h, rows);
        EXPECT_EQ(err, path + " : too many codes (warning).\n" + path + " : " + kAsIs + " (warning).\n");
        EXPECT_EQ(r.pixels, std::vector<double>(kRaw.begin(), kRaw.end()));
    }
}

TEST(Read, FloatingPointImageIsUsedAsStoredSilently)
{
    TempDir dir;
    TiffBuilder b;
    b.Image(2, 1, 32, 3).Ascii(270, "0 1").Strip(PackFloats({2.5f, -7}, false)).StripTags();
    b.Write(dir / "f.tif");
    int w, h;
    Pixel **rows;
    double offset = 9, scale = 9;
    testing::internal::CaptureStderr();
    Read((dir / "f.tif").c_str(), &w, &h, &rows, &offset, &scale);
    Read16 raw = Collect(w, h, rows);
    Read((dir / "f.tif").c_str(), &w, &h, &rows);
    Read16 converted = Collect(w, h, rows);
    // The capture spans both reads, so the empty string shows that neither form warns.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    // The coefficient form reports the identity pair, not the "0 1" from the description.
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(scale, 1);
    EXPECT_EQ(raw.pixels, (std::vector<double>{2.5, -7}));
    EXPECT_EQ(converted.pixels, raw.pixels);
}

} // namespace
