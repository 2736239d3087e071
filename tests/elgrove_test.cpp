#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "copy_check.h"
#include "files.h"
#include "peak_memory.h"
#include "placed_images.h"
#include "placed_series.h"
#include "run.h"
#include "run_check.h"
#include "tiff_builder.h"
#include "tiff_check.h"

namespace {

const char kUsage[] = "usage : elgrove PV dir/\n        elgrove Nx Ny Nz PV dir/\n        elgrove x1 y1 z1 x2 y2 z2 PV dir/\n";

// The series every case draws on, in directories that the tests list with
// "-".
class Fixture {
  public:
    Fixture()
    {
        series["p"] = WriteTestSeries(dir / "p", SameSlices(3, {4, 3}), 1);
        // Smaller slices among full ones.
        series["q"] = WriteTestSeries(dir / "q", {{3, 3}, {2, 3, Slice::kInt16}, {3, 2, Slice::kInt8}, {3, 3}}, 2);
        series["r"] = WriteTestSeries(dir / "r", SameSlices(2, {2, 2, Slice::kInt8AsIs}), 3);
        std::filesystem::create_directory(dir / "out");
    }
    TempDir dir;
    std::map<std::string, TestSeries> series;
};

// One list entry as the program must take it; whole: the box is the series.
struct Entry {
    std::string series;
    bool whole;
    int64_t sx1, sy1, sz1, sx2, sy2, sz2, dx, dy, dz;
};
Entry Whole(const std::string &s, int64_t dx = 0, int64_t dy = 0, int64_t dz = 0)
{
    return {s, true, 0, 0, 0, 0, 0, 0, dx, dy, dz};
}
Entry Box(const std::string &s, int64_t sx1, int64_t sy1, int64_t sz1, int64_t sx2, int64_t sy2, int64_t sz2,
          int64_t dx = 0, int64_t dy = 0, int64_t dz = 0)
{
    return {s, false, sx1, sy1, sz1, sx2, sy2, sz2, dx, dy, dz};
}

struct BoxCase {
    const char *label;
    std::vector<std::string> args;  // PV and "out" last
    std::string input;
    std::vector<Entry> entries;
    int64_t x1, y1, z1, x2, y2, z2;  // the canvas volume, worked out by hand
    double pv;
};

void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.label; }

struct Expected {
    std::vector<std::vector<double>> slices;
    std::string err;
};

// Every voxel from its definition: the last entry whose box holds the
// source voxel that belongs there, if its slice has that pixel; else PV.
// The warnings: output slice by output slice, each entry whose edges meet
// the plane and whose box has a slice landing there reads that slice.
Expected Reference(const Fixture &f, const BoxCase &c)
{
    std::vector<Entry> entries = c.entries;
    for (Entry &e : entries)
        if (e.whole) {
            const TestSeries &s = f.series.at(e.series);
            e.sx2 = s.nx - 1, e.sy2 = s.ny - 1, e.sz2 = s.nz() - 1;
        }
    Expected x;
    for (int64_t Z = c.z1; Z <= c.z2; ++Z) {
        std::vector<double> plane;
        for (int64_t Y = c.y1; Y <= c.y2; ++Y)
            for (int64_t X = c.x1; X <= c.x2; ++X) {
                double v = c.pv;
                for (const Entry &e : entries) {
                    const int64_t sx = X - e.dx + e.sx1, sy = Y - e.dy + e.sy1, sz = Z - e.dz + e.sz1;
                    if (sx < e.sx1 || sx > e.sx2 || sy < e.sy1 || sy > e.sy2 || sz < e.sz1 || sz > e.sz2)
                        continue;
                    const TestImage &t = f.series.at(e.series).slices[sz];
                    if (sx < t.w && sy < t.h)
                        v = t.Raw(static_cast<int>(sx), static_cast<int>(sy)) * t.scale + t.offset;
                }
                plane.push_back(v);
            }
        x.slices.push_back(plane);
        for (const Entry &e : entries) {
            const bool meets =
                e.dx <= c.x2 && e.dx + e.sx2 - e.sx1 >= c.x1 && e.dy <= c.y2 && e.dy + e.sy2 - e.sy1 >= c.y1;
            const int64_t sz = Z - e.dz + e.sz1;
            if (!meets || sz < e.sz1 || sz > e.sz2)
                continue;
            const TestSeries &s = f.series.at(e.series);
            const TestImage &t = s.slices[sz];
            const std::string path = e.series + "/" + s.names[sz];
            x.err += WarningLine(s, sz, path);
            if (t.w <= e.sx2 || t.h <= e.sy2)
                x.err += path + " : bad image size (warning).\n";
        }
    }
    return x;
}

