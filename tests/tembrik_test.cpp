/*
 * Runs the tembrik program on TIFF files built per case and compares its exit status, standard
 * error and standard output with exact text or with a ShapeOf reference. The output is a size
 * line, the total weight in %lf, and, unless the total is within 1e-9 of zero or NaN, a centre.
 * The centre averages pixel centres at x + 0.5 and y + 0.5 (and z for series) by weight.
 * Single-image tests pass one path; series tests pass a directory and a list argument, and pin
 * whether errors come before or after the size line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "files.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"
#include "shape_reference.h"
#include "tiff_builder.h"

namespace {

const char kUsage[] = "usage : tembrik TIFF\n        tembrik directory nameFile\n";
// Unit pixel size on every axis, so ShapeOf gives its centre in pixel units like the program's
// output.
const double kUnits[3] = {1, 1, 1};

// One pixel image stored as a 64-bit float, so that any double is its weight.
void DoublePixel(const std::string &path, double value)
{
    // A 1 × 1, 64-bit image with sample format 3, whose 8-byte little-endian strip Build places at
    // offset 8.
    TiffBuilder().Image(1, 1, 64, 3).Strip(PackDoubles({value}, false)).StripTags().Write(path);
}

std::vector<double> Zeros(int n) { return std::vector<double>(n, 0.0); }

// Row-major: the value lands at index y × w + x.
std::vector<double> OnePixel(int w, int h, int x, int y, double t)
{
    std::vector<double> v = Zeros(w * h);
    v[y * w + x] = t;
    return v;
}

TEST(Tembrik, UsageOnAnyOtherArgumentCount)
{
    // Counts 0, 3 and 4 must each print kUsage.
    ExpectUsageOn("tembrik", {0, 3, 4}, kUsage);
}

struct ImageCase {
    const char *label;
    int w, h;
    std::vector<double> values;
    const char *out;
};

void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.label; }

// OnePixel's centre is its pixel's centre, 4.5 and 1.5. In NegativeTotalHasACentre the total is -4
// and the x sum is -1 × 0.5 + -3 × 2.5 = -8, so x is 2.
const std::vector<ImageCase> kImageCases = {
    {"OnePixel", 6, 3, OnePixel(6, 3, 4, 1, 2), "6\t3\n2.000000\n4.5\t1.5\n"},
    {"UniformIsTheGeometricCentre", 5, 3, std::vector<double>(15, 1.0), "5\t3\n15.000000\n2.5\t1.5\n"},
    {"AllZero", 4, 2, Zeros(8), "4\t2\n0.000000\n"},
    // Weights cancel: no centre of a zero total.
    {"Cancelling", 2, 1, {3, -3}, "2\t1\n0.000000\n"},
    {"NegativeTotalHasACentre", 3, 1, {-1, 0, -3}, "3\t1\n-4.000000\n2\t0.5\n"},
};

class TembrikImage : public testing::TestWithParam<ImageCase> {};

TEST_P(TembrikImage, PrintsSizeWeightAndCentre)
{
    const ImageCase &c = GetParam();
    TempDir dir;
    WriteFloatValues(dir / "in.tif", c.w, c.h, c.values);
    RunResult r = RunProgram("tembrik", {dir / "in.tif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, TembrikImage, testing::ValuesIn(kImageCases), CaseLabel());

TEST(Tembrik, CentreOnlyOutsideTheLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double weight;
        bool centre;
    };
    // 1e-9 of either sign is the largest weight without a centre, and the next double beyond it
    // the smallest with one; NaN never gets one.
    const Case cases[] = {
        {1e-9, false},
        {-1e-9, false},
        {std::nextafter(1e-9, 1.0), true},
        {std::nextafter(-1e-9, -1.0), true},
        {nan, false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        DoublePixel(dir / "in.tif", c.weight);
        RunResult r = RunProgram("tembrik", {dir / "in.tif"});
        EXPECT_EQ(r.status, 0) << c.weight << ": " << r.err;
        // The weight line uses %lf, so 1e-9 prints as 0.000000 even though it still decides
        // whether a centre appears.
        char weight[64];
        std::snprintf(weight, sizeof weight, "%lf", c.weight);
        EXPECT_EQ(r.out, "1\t1\n" + std::string(weight) + "\n" + (c.centre ? "0.5\t0.5\n" : "")) << c.weight;
    }
}

// Random weights of both signs, with and without a PV pair, against the
// weighted mean of the pixel centres taken directly.
TEST(Tembrik, ImageCentreMatchesDirectMean)
{
    TempDir dir;
    struct Input {
        std::string name;
        WeightedSlice slice;
        const char *warning;
    };
    std::vector<double> values;
    for (int i = 0; i < 7 * 5; ++i)
        values.push_back(FixtureValue(i, 3) + 1.5);
    const std::vector<Input> inputs = {
        {"f.tif", {WriteFloatValues(dir / "f.tif", 7, 5, values)}, nullptr},
        {"i.tif", {WriteIntImage(dir / "i.tif", 6, 4, 16, "-1\t1", -1, 2.0 / 65535, 2)},
         "converting PV by TIFF image description tag"},
        {"j.tif", {WriteIntImage(dir / "j.tif", 5, 9, 8, "x y 10 0.5", 10, 0.5, 3)},
         "converting PV by TIFF image description tag"},
    };
    for (const Input &in : inputs) {
        RunResult r = RunProgram("tembrik", {dir / in.name});
        ASSERT_EQ(r.status, 0) << in.name << ": " << r.err;
        // Integer images warn about converting by the description tag; the float image leaves
        // standard error empty.
        EXPECT_EQ(r.err, in.warning ? dir / in.name + " : " + in.warning + " (warning).\n" : "");
        const ReferenceShape ref = ShapeOf({in.slice}, kUnits);
        const std::vector<double> n = PrintedNumbers(r.out);
        // Five numbers: width, height, total, x and y.
        ASSERT_EQ(n.size(), 5u) << in.name << ": " << r.out;
        EXPECT_EQ(n[0], in.slice.image.w);
        EXPECT_EQ(n[1], in.slice.image.h);
        EXPECT_TRUE(PrintedAs(n[2], ref.S)) << in.name << ": " << n[2];
        EXPECT_TRUE(PrintedAs(n[3], ref.centre[0])) << in.name << ": x " << n[3];
        EXPECT_TRUE(PrintedAs(n[4], ref.centre[1])) << in.name << ": y " << n[4];
    }
}

TEST(Tembrik, UnreadableImage)
{
    TempDir dir;
    RunResult r = RunProgram("tembrik", {dir / "none.tif"});
    EXPECT_TRUE(FailedWith(r, dir / "none.tif" + " : file not found.\n"));
}

TEST(TembrikSeries, TwoUniformSlicesCentreAtOne)
{
    TempDir dir;
    // Two 4 × 3 slices of ones: total 24, x 2, y 1.5, and z 1, halfway between the slice centres
    // 0.5 and 1.5.
    WriteShapeSeries(dir / "s", {{4, 3, std::vector<double>(12, 1.0)}, {4, 3, std::vector<double>(12, 1.0)}});
    RunResult r = RunProgram("tembrik", {dir / "s", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\t3\t2\n24.000000\n2\t1.5\t1\n");
}

// Slices of their own sizes add only their own pixels; the size line gives
// the maxima; the list order is the z order.
TEST(TembrikSeries, SlicesOfTheirOwnSizesInListOrder)
{
    TempDir dir;
    std::vector<SliceValues> weights = {{5, 2, {}}, {2, 6, {}}, {3, 3, {}}, {1, 1, {2.5}}};
    // The last slice keeps its single value 2.5; the others take fixture values plus 2.
    for (size_t k = 0; k + 1 < weights.size(); ++k)
        for (int i = 0; i < weights[k].w * weights[k].h; ++i)
            weights[k].values.push_back(FixtureValue(i, static_cast<int>(k)) + 2);
    std::vector<WeightedSlice> slices = WriteShapeSeries(dir / "s", weights);
    // Reversed name order puts the slices in the opposite z order.
    for (const char *list : {"-", "--r"}) {
        std::vector<WeightedSlice> ordered = slices;
        if (std::string(list) == "--r")
            ordered.assign(slices.rbegin(), slices.rend());
        RunResult r = RunProgram("tembrik", {dir / "s", list});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const ReferenceShape ref = ShapeOf(ordered, kUnits);
        const std::vector<double> n = PrintedNumbers(r.out);
        ASSERT_EQ(n.size(), 7u) << r.out;
        // The size line holds the largest width and height and the slice count: 5, 6 and 4.
        EXPECT_EQ(n[0], 5);
        EXPECT_EQ(n[1], 6);
        EXPECT_EQ(n[2], 4);
        EXPECT_TRUE(PrintedAs(n[3], ref.S)) << list << ": " << n[3];
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(PrintedAs(n[4 + i], ref.centre[i])) << list << ": axis " << i << " " << n[4 + i];
    }
}

TEST(TembrikSeries, IntegerSliceWarnsAndConverts)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "s");
    // Raw 1 and 3 at x = 0 and 2 of slice 0, converted by 10 + 0.5 raw.
    WriteIntValues(dir / "s/a.tif", 3, 1, 8, "x y 10 0.5", 10, 0.5, {1, 0, 3});
    WriteFloatValues(dir / "s/b.tif", 1, 1, {-30});
    RunResult r = RunProgram("tembrik", {dir / "s", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the integer slice warns; the float slice adds nothing to standard error.
    EXPECT_EQ(r.err, dir / "s/a.tif" + " : converting PV by TIFF image description tag (warning).\n");
    // Weights 10.5, 10, 11.5 in slice 0, -30 in slice 1: S = 2, Sx = 33,
    // Sz = -30.
    EXPECT_EQ(r.out, "3\t1\t2\n2.000000\n17\t0.5\t-14.5\n");
}

// A slice whose strip is missing is refused as it is listed, before the
// size line; one whose strip holds no valid codes fails when it is read,
// after it.
TEST(TembrikSeries, BadSliceBeforeOrAfterTheSizeLine)
{
    // The no-strip case calls nothing on the builder, so b.tif has neither strip offsets nor byte
    // counts.
    const struct {
        const char *name;
        std::function<void(TiffBuilder &)> strip;
        const char *out, *message;
    } cases[] = {
        {"no strip", [](TiffBuilder &) {}, "", "missing strip offset."},
        // 9-bit codes, the first of them the end code.
        {"LZW end code first",
         [](TiffBuilder &b) { b.Short(259, 5).Strip({0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).StripTags(); },
         "2\t2\t2\n", "LZW unexpected end of code."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir / "s");
        WriteFloatValues(dir / "s/a.tif", 2, 2, {1, 2, 3, 4});
        TiffBuilder b;
        b.Image(2, 2, 32, 3);
        // Each case adds its own strip and tags to the same 2 × 2 float32 header.
        c.strip(b);
        b.Write(dir / "s/b.tif");
        RunResult r = RunProgram("tembrik", {dir / "s", "-"});
        // Both cases exit with 1; only the LZW case gets the size line "2 2 2" out first.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, dir / "s/b.tif" + " : " + c.message + "\n");
    }
}

} // namespace
