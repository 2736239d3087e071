/*
 * Runs jalbort and drumvel and checks them against a direct count. jalbort counts the pixel pairs
 * of two slice series into one log-scaled joint-histogram image. drumvel does the same for three
 * series and writes one image per z bin. Each parameterized case writes its series with
 * WriteSeries, builds the expected planes with Reference and BinOf, and turns the axes into
 * arguments with Arguments. It then checks the exit status, the warnings, the min/max text on
 * stdout and every written image. Further tests pin bin edges, log scaling, degenerate steps, the
 * order and text of refusals, path-length limits and the usage text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"
#include "sanitizer_notes.h"
#include "stats_images.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Expected first on stderr when the series differ in slice count or in their largest slice size.
// SliceSizesDifferWithinEqualMaxima differs slice by slice but has equal maxima, and it expects no
// warning.
const char kSizeWarning[] = "image size not match (warning).\n";
const char kJalbortUsage[] = "usage : jalbort xDir/ xNF xBase xStep xBins \\\n"
                             "                      yDir/ yNF yBase yStep yBins HG.tif\n";
const char kDrumvelUsage[] = "usage : drumvel xDir/ xNF xBase xStep xBins \\\n"
                             "                      yDir/ yNF yBase yStep yBins \\\n"
                             "                      zDir/ zNF zBase zStep zBins HG/\n";

// kInt16 and kInt8 slices are written as integer TIFFs, and the test expects one converting
// warning for each of them that lies within the common slice count.
enum Kind { kFloat, kInt16, kInt8 };
struct SliceShape {
    int w, h;
    Kind kind = kFloat;
};
std::vector<SliceShape> Same(int count, SliceShape s) { return std::vector<SliceShape>(count, s); }

// Two digits keep byte order equal to slice order up to s99; k = 7 gives dir + "/s07.tif".
std::string SlicePath(const std::string &dir, size_t k)
{
    char name[32];
    std::snprintf(name, sizeof name, "/s%02zu.tif", k);
    return dir + name;
}

// Writes the series as s00.tif, s01.tif, ..., so that name order is slice order.
std::vector<TestImage> WriteSeries(const std::string &dir, const std::vector<SliceShape> &shapes, int seed)
{
    std::filesystem::create_directory(dir);
    std::vector<TestImage> series;
    for (size_t k = 0; k < shapes.size(); ++k) {
        const SliceShape &s = shapes[k];
        // Seeds stay distinct per slice while k is below 100, and series a gets seed a + 1, so the
        // axes hold different data.
        const int sd = seed * 100 + static_cast<int>(k);
        const std::string path = SlicePath(dir, k);
        // Integer slices get a description text plus an offset and scale. These are the same
        // triples the kestrum cases turn into raw * scale + offset.
        if (s.kind == kFloat)
            series.push_back(WriteFloatImage(path, s.w, s.h, sd));
        else if (s.kind == kInt16)
            series.push_back(WriteIntImage(path, s.w, s.h, 16, "-1\t1", -1, 2.0 / 65535, sd));
        else
            series.push_back(WriteIntImage(path, s.w, s.h, 8, "x y 10 0.5", 10, 0.5, sd));
    }
    return series;
}

// Kept as strings so that Arguments passes them to the program unchanged, while BinOf and
// Reference parse them with atof and atoi.
struct AxisArgs {
    std::string base, step, bins;
};

// The bin of v, found by long-double arithmetic from the bin's definition;
// -1 when the value is outside the axis.
int BinOf(double v, const AxisArgs &a)
{
    // Bin 0 is centred on base, so its lower edge is base - step / 2, and bin b covers [lower +
    // b*step, lower + (b+1)*step). Base 0 with step 1 gives lower -0.5.
    const double step = std::atof(a.step.c_str()), lower = std::atof(a.base.c_str()) - step * 0.5;
    const int bins = std::atoi(a.bins.c_str());
    // NaN and anything below the lower edge, -infinity included, fall outside the axis.
    if (std::isnan(v) || v < lower)
        return -1;
    // Long double keeps q close to exact near a bin edge, so values just below an edge, like
    // 3.4999 with step 1, stay in the lower bin.
    const long double q = (static_cast<long double>(v) - lower) / step;
    // Written as !(q < bins) so that a NaN q, as a NaN or infinite step yields, is dropped too.
    // With base 0, step 1 and 4 bins, v = 3.5 gives q = 4 and is dropped.
    if (!(q < bins))
        return -1;
    // Here 0 <= q < bins, so the floor fits an int.
    return static_cast<int>(std::floor(q));
}

// The log-scaled histogram, plane after plane, straight from its
// definition: every pixel of the part that the slices of one index share.
std::vector<double> Reference(const std::vector<std::vector<TestImage>> &series, const std::vector<AxisArgs> &axes)
{
    // Cells run x fastest, then y, then z: cell = bx + by*xBins + bz*xBins*yBins. The vector is
    // therefore plane after plane of z, as drumvel writes them.
    std::vector<size_t> bins;
    size_t cells = 1;
    for (const AxisArgs &a : axes) {
        bins.push_back(std::atoi(a.bins.c_str()));
        cells *= bins.back();
    }
    std::vector<long> count(cells);
    // Only slices that every series has are counted, and within slice k only the width and height
    // that all of them reach.
    size_t n = series[0].size();
    for (const auto &s : series)
        n = std::min(n, s.size());
    for (size_t k = 0; k < n; ++k) {
        int w = series[0][k].w, h = series[0][k].h;
        for (const auto &s : series)
            w = std::min(w, s[k].w), h = std::min(h, s[k].h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                size_t cell = 0, stride = 1;
                bool kept = true;
                for (size_t a = 0; a < axes.size() && kept; ++a) {
                    const TestImage &t = series[a][k];
                    // Each slice is indexed with its own width, so (x, y) is the same image
                    // position in every series even when the sizes differ.
                    const int b = BinOf(PixelValue(t, static_cast<size_t>(y) * t.w + x), axes[a]);
                    // A pixel out of range on any axis is dropped as a whole; the loop stops at
                    // that axis and the partial cell is never counted.
                    kept = b >= 0;
                    cell += static_cast<size_t>(b) * stride;
                    stride *= bins[a];
                }
                if (kept)
                    ++count[cell];
            }
    }
    std::vector<double> scaled;
    for (long c : count)
        scaled.push_back(c > 0 ? std::log2(static_cast<double>(c)) + 1 : 0);
    return scaled;
}

// Each axis adds its directory, "-" (the whole directory listed in name order), base, step and
// bins. That is 10 arguments for two axes and 15 for three, before the output is appended.
std::vector<std::string> Arguments(const std::vector<std::string> &dirs, const std::vector<AxisArgs> &axes)
{
    std::vector<std::string> args;
    for (size_t a = 0; a < axes.size(); ++a)
        args.insert(args.end(), {dirs[a], "-", axes[a].base, axes[a].step, axes[a].bins});
    return args;
}

struct HistCase {
    const char *label;
    std::vector<std::vector<SliceShape>> series;  // two for jalbort, three for drumvel
    std::vector<AxisArgs> axes;
    bool sizeWarning;
    // The cases show the names zero-padded to two digits only when there are eleven z bins.
    std::vector<std::string> names;  // drumvel's slice names in order
};
void PrintTo(const HistCase &c, std::ostream *os) { *os << c.label; }

// ThreeIntegerSeriesFourCommonSlices has 4, 5 and 6 slices, so only four are counted. In
// ElevenZBins the one-slice 6 x 3 second series leaves a single common slice of 5 x 3.
const std::vector<HistCase> kCases = {
    {"SameSizes", {Same(4, {6, 5}), Same(4, {6, 5})}, {{"0", "0.5", "12"}, {"-1", "0.75", "9"}}, false, {}},
    {"ThreeByTwoBins", {Same(2, {4, 4}), Same(2, {4, 4})}, {{"1", "1.5", "3"}, {"0", "2", "2"}}, false, {}},
    {"ShorterSecondSeries", {Same(5, {5, 4}), Same(3, {5, 4})}, {{"0", "0.5", "12"}, {"0", "0.5", "12"}}, true, {}},
    {"SliceSizesDifferWithinEqualMaxima", {{{10, 8}, {12, 6}}, {{12, 6}, {10, 8}}},
     {{"-2", "0.25", "30"}, {"0", "1", "6"}}, false, {}},
    {"WiderSecondSeries", {Same(2, {6, 5}), Same(2, {7, 5})}, {{"0", "0.5", "12"}, {"0", "0.5", "12"}}, true, {}},
    {"IntegerSeries", {Same(3, {5, 3, kInt16}), Same(3, {5, 3, kInt8})}, {{"-1", "0.125", "16"}, {"10", "8", "17"}},
     false, {}},
    {"ThreeIntegerSeriesFourCommonSlices",
     {Same(4, {4, 3, kInt16}), Same(5, {4, 3, kInt8}), Same(6, {4, 3, kInt8})},
     {{"-1", "0.25", "8"}, {"10", "16", "9"}, {"10", "32", "5"}}, true, {"0.tif", "1.tif", "2.tif", "3.tif", "4.tif"}},
    {"OneZBin", {Same(2, {5, 4}), Same(2, {5, 4}), Same(2, {5, 4})},
     {{"0", "0.5", "12"}, {"0", "1", "6"}, {"1", "4", "1"}}, false, {"0.tif"}},
    {"TenZBins", {Same(2, {5, 4}), Same(2, {5, 4}), Same(2, {5, 4})},
     {{"0", "0.5", "12"}, {"0", "1", "6"}, {"-3", "0.8", "10"}}, false,
     {"0.tif", "1.tif", "2.tif", "3.tif", "4.tif", "5.tif", "6.tif", "7.tif", "8.tif", "9.tif"}},
    {"ElevenZBins", {Same(2, {5, 4}), Same(1, {6, 3}), Same(2, {5, 4})},
     {{"0", "0.5", "12"}, {"0", "1", "6"}, {"-3", "0.8", "11"}}, true,
     {"00.tif", "01.tif", "02.tif", "03.tif", "04.tif", "05.tif", "06.tif", "07.tif", "08.tif", "09.tif", "10.tif"}},
};

class JointHistogram : public testing::TestWithParam<HistCase> {};

TEST_P(JointHistogram, MatchesDirectCount)
{
    const HistCase &c = GetParam();
    // base / name yields a string path inside the temporary directory.
    TempDir base;
    std::vector<std::vector<TestImage>> series;
    std::vector<std::string> dirs;
    for (size_t a = 0; a < c.series.size(); ++a) {
        dirs.push_back(base / ("axis" + std::to_string(a)));
        series.push_back(WriteSeries(dirs.back(), c.series[a], static_cast<int>(a) + 1));
    }
    // stderr is built in the order it must appear: the size warning, then one line per integer
    // slice, slice by slice and axis by axis within a slice.
    std::string err = c.sizeWarning ? kSizeWarning : "";
    size_t n = series[0].size();
    for (const auto &s : series)
        n = std::min(n, s.size());
    for (size_t k = 0; k < n; ++k)
        for (size_t a = 0; a < series.size(); ++a)
            if (series[a][k].integer)
                err += SlicePath(dirs[a], k) + " : " + kConverting + " (warning).\n";

    const std::vector<double> expected = Reference(series, c.axes);
    // One plane holds xBins * yBins cells; drumvel writes one such plane per z bin.
    const int xBins = std::atoi(c.axes[0].bins.c_str()), yBins = std::atoi(c.axes[1].bins.c_str());
    const size_t plane = static_cast<size_t>(xBins) * yBins;
    std::vector<std::string> args = Arguments(dirs, c.axes);
    // With two series the single output file takes the whole expected vector.
    if (c.series.size() == 2) {
        args.push_back(base / "hg.tif");
        RunResult r = RunProgram("jalbort", args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, MinMaxLine(expected));
        ExpectWrittenImage(base / "hg.tif", xBins, yBins, expected);
        return;
    }
    const std::string out = base / "hg";
    std::filesystem::create_directory(out);
    args.push_back(out);
    RunResult r = RunProgram("drumvel", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    std::string lines;
    // Line k of stdout is the bin index, a tab and that plane's min/max line, and plane k must be
    // stored under names[k].
    for (size_t k = 0; k < c.names.size(); ++k) {
        const std::vector<double> slice(expected.begin() + k * plane, expected.begin() + (k + 1) * plane);
        lines += std::to_string(k) + "\t" + MinMaxLine(slice);
        ExpectWrittenImage(out + "/" + c.names[k], xBins, yBins, slice);
    }
    EXPECT_EQ(r.out, lines);
    // No file other than the named planes may appear in the output directory.
    EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(out), {})), c.names.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, JointHistogram, testing::ValuesIn(kCases), CaseLabel());

// Two one-slice series of the given x values (y all 0, in y bin 0 of
// yBins), counted with the x axis given; returns the stored image, one row
// of x bins per y bin.
std::vector<float> CountRow(const std::vector<double> &xs, const AxisArgs &x, std::string *line = nullptr,
                            const char *yBins = "1")
{
    TempDir base;
    const int w = static_cast<int>(xs.size());
    std::filesystem::create_directory(base / "x");
    std::filesystem::create_directory(base / "y");
    WriteFloatValues(base / "x/s.tif", w, 1, xs);
    WriteFloatValues(base / "y/s.tif", w, 1, std::vector<double>(xs.size(), 0));
    // The y axis is base 0 with step 1, so y = 0 falls in y bin 0 whatever yBins is. With yBins
    // "2" the image gains a second row that stays empty.
    RunResult r = RunProgram("jalbort", {base / "x", "-", x.base, x.step, x.bins, base / "y", "-", "0", "1", yBins,
                                         base / "hg.tif"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Float inputs of equal size give no warning at all.
    EXPECT_EQ(r.err, "");
    if (line)
        *line = r.out;
    auto t = ParseWrittenTiffFile(base / "hg.tif");
    // An unreadable output yields an empty vector, which then fails the callers' size or content
    // checks.
    return t ? t->pixels : std::vector<float>{};
}

TEST(JointHistogram, BinEdges)
{
    // Bins [-0.5, 0.5), [0.5, 1.5), [1.5, 2.5), [2.5, 3.5); the rest, NaN
    // and values whose q is beyond the int range are dropped.
    const std::vector<double> xs = {-0.5, 0, 0.49, 0.5, 3.4999, 3.5, -0.5000001, kNaN, 3e9, 3e38, kInf, -kInf, 1e-9};
    // Four values in bin 0 make log2(4) + 1 = 3. -0.5 is the bin's closed lower edge, while 3.5
    // gives q = 4 and -0.5000001 lies below the axis.
    const std::vector<float> row = CountRow(xs, {"0", "1", "4"});
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], static_cast<float>(std::log2(4.0) + 1)) << "bin 0: -0.5, 0, 0.49, 1e-9";
    EXPECT_EQ(row[1], 1.0f) << "bin 1: 0.5";
    EXPECT_EQ(row[2], 0.0f) << "bin 2";
    EXPECT_EQ(row[3], 1.0f) << "bin 3: 3.4999";
}

// q exactly at bins: the upper edge of the last x bin belongs to no bin. With
// a second y bin, a count of it would land in a counter of y bin 1.
TEST(JointHistogram, UpperEdgeOfTheLastBinIsDropped)
{
    // In the 2 x 4 image, both 3.5 values are dropped, 0 lands in bin 0 and 3.4999 in bin 3.
    // Counting q = 4 as bin 4 would hit index 4, the first cell of row 1.
    const std::vector<float> image = CountRow({3.5, 0, 3.5, 3.4999}, {"0", "1", "4"}, nullptr, "2");
    EXPECT_EQ(image, (std::vector<float>{1, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(JointHistogram, LogScaledCounts)
{
    // Counts 1, 2, 3, 8 and 0 in bins 0 to 4 give 1, 2, log2(3) + 1, 4 and 0; stdout shows the
    // minimum 0 and the maximum 4.
    const std::vector<double> xs = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    std::string line;
    const std::vector<float> row = CountRow(xs, {"0", "1", "5"}, &line);
    EXPECT_EQ(row, (std::vector<float>{1, 2, static_cast<float>(std::log2(3.0) + 1), 4, 0}));
    EXPECT_EQ(line, "0.000000\t4.000000\n");
}

// A NaN or infinite step passes the step test but leaves every q NaN.
TEST(JointHistogram, StepsThatCountNothing)
{
    // With step inf the lower edge is -infinity, so v minus it is infinite and q = inf / inf is
    // NaN. With step nan every q is NaN outright.
    for (const char *step : {"nan", "inf"}) {
        std::string line;
        const std::vector<float> row = CountRow({0, 1, 2, 3, -3e38, 3e38, -kInf}, {"0", step, "3"}, &line);
        EXPECT_EQ(row, (std::vector<float>{0, 0, 0})) << step;
        EXPECT_EQ(line, "0.000000\t0.000000\n") << step;
    }
    // A step of 1e-9 must run, while the refusals reject 1e-10 on every axis.
    const std::vector<float> row = CountRow({0, 1e-9, 2.5e-9, 3e-9}, {"0", "1e-9", "3"});
    EXPECT_EQ(row, (std::vector<float>{1, 1, 1})) << "a step of exactly 1e-9 passes";
}

// Fixture for the refusals: three small series of equal sizes.
class Refusals {
  public:
    // All three series hold two 3 x 2 float slices, so no size warning arises. hg is created empty
    // so that NothingWritten can check it.
    Refusals()
    {
        for (const char *d : {"x", "y", "z"})
            WriteSeries(base / d, Same(2, {3, 2}), 1);
        std::filesystem::create_directory(base / "hg");
    }
    RunResult Run(const char *program, std::vector<AxisArgs> axes, const std::string &out = "")
    {
        std::vector<std::string> dirs = {base / "x", base / "y", base / "z"};
        std::vector<std::string> args = Arguments(dirs, axes);
        // Only the first axes.size() directories are used; the default output is hg.tif for
        // jalbort and the hg directory for drumvel.
        args.push_back(out.empty() ? axes.size() == 2 ? base / "hg.tif" : base / "hg" : out);
        return RunProgram(program, args);
    }
    bool NothingWritten() const
    {
        return !FileExists(base / "hg.tif") && std::filesystem::is_empty(base.path() + "/hg");
    }
    TempDir base;
};

struct RefusalCase {
    const char *label;
    std::vector<AxisArgs> axes;
    std::string err;
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.label; }

const AxisArgs kGood = {"0", "1", "4"};

// BinsBeforeSteps and XBeforeY show that the bin counts of every axis are checked before any step.
// The allocation cases pass both checks and fail only when the counters are requested.
const std::vector<RefusalCase> kRefusals = {
    {"ZeroBinsX", {{"0", "1", "0"}, kGood}, "bad number of bins along x.\n"},
    {"NegativeBinsX", {{"0", "1", "-3"}, kGood}, "bad number of bins along x.\n"},
    {"TextBinsX", {{"0", "1", "many"}, kGood}, "bad number of bins along x.\n"},
    {"ZeroBinsY", {kGood, {"0", "1", "0"}}, "bad number of bins along y.\n"},
    {"ZeroBinsZ", {kGood, kGood, {"0", "1", "0"}}, "bad number of bins along z.\n"},
    {"ZeroStepX", {{"0", "0", "4"}, kGood}, "bad value of step along x.\n"},
    {"TinyStepX", {{"0", "1e-10", "4"}, kGood}, "bad value of step along x.\n"},
    {"NegativeStepY", {kGood, {"0", "-1", "4"}}, "bad value of step along y.\n"},
    {"TinyStepZ", {kGood, kGood, {"0", "1e-10", "4"}}, "bad value of step along z.\n"},
    {"BinsBeforeSteps", {{"0", "0", "4"}, {"0", "1", "0"}}, "bad number of bins along y.\n"},
    {"XBeforeY", {{"0", "0", "4"}, {"0", "0", "4"}, {"0", "0", "0"}}, "bad number of bins along z.\n"},
    {"PlaneTooLargeToStore", {{"0", "1", "2147483647"}, {"0", "1", "2147483647"}}, "memory allocation error.\n"},
    {"PlaneOfTenGigaCounters", {{"0", "1", "100000"}, {"0", "1", "100000"}}, "memory allocation error.\n"},
    // Planes that the writer can store, 800 TB of counters in all.
    {"CounterBlockTooLarge", {{"0", "1", "1000000000"}, {"0", "1", "1"}, {"0", "1", "100000"}},
     "memory allocation error.\n"},
};

class JointHistogramRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(JointHistogramRefuses, WithItsMessageBeforeAnythingIsWritten)
{
    const RefusalCase &c = GetParam();
    // The huge requests must fail as on any system, not abort the sanitizer.
    const char *old = std::getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    // Appends allocator_may_return_null=1 to any existing options with a colon, so the child's
    // huge allocations return null under AddressSanitizer instead of aborting.
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
    Refusals f;
    RunResult r = f.Run(c.axes.size() == 2 ? "jalbort" : "drumvel", c.axes);
    // Restored at once, so later tests run with the caller's options.
    if (old)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(r.status, 1);
    // Sanitizer notes are stripped, leaving only the program's own message to compare.
    EXPECT_EQ(WithoutSanitizerNotes(r.err), c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(f.NothingWritten());
}

INSTANTIATE_TEST_SUITE_P(Cases, JointHistogramRefuses, testing::ValuesIn(kRefusals), CaseLabel());

TEST(JointHistogram, SizeWarningComesBeforeTheBinsTest)
{
    Refusals f;
    // y3 has three slices to x's two, so the size warning is printed even though x's zero bins
    // then stop the run.
    WriteSeries(f.base / "y3", Same(3, {3, 2}), 2);
    RunResult r = RunProgram("jalbort", {f.base / "x", "-", "0", "1", "0", f.base / "y3", "-", "0", "1", "4",
                                         f.base / "hg.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kSizeWarning) + "bad number of bins along x.\n");
}

TEST(JointHistogram, ListingComesBeforeTheNumbers)
{
    Refusals f;
    // Axis x is bad in both step and bins, yet the missing y directory is what gets reported, so
    // directories are listed before any number is checked.
    RunResult missing = RunProgram("drumvel", {f.base / "x", "-", "0", "0", "0", f.base / "none", "-", "0", "1", "4",
                                               f.base / "z", "-", "0", "1", "4", f.base / "hg"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, f.base / "none" + " : directory not open.\n");
    EXPECT_TRUE(f.NothingWritten());
}

// A path of exactly length characters under base, in components short
// enough for the file system.
std::string PathOfLength(const std::string &base, size_t length)
{
    // Adds 199-character components while more than 201 characters remain, then one last component
    // of 1 to 200 'e' characters makes up the length. length must exceed base.size() + 1.
    std::string path = base;
    while (path.size() + 1 + 200 < length)
        path.append("/").append(199, 'd');
    const size_t rest = length - path.size() - 1;
    path.append("/").append(rest, 'e');
    return path;
}

TEST(JointHistogram, OutputDirectoryTooLongForTheNames)
{
    Refusals f;
    // A slice name is the directory and "/9.tif" (or "/10.tif" past ten
    // bins), at most 2047 characters.
    for (const auto &[length, bins] : {std::pair{2042, "1"}, std::pair{2042, "10"}, std::pair{2041, "11"}}) {
        const std::string out = PathOfLength(f.base.path(), length);
        ASSERT_EQ(out.size(), static_cast<size_t>(length));
        RunResult r = f.Run("drumvel", {kGood, kGood, {"0", "1", bins}}, out);
        EXPECT_EQ(r.status, 1) << length << " " << bins;
        EXPECT_EQ(r.err, "too long file name.\n") << length << " " << bins;
        EXPECT_EQ(r.out, "") << length << " " << bins;
    }
    // 2041 + "/9.tif" is exactly 2047 characters, which drumvel accepts with ten z bins.
    const std::string out = PathOfLength(f.base.path(), 2041);
    std::filesystem::create_directories(out);
    RunResult r = f.Run("drumvel", {kGood, kGood, {"0", "1", "10"}}, out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(out + "/9.tif"));
}

TEST(JointHistogram, UsageOnAnyOtherArgumentCount)
{
    // jalbort takes exactly 11 arguments and drumvel 16; every other count from 0 to 18 must give
    // the usage text and status 1.
    for (int n = 0; n <= 18; ++n) {
        const std::vector<std::string> args(n, "x");
        if (n != 11) {
            RunResult r = RunProgram("jalbort", args);
            EXPECT_EQ(r.status, 1) << n;
            EXPECT_EQ(r.err, kJalbortUsage) << n;
        }
        if (n != 16) {
            RunResult r = RunProgram("drumvel", args);
            EXPECT_EQ(r.status, 1) << n;
            EXPECT_EQ(r.err, kDrumvelUsage) << n;
        }
    }
}

} // namespace