const std::vector<BoxCase> kBoxCases = {
    {"WholeSeriesAtOrigin", {"0", "out"}, "p -\n", {Whole("p")}, 0, 0, 0, 3, 2, 2, 0},
    {"EveryFieldCount",
     {"-1", "out"},
     "p -\nq - 5 0 1\np - 1 0 1 2 2 2\nq - 0 1 0 2 2 3 1 4 -1\n",
     {Whole("p"), Whole("q", 5, 0, 1), Box("p", 1, 0, 1, 2, 2, 2), Box("q", 0, 1, 0, 2, 2, 3, 1, 4, -1)},
     0, 0, -1, 7, 5, 4, -1},
    {"BlankAndUnterminatedLines",
     {"5", "4", "3", "2", "out"},
     "\n \t \nr - 1 1 1\n\n   \np - 0 0 1 1 1 2 3 2 0",
     {Whole("r", 1, 1, 1), Box("p", 0, 0, 1, 1, 1, 2, 3, 2, 0)},
     0, 0, 0, 4, 3, 2, 2},
    {"FieldsAfterTheEleventhIgnored",
     {"0", "out"},
     "p - 0 0 0 1 1 1 2 2 2 7 x\n",
     {Box("p", 0, 0, 0, 1, 1, 1, 2, 2, 2)},
     2, 2, 2, 3, 3, 3, 0},
    // Slices 1 and 2 of q are smaller than the series: each warns after
    // its PV warning and brings only its own pixels.
    {"SmallerSlicesKeepWhatLiesBelow",
     {"4", "4", "4", "-2", "out"},
     "p - 0 0 0 3 2 2 0 1 1\nq -\n",
     {Box("p", 0, 0, 0, 3, 2, 2, 0, 1, 1), Whole("q")},
     0, 0, 0, 3, 3, 3, -2},
    {"LaterLineWins",
     {"0", "out"},
     "p -\nr - 1 1 1\nr - 0 0 0 0 1 1 3 0 0\n",
     {Whole("p"), Whole("r", 1, 1, 1), Box("r", 0, 0, 0, 0, 1, 1, 3, 0, 0)},
     0, 0, 0, 3, 2, 2, 0},
    // dz below the first output slice starts inside the box; dz near the
    // last one stops at it.
    {"SlicesBeforeAndBeyondTheVolume",
     {"0", "0", "0", "7", "2", "1", "9", "out"},
     "p - 0 0 -1\np - 4 0 1\n",
     {Whole("p", 0, 0, -1), Whole("p", 4, 0, 1)},
     0, 0, 0, 7, 2, 1, 9},
    {"FirstOutputSliceIsZ1",
     {"0", "0", "5", "3", "2", "6", "0", "out"},
     "p - 0 0 5\n",
     {Whole("p", 0, 0, 5)},
     0, 0, 5, 3, 2, 6, 0},
    {"ClippedOnEveryAxis",
     {"0", "0", "0", "2", "1", "1", "4", "out"},
     "p - -1 -1 -1\nq - 1 1 1\n",
     {Whole("p", -1, -1, -1), Whole("q", 1, 1, 1)},
     0, 0, 0, 2, 1, 1, 4},
    {"WhollyOutsideNotRead",
     {"3", "3", "2", "0", "out"},
     "r - 3 0 0\nr - 0 -2 0\nr - -2 0 0\nr - 0 3 0\nr - 0 0 2\nr - 0 0 -2\nr - 2 2 1\n",
     {Whole("r", 3, 0, 0), Whole("r", 0, -2, 0), Whole("r", -2, 0, 0), Whole("r", 0, 3, 0), Whole("r", 0, 0, 2),
      Whole("r", 0, 0, -2), Whole("r", 2, 2, 1)},
     0, 0, 0, 2, 2, 1, 0},
    // Reversed columns or rows copy nothing but still read the slice at
    // every output slice they reach; a reversed slice range reads nothing.
    {"ReversedBoxesCopyNothing",
     {"4", "3", "3", "1", "out"},
     "p -\nq - 2 0 0 1 2 3 1 0 0\nq - 0 1 0 2 0 3 0 1 0\nr - 0 0 1 1 1 0\n",
     {Whole("p"), Box("q", 2, 0, 0, 1, 2, 3, 1, 0, 0), Box("q", 0, 1, 0, 2, 0, 3, 0, 1, 0), Box("r", 0, 0, 1, 1, 1, 0)},
     0, 0, 0, 3, 2, 2, 1},
    // Each reversed box spans its first corner to dx + sx2 - sx1 and so on
    // in the union: the first ends beyond the box in x and is not read, the
    // second widens the volume in z and is not read either.
    {"ReversedBoxesInTheUnionBox",
     {"2", "out"},
     "p -\nr - 1 0 0 0 1 1 4 0 0\nr - 0 0 1 1 1 0 0 0 5\n",
     {Whole("p"), Box("r", 1, 0, 0, 0, 1, 1, 4, 0, 0), Box("r", 0, 0, 1, 1, 1, 0, 0, 0, 5)},
     0, 0, 0, 3, 2, 4, 2},
    {"DestinationsAtTheIntLimits",
     {"1", "out"},
     "r - 2147483647 -2147483648 2147483647\n",
     {Whole("r", 2147483647, -2147483648LL, 2147483647)},
     2147483647, -2147483648LL, 2147483647, 2147483648LL, -2147483647, 2147483648LL, 1},
};

