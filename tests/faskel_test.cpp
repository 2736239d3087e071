/*
 * Runs the faskel program on generated TIFF inputs and checks its exit status, standard output,
 * standard error and written TIFFs against a difference computed here. For two images, Overlap
 * finds on each axis where the second image, shifted by the offset, meets the first. Difference
 * then gives the expected value of each overlapping cell from the two inputs' raw values, scales
 * and offsets. The volume tests repeat this slice by slice for two directories of slices, sizing
 * the window by the largest slice and reading cells beyond a smaller slice as raw 0. Further tests
 * pin the output for offsets with no overlap, wrong argument counts, an overlap too large to
 * allocate and an output path that is too long.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"
#include "tiff_check.h"

namespace {

// The text expected for any argument count other than the two forms it shows.
const char kUsage[] = "usage : faskel TIFF1 TIFF2 Ox Oy TIFF\n        faskel dir1/ NF1 dir2/ NF2 Ox Oy Oz dir/\n";

// The overlap on one axis found by trying every position of the first
// input: start in the first, start in the second, extent.
struct Axis {
    int a1 = -1, a2 = -1, n = 0;
};

// The offset places index 0 of the second input at index o of the first, so first index i meets
// second index i - o, and the overlap is non-empty only when -m2 < o < m1. Example: m1 = 5, m2 =
// 3, o = 4 gives only i = 4 against 0, so a1 = 4, a2 = 0, n = 1. With o = -2, only i = 0 against 2
// remains. With no overlap, n stays 0 and both starts stay -1.
Axis Overlap(int m1, int m2, int o)
{
    Axis a;
    for (int i = 0; i < m1; ++i)
        if (i - o >= 0 && i - o < m2) {
            if (a.n == 0)
                a.a1 = i, a.a2 = i - o;
            ++a.n;
        }
    return a;
}

// A slice counts as raw 0 where it does not reach.
double RawOrZero(const TestImage &t, int u, int v) { return u < t.w && v < t.h ? t.Raw(u, v) : 0; }

// Adds the offset difference to the first scaled value before subtracting the second, rounding in
// double at each step. The StepsInTheStatedOrder case gives 0 only with this grouping.
double Difference(const TestImage &t1, int u1, int v1, const TestImage &t2, int u2, int v2)
{
    return (RawOrZero(t1, u1, v1) * t1.scale + (t1.offset - t2.offset)) - RawOrZero(t2, u2, v2) * t2.scale;
}

// Integer inputs get one warning line each and float inputs none, so the expected standard error
// is these strings joined in the order the inputs are read.
std::string Warning(const std::string &path, const TestImage &t)
{
    return t.integer ? path + " : " + kConverting + " (warning).\n" : "";
}

class ImageFixture {
  public:
    // Each test builds its own fixture, so every run gets fresh files in a new TempDir. The cases
    // name files relative to dir, which is passed to RunProgram. f1 and f3 are 5 x 4 and f2 is 3 x
    // 6. i1 and i2 match f1 and f2 in size but are 16- and 8-bit integer images. The last argument
    // differs per file, as the seed does in WriteSeries.
    ImageFixture()
    {
        images["f1.tif"] = WriteFloatImage(dir / "f1.tif", 5, 4, 1);
        images["f2.tif"] = WriteFloatImage(dir / "f2.tif", 3, 6, 2);
        images["f3.tif"] = WriteFloatImage(dir / "f3.tif", 5, 4, 3);
        images["i1.tif"] = WriteIntImage(dir / "i1.tif", 5, 4, 16, "-1\t1", -1, 2.0 / 65535, 4);
        images["i2.tif"] = WriteIntImage(dir / "i2.tif", 3, 6, 8, "x y 10 0.5", 10, 0.5, 5);
        // 2^53 + 1 rounds back to 2^53: only the stated order of the steps
        // gives 0 here.
        images["i3.tif"] = WriteIntValues(dir / "i3.tif", 1, 1, 8, "x 1 9007199254740992", 1, 9007199254740992.0, {1});
        images["big.tif"] = WriteFloatValues(dir / "big.tif", 1, 1, {9007199254740992.0});
    }
    TempDir dir;
    // Keyed by the same bare file name that goes on the command line, so a case can look up its
    // expected inputs.
    std::map<std::string, TestImage> images;
};

struct ImageCase {
    const char *label;
    std::string first, second, ox, oy;
};

void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.label; }

// Worked example, LastColumn: ox = 4 pairs column 4 of f1 with column 0 of f2. oy = 0 pairs all 4
// rows of f1 with rows 0 to 3 of f2, giving a 1 x 4 result. SecondLargerThanFirst: ox = -3 pairs
// f2 columns 0 and 1 with f1 columns 3 and 4, and oy = 1 pairs f2 rows 1 to 4 with f1 rows 0 to 3.
const std::vector<ImageCase> kImageCases = {
    {"SameSizeNoOffset", "f1.tif", "f3.tif", "0", "0"},
    {"LastColumn", "f1.tif", "f2.tif", "4", "0"},
    {"FirstColumnAgainstLast", "f1.tif", "f2.tif", "-2", "0"},
    {"LastRow", "f1.tif", "f2.tif", "0", "3"},
    {"FirstRowAgainstLast", "f1.tif", "f2.tif", "0", "-5"},
    {"Inside", "f1.tif", "f2.tif", "1", "-2"},
    {"BothPositive", "f1.tif", "f2.tif", "2", "1"},
    {"SecondLargerThanFirst", "f2.tif", "f1.tif", "-3", "1"},
    {"IntegerFirst", "i1.tif", "f2.tif", "1", "1"},
    {"IntegerSecond", "f1.tif", "i2.tif", "-1", "0"},
    {"BothInteger", "i1.tif", "i2.tif", "0", "-1"},
    {"StepsInTheStatedOrder", "i3.tif", "big.tif", "0", "0"},
};

class FaskelImage : public testing::TestWithParam<ImageCase> {};

TEST_P(FaskelImage, MatchesDirectDifference)
{
    const ImageCase &c = GetParam();
    ImageFixture f;
    const TestImage &t1 = f.images[c.first], &t2 = f.images[c.second];
    // Parses the same offset strings that are passed to the program, so both sides use identical
    // values.
    const Axis x = Overlap(t1.w, t2.w, std::stoi(c.ox)), y = Overlap(t1.h, t2.h, std::stoi(c.oy));
    ASSERT_GT(x.n, 0);
    ASSERT_GT(y.n, 0);
    std::vector<double> expected;
    // Builds row by row, each row left to right, which is the order the written TIFF's pixels and
    // MinMaxLine are compared in.
    for (int r = 0; r < y.n; ++r)
        for (int col = 0; col < x.n; ++col)
            expected.push_back(Difference(t1, col + x.a1, r + y.a1, t2, col + x.a2, r + y.a2));

    RunResult r = RunProgram("faskel", {c.first, c.second, c.ox, c.oy, "out.tif"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, Warning(c.first, t1) + Warning(c.second, t2));
    EXPECT_EQ(r.out, MinMaxLine(expected));
    auto t = ParseWrittenTiffFile(f.dir / "out.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, static_cast<uint32_t>(x.n));
    EXPECT_EQ(t->height, static_cast<uint32_t>(y.n));
    EXPECT_EQ(t->pixels, AsFloats(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, FaskelImage, testing::ValuesIn(kImageCases), CaseLabel());

// f1 is 5 x 4, f2 3 x 6: Ox must lie in (-3, 5), Oy in (-6, 4).
const std::vector<ImageCase> kBadOffsets = {
    {"XAtFirstWidth", "f1.tif", "f2.tif", "5", "0"},
    {"XAtMinusSecondWidth", "f1.tif", "f2.tif", "-3", "0"},
    {"YAtFirstHeight", "f1.tif", "f2.tif", "0", "4"},
    {"YAtMinusSecondHeight", "f1.tif", "f2.tif", "0", "-6"},
    {"XBeyondInt", "f1.tif", "f2.tif", "99999999999", "0"},
    {"YBeyondInt", "f1.tif", "f2.tif", "0", "-99999999999"},
    {"IntegerInputsWarnFirst", "i1.tif", "i2.tif", "1", "4"},
};

class FaskelBadOffset : public testing::TestWithParam<ImageCase> {};

TEST_P(FaskelBadOffset, AfterBothReads)
{
    const ImageCase &c = GetParam();
    ImageFixture f;
    RunResult r = RunProgram("faskel", {c.first, c.second, c.ox, c.oy, "out.tif"}, "", f.dir.path());
    // The warnings must come before "bad offset.", so the offset check follows both reads. The
    // out-of-int cases fail with the same message, and no output file may be created in any case.
    EXPECT_TRUE(FailedWith(r, Warning(c.first, f.images[c.first]) + Warning(c.second, f.images[c.second]) + "bad offset.\n"));
    EXPECT_FALSE(FileExists(f.dir / "out.tif"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FaskelBadOffset, testing::ValuesIn(kBadOffsets), CaseLabel());

TEST(Faskel, UsageOnAnyOtherArgumentCount)
{
    // Argument counts 5 and 8 are the two accepted forms shown in kUsage.
    ExpectUsageOnOtherCounts("faskel", {5, 8}, 10, kUsage);
}

// Slice kinds of a test series.
enum Kind { kFloat, kInt16, kInt8 };
// kind defaults to float, so a brace pair such as {4, 3} gives a float slice.
struct SliceShape {
    int w, h;
    Kind kind = kFloat;
};

// Writes the series as s00.tif, s01.tif, ... so that name order is slice order.
std::vector<TestImage> WriteSeries(const std::string &dir, const std::vector<SliceShape> &shapes, int seed)
{
    std::filesystem::create_directory(dir);
    std::vector<TestImage> series;
    for (size_t k = 0; k < shapes.size(); ++k) {
        char name[32];
        // Two-digit zero padding keeps name order equal to numeric order for up to 100 slices.
        std::snprintf(name, sizeof name, "/s%02zu.tif", k);
        const SliceShape &s = shapes[k];
        // Series seeded 1 and 2 get distinct per-slice seeds as long as each series has fewer than
        // 100 slices.
        const int sd = seed * 100 + static_cast<int>(k);
        if (s.kind == kFloat)
            series.push_back(WriteFloatImage(dir + name, s.w, s.h, sd));
        else if (s.kind == kInt16)
            series.push_back(WriteIntImage(dir + name, s.w, s.h, 16, "-1\t1", -1, 2.0 / 65535, sd));
        else
            series.push_back(WriteIntImage(dir + name, s.w, s.h, 8, "x y 10 0.5", 10, 0.5, sd));
    }
    return series;
}

// Must format exactly as WriteSeries does, since these paths are matched against the program's
// warning lines.
std::string SlicePath(const std::string &dir, size_t k)
{
    char name[32];
    std::snprintf(name, sizeof name, "/s%02zu.tif", k);
    return dir + name;
}

struct VolumeCase {
    const char *label;
    std::vector<SliceShape> first, second;
    int ox, oy, oz;
    // Numbered shows the expected width. An overlap of 11 slices is named 00.tif to 10.tif, one of
    // 10 slices 0.tif to 9.tif, so the digit count follows the number of output slices.
    std::vector<std::string> names;  // the output slice names expected, in order
};

void PrintTo(const VolumeCase &c, std::ostream *os) { *os << c.label; }

std::vector<SliceShape> Same(int count, SliceShape s) { return std::vector<SliceShape>(count, s); }

std::vector<std::string> Numbered(int count, int digits)
{
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        char name[16];
        // "%0*d" takes its width from digits, so Numbered(3, 1) gives 0.tif, 1.tif and 2.tif.
        std::snprintf(name, sizeof name, "%0*d.tif", digits, k);
        names.push_back(name);
    }
    return names;
}

// Worked example, SmallerSlicesInSecond: the maximum widths are 5 and 3, so ox = -1 pairs first
// columns 0 and 1 with second columns 1 and 2. oz = -1 pairs the 3 first slices with second slices
// 1 to 3, skipping second slice 0.
const std::vector<VolumeCase> kVolumeCases = {
    {"ElevenSlicesTwoDigits", Same(11, {4, 3}), Same(12, {4, 3}), 0, 0, 0, Numbered(11, 2)},
    {"TenSlicesOneDigit", Same(11, {4, 3}), Same(10, {4, 3}), 1, -1, 1, Numbered(10, 1)},
    // Second series' slices narrower, shorter, and one that the window
    // (starting at its column 1) misses altogether.
    {"SmallerSlicesInSecond", Same(3, {5, 4}), {{3, 6}, {2, 6}, {3, 2}, {1, 1}}, -1, 0, -1, Numbered(3, 1)},
    {"SmallerSlicesInBoth", {{5, 4}, {3, 4}, {5, 2}, {2, 2}}, {{4, 4}, {4, 4}, {4, 1}, {1, 1}}, 1, 1, 0,
     Numbered(4, 1)},
    {"IntegerAndFloatSeries", Same(3, {3, 3, kInt16}), {{3, 3}, {3, 3, kInt8}, {3, 3}}, 0, 0, 0, Numbered(3, 1)},
    // Integer slices smaller than the maxima in both series: cells that
    // neither reaches hold the difference of the two offsets (-1 - 10).
    {"OffsetsDifferOutsideBothSlices", {{4, 4, kInt16}, {2, 2, kInt16}}, {{4, 4, kInt8}, {3, 1, kInt8}}, 0, 0, 0,
     Numbered(2, 1)},
};

class FaskelVolume : public testing::TestWithParam<VolumeCase> {};

TEST_P(FaskelVolume, MatchesDirectDifferenceSliceBySlice)
{
    const VolumeCase &c = GetParam();
    TempDir base;
    const std::string d1 = base / "one", d2 = base / "two", out = base / "out";
    const std::vector<TestImage> s1 = WriteSeries(d1, c.first, 1), s2 = WriteSeries(d2, c.second, 2);
    std::filesystem::create_directory(out);
    // Slices in one series may differ in size, so the window is computed from each series' largest
    // slice. Cells a smaller slice does not reach come out of RawOrZero as raw 0.
    auto maxOf = [](const std::vector<TestImage> &s, bool width) {
        int m = 0;
        for (const TestImage &t : s)
            m = std::max(m, width ? t.w : t.h);
        return m;
    };
    const Axis x = Overlap(maxOf(s1, true), maxOf(s2, true), c.ox);
    const Axis y = Overlap(maxOf(s1, false), maxOf(s2, false), c.oy);
    const Axis z = Overlap(static_cast<int>(s1.size()), static_cast<int>(s2.size()), c.oz);
    // Guards the case table itself: the listed names must match the z overlap count.
    ASSERT_EQ(static_cast<size_t>(z.n), c.names.size());

    RunResult r = RunProgram("faskel", {d1, "-", d2, "-", std::to_string(c.ox), std::to_string(c.oy),
                                        std::to_string(c.oz), out});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string lines, warnings;
    for (int k = 0; k < z.n; ++k) {
        const TestImage &t1 = s1[k + z.a1], &t2 = s2[k + z.a2];
        // Only slices inside the z overlap are expected to warn, first series before second for
        // each output slice.
        warnings += Warning(SlicePath(d1, k + z.a1), t1) + Warning(SlicePath(d2, k + z.a2), t2);
        std::vector<double> expected;
        for (int row = 0; row < y.n; ++row)
            for (int col = 0; col < x.n; ++col)
                expected.push_back(Difference(t1, col + x.a1, row + y.a1, t2, col + x.a2, row + y.a2));
        // Each output slice adds one standard output line: its index, a tab and the minimum and
        // maximum line.
        lines += std::to_string(k) + "\t" + MinMaxLine(expected);
        auto t = ParseWrittenTiffFile(out + "/" + c.names[k]);
        ASSERT_TRUE(t) << c.names[k];
        EXPECT_EQ(t->width, static_cast<uint32_t>(x.n));
        EXPECT_EQ(t->height, static_cast<uint32_t>(y.n));
        EXPECT_EQ(t->pixels, AsFloats(expected)) << c.names[k];
    }
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(r.err, warnings);
    // The output directory must hold exactly the expected slices and nothing else.
    EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(out), {})), c.names.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, FaskelVolume, testing::ValuesIn(kVolumeCases), CaseLabel());

// Both series listed, then the offsets tested x, y, z; nothing is written.
TEST(FaskelVolume, BadOffsetsAtTheirBounds)
{
    TempDir base;
    const std::string d1 = base / "one", d2 = base / "two", out = base / "out";
    WriteSeries(d1, Same(3, {5, 4}), 1);   // 5 x 4 x 3
    WriteSeries(d2, Same(2, {3, 6}), 2);   // 3 x 6 x 2
    std::filesystem::create_directory(out);
    // Each triple sits at an exclusive bound of one axis: x in (-3, 5), y in (-6, 4), z in (-2,
    // 3). The last keeps x and y valid and puts z beyond int.
    const std::vector<std::vector<std::string>> offsets = {
        {"5", "0", "0"}, {"-3", "0", "0"}, {"0", "4", "0"}, {"0", "-6", "0"},
        {"0", "0", "3"}, {"0", "0", "-2"}, {"4", "3", "99999999999"},
    };
    for (const auto &o : offsets) {
        RunResult r = RunProgram("faskel", {d1, "-", d2, "-", o[0], o[1], o[2], out});
        // Bad offsets exit with status 1 and print nothing on standard output.
        EXPECT_EQ(r.status, 1) << o[0] << " " << o[1] << " " << o[2];
        EXPECT_EQ(r.err, "bad offset.\n");
        EXPECT_EQ(r.out, "");
    }
    // Offsets 4, 3, 2 are one step inside every bound: on each axis the last index of the first
    // series meets index 0 of the second, giving a single 1 x 1 output slice.
    RunResult r = RunProgram("faskel", {d1, "-", d2, "-", "4", "3", "2", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);
}

// Slices that claim a huge size are cheap to make; their overlap plane
// could never be stored and is refused.
TEST(FaskelVolume, OverlapTooLargeForThePlane)
{
    TempDir base;
    const std::string d1 = base / "one", d2 = base / "two";
    for (const std::string &d : {d1, d2}) {
        std::filesystem::create_directory(d);
        // Two 100000 x 100000 slices at offset 0 overlap in 10^10 cells per plane.
        WriteHugeListable(d + "/s.tif", 100000, 100000, 8);
    }
    RunResult r = RunProgram("faskel", {d1, "-", d2, "-", "0", "0", "0", base.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "memory allocation error.\n");
}

TEST(FaskelVolume, OutputDirectoryTooLongForTheNames)
{
    TempDir base;
    const std::string d1 = base / "one";
    WriteSeries(d1, Same(2, {2, 2}), 1);
    // Both inputs use the same series; only the length of the output directory name makes the run
    // fail.
    const std::string out = base.path() + "/" + std::string(2040, 'd');
    RunResult r = RunProgram("faskel", {d1, "-", d1, "-", "0", "0", "0", out});
    EXPECT_TRUE(FailedWith(r, "too long file name.\n"));
}

} // namespace