class CopyBoxes : public testing::TestWithParam<BoxCase> {};

TEST_P(CopyBoxes, MatchesDirectCopySliceBySlice)
{
    const BoxCase &c = GetParam();
    Fixture f;
    const Expected e = Reference(f, c);
    RunResult r = RunProgram("elgrove", c.args, c.input, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(e.slices.size(), static_cast<size_t>(c.z2 - c.z1 + 1));
    ExpectWrittenSeries(f.dir / "out", c.x2 - c.x1 + 1, c.y2 - c.y1 + 1, e.slices);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyBoxes, testing::ValuesIn(kBoxCases), CaseLabel());

// Up to 10 slices the names have one digit, from 11 two, from 101 three.
TEST(Elgrove, NumberedSliceNames)
{
    for (int D : {1, 10, 11, 100, 101}) {
        TempDir dir;
        RunResult r = RunProgram("elgrove", {"2", "1", std::to_string(D), "0.25", dir.path()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> names, expected;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        for (int k = 0; k < D; ++k)
            expected.insert(SliceName(k, D));
        EXPECT_EQ(names, expected) << D;
        ExpectWrittenImage(dir / SliceName(D - 1, D), 2, 1, {0.25, 0.25});
    }
    EXPECT_EQ(SliceName(9, 10), "9.tif");
    EXPECT_EQ(SliceName(0, 11), "00.tif");
}

// A percent sign in the output directory is part of its name.
TEST(Elgrove, OutputDirectoryTakenLiterally)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "a%d%s");
    RunResult r = RunProgram("elgrove", {"1", "1", "2", "3", "a%d%s"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectWrittenImage(dir / "a%d%s/1.tif", 1, 1, {3});
}

// One plane and one slice at a time, never the volume: twelve output
// slices cost no more memory than one.
TEST(Elgrove, HoldsOnePlaneAndOneSlice)
{
    if (kPeakMemoryMeaningless)
        GTEST_SKIP() << "the sanitizers' quarantine keeps freed memory";
    TempDir dir;
    const int side = 1024;  // 8 MiB of double rows
    WriteTestSeries(dir / "v", SameSlices(12, {side, side}), 1);
    WriteText(dir / "one.txt", "v - 0 0 0 1023 1023 0\n");
    WriteText(dir / "all.txt", "v -\n");
    std::filesystem::create_directory(dir / "o1");
    std::filesystem::create_directory(dir / "o12");
    const size_t slice = size_t{side} * side * sizeof(double);
    const size_t peakOne = PeakMemoryOfRun("elgrove", {"0", "o1"}, dir / "one.txt", dir.path());
    const size_t peakAll = PeakMemoryOfRun("elgrove", {"0", "o12"}, dir / "all.txt", dir.path());
    EXPECT_EQ(EntryCount(dir / "o12"), 12u);
    EXPECT_GT(peakOne, 2 * slice);
    EXPECT_LT(peakAll, peakOne + slice / 2) << "peak " << peakAll << " bytes for 12 slices against " << peakOne
                                           << " for one";
}

struct FailCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // "U": the usage text
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

const std::string kLong(2047, 'y');

const std::vector<FailCase> kFailCases = {
    {"UsageNoArgument", {}, "", "U"},
    {"UsageOneArgument", {"out"}, "", "U"},
    {"UsageThreeArguments", {"1", "0", "out"}, "", "U"},
    {"UsageFourArguments", {"1", "1", "0", "out"}, "", "U"},
    {"UsageSixArguments", {"1", "1", "1", "1", "0", "out"}, "", "U"},
    {"UsageSevenArguments", {"0", "0", "0", "1", "1", "0", "out"}, "", "U"},
    {"UsageNineArguments", {"0", "0", "0", "1", "1", "1", "1", "0", "out"}, "", "U"},
    // The sizes are checked one by one, before the list is read.
    {"WidthZero", {"0", "x", "x", "0", "out"}, "nodir -\n", "bad image size.\n"},
    {"HeightNotANumber", {"2", "x", "2", "0", "out"}, "", "bad image size.\n"},
    {"DepthNegative", {"2", "2", "-3", "0", "out"}, "", "bad image size.\n"},
    {"AreaReversedX", {"2", "0", "0", "1", "0", "0", "0", "out"}, "nodir -\n", "bad image area.\n"},
    {"AreaReversedY", {"0", "2", "0", "0", "1", "0", "0", "out"}, "", "bad image area.\n"},
    {"AreaReversedZ", {"0", "0", "2", "0", "0", "1", "0", "out"}, "", "bad image area.\n"},
    {"LineOf2047Characters", {"0", "out"}, "p -\n" + kLong + "\nnodir -\n", "too long line :\n" + kLong + "\n"},
    {"UnterminatedLineOf2047", {"0", "out"}, kLong, "too long line :\n" + kLong + "\n"},
    {"OneField", {"0", "out"}, "p -\np\nnodir -\n", "bad number of parameters :\np\n"},
    {"ThreeFields", {"0", "out"}, "p - 1\n", "bad number of parameters :\np - 1\n"},
    {"FourFields", {"0", "out"}, "p - 1 1\n", "bad number of parameters :\np - 1 1\n"},
    {"SixFields", {"0", "out"}, "p - 0 0 0 1\n", "bad number of parameters :\np - 0 0 0 1\n"},
    {"SevenFields", {"0", "out"}, "p - 0 0 0 1 1\n", "bad number of parameters :\np - 0 0 0 1 1\n"},
    {"NineFields", {"0", "out"}, "p - 0 0 0 1 1 1 0\n", "bad number of parameters :\np - 0 0 0 1 1 1 0\n"},
    {"TenFields", {"0", "out"}, "p - 0 0 0 1 1 1 0 0\n", "bad number of parameters :\np - 0 0 0 1 1 1 0 0\n"},
    {"NumberThenLetter", {"0", "out"}, "p - 4 x 4\n", "bad number of parameters :\np - 4 x 4\n"},
    // p is 4 x 3 x 3; q's greatest slice is 3 x 3, with 4 slices.
    {"FirstColumnNegative", {"0", "out"}, "p - -1 0 0 1 1 1\nnodir -\n", "bad image area :\np - -1 0 0 1 1 1\n"},
    {"LastColumnPastTheSeries", {"0", "out"}, "p - 0 0 0 4 1 1\n", "bad image area :\np - 0 0 0 4 1 1\n"},
    {"FirstRowNegative", {"0", "out"}, "p - 0 -1 0 1 1 1\n", "bad image area :\np - 0 -1 0 1 1 1\n"},
    {"LastRowPastTheSeries", {"0", "out"}, "q - 0 0 0 1 3 1\n", "bad image area :\nq - 0 0 0 1 3 1\n"},
    {"FirstSliceNegative", {"0", "out"}, "p - 0 0 -1 1 1 1\n", "bad image area :\np - 0 0 -1 1 1 1\n"},
    {"LastSlicePastTheSeries", {"0", "out"}, "q - 0 0 0 1 1 4 0 0 0\n", "bad image area :\nq - 0 0 0 1 1 4 0 0 0\n"},
    {"DirectoryNotOpen", {"0", "out"}, "p -\nnodir -\n", "nodir : directory not open.\n"},
    {"NameFileNotOpen", {"0", "out"}, "p names.txt\n", "names.txt : name file not open.\n"},
    {"NoImage", {"0", "out"}, "", "no image.\n"},
    {"NoImageBlankLines", {"0", "out"}, " \n\n\t\n", "no image.\n"},
    {"EmptyUnionBoxColumns", {"0", "out"}, "r - 1 0 0 0 1 1\n", "empty image volume.\n"},
    {"EmptyUnionBoxSlices", {"0", "out"}, "r - 0 0 1 1 1 0\n", "empty image volume.\n"},
    {"PlaneTooLarge", {"100000", "100000", "1", "0", "out"}, "", "image memory allocation error.\n"},
    {"PlaneWiderThanInt", {"-2147483648", "0", "0", "2147483647", "0", "0", "0", "out"}, "",
     "image memory allocation error.\n"},
    {"UnionPlaneTooLarge", {"0", "out"}, "huge -\n", "image memory allocation error.\n"},
    {"MoreSlicesThanAnInt", {"0", "0", "-2147483648", "0", "0", "2147483647", "0", "out"}, "",
     "too many slices.\n"},
    {"OutputDirectoryTooLong", {"1", "1", "1", "0", std::string(2042, 'd')}, "", "too long file name.\n"},
    {"OutputDirectoryMissing", {"1", "1", "1", "0", "nodir"}, "", "nodir/0.tif : file not stored.\n"},
};

class BoxFails : public testing::TestWithParam<FailCase> {};

TEST_P(BoxFails, WithItsMessageAndNoOutput)
{
    const FailCase &c = GetParam();
    Fixture f;
    // Only its header is ever read.
    std::filesystem::create_directory(f.dir / "huge");
    WriteHugeListable(f.dir / "huge/s.tif", 100000, 100000, 8);
    RunResult r = RunProgram("elgrove", c.args, c.input, f.dir.path());
    EXPECT_TRUE(FailedWith(r, c.err == "U" ? kUsage : c.err));
    EXPECT_EQ(EntryCount(f.dir / "out"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxFails, testing::ValuesIn(kFailCases), CaseLabel());

// The longest directory whose slice names fit: 2041 characters, "/", one
// digit and ".tif" fill the 2048-byte name with its NUL. The test only
// checks that it passes the length test (no such directory exists).
TEST(Elgrove, LongestOutputDirectoryPassesTheNameTest)
{
    TempDir dir;
    const std::string out(2041, 'd');
    RunResult r = RunProgram("elgrove", {"1", "1", "1", "0", out}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, out + "/0.tif : file not stored.\n");
}

} // namespace
