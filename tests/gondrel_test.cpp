#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "arith/placement.h"
#include "copy_check.h"
#include "files.h"
#include "placed_series.h"
#include "run.h"
#include "run_check.h"
#include "tiff_check.h"

namespace {

const char kUsage[] = "usage : gondrel {(dir/ NF Ox Oy Oz) ...} none {x1 y1 z1 x2 y2 z2} dir/\n";

// The series every case draws on, each in a directory of its own name.
class Fixture {
  public:
    Fixture()
    {
        Add("A", SameSlices(3, {4, 3}), 1);
        Add("A2", SameSlices(3, {4, 3}), 2);
        Add("B", {{3, 2, Slice::kInt16}, {3, 2}}, 3);
        // Slices smaller than the maxima, the small one an integer slice.
        Add("S", {{4, 4}, {2, 3, Slice::kInt8}, {3, 1}}, 4);
        Add("I", {{2, 2, Slice::kInt8}, {2, 2, Slice::kInt8AsIs}, {2, 2, Slice::kInt16}, {2, 2, Slice::kInt8}}, 5);
        // 2^53 + 1 rounds back to 2^53: the order of adding shows in the sum.
        std::filesystem::create_directories(dir / "big");
        std::filesystem::create_directories(dir / "one");
        series["big"].names = {"s00.tif"};
        series["big"].slices = {WriteFloatValues(dir / "big/s00.tif", 1, 1, {9007199254740992.0})};
        series["big"].warnings = {""};
        series["big"].nx = series["big"].ny = 1;
        series["one"].names = {"s00.tif"};
        series["one"].slices = {WriteFloatValues(dir / "one/s00.tif", 1, 1, {1.0})};
        series["one"].warnings = {""};
        series["one"].nx = series["one"].ny = 1;
        std::filesystem::create_directories(dir / "out");
    }
    void Add(const std::string &name, const std::vector<SliceShape> &shapes, int seed)
    {
        series[name] = WriteTestSeries(dir / name, shapes, seed);
    }
    TempDir dir;
    std::map<std::string, TestSeries> series;
};

// A series as a case places it: its directory, the slices listed (all of
// them when pick is empty) and its offsets.
struct Placed {
    std::string series;
    int64_t ox, oy, oz;
    std::vector<int> pick = {};
};

struct MeanCase {
    const char *label;
    std::vector<std::string> args;  // after the program name, relative to the fixture directory
    std::string input;              // the placement list
    std::vector<Placed> order;      // the order in which the series are added
    bool box = false;
    int64_t x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
    double none = 0;
};

void PrintTo(const MeanCase &c, std::ostream *os) { *os << c.label; }

struct ListedSeries {
    const TestSeries *s;
    std::vector<int> slices;  // index into s for each listed slice
    int nx = 0, ny = 0;
    Placed p;
};

struct Expected {
    int64_t W = 0, H = 0, D = 0;
    std::vector<std::vector<double>> slices;
    std::string out, err;
};

// Each output voxel straight from its definition: every placed slice that
// holds it, in adding order, the sum rounded to a double at each step; a
// series takes part in an output slice by its maxima, so a slice is read (and
// warns) even where its own pixels miss the area.
Expected Reference(const Fixture &f, const MeanCase &c)
{
    std::vector<ListedSeries> list;
    for (const Placed &p : c.order) {
        ListedSeries l;
        l.s = &f.series.at(p.series);
        l.p = p;
        l.slices = p.pick;
        for (int k = 0; p.pick.empty() && k < l.s->nz(); ++k)
            l.slices.push_back(k);
        for (int k : l.slices) {
            l.nx = std::max(l.nx, l.s->slices[k].w);
            l.ny = std::max(l.ny, l.s->slices[k].h);
        }
        list.push_back(l);
    }
    int64_t minX = INT64_MAX, minY = INT64_MAX, minZ = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN,
            maxZ = INT64_MIN;
    for (const ListedSeries &l : list) {
        minX = std::min(minX, l.p.ox), maxX = std::max(maxX, l.p.ox + l.nx - 1);
        minY = std::min(minY, l.p.oy), maxY = std::max(maxY, l.p.oy + l.ny - 1);
        minZ = std::min(minZ, l.p.oz), maxZ = std::max<int64_t>(maxZ, l.p.oz + l.slices.size() - 1);
    }
    int64_t x0 = minX, y0 = minY, z0 = minZ;
    Expected e;
    e.W = maxX - minX + 1, e.H = maxY - minY + 1, e.D = maxZ - minZ + 1;
    if (c.box)
        x0 = c.x1, y0 = c.y1, z0 = c.z1, e.W = c.x2 - c.x1 + 1, e.H = c.y2 - c.y1 + 1, e.D = c.z2 - c.z1 + 1;
    for (int64_t z = 0; z < e.D; ++z) {
        for (const ListedSeries &l : list) {
            const int64_t k = z0 + z - l.p.oz;
            const bool part = l.p.ox < x0 + e.W && x0 < l.p.ox + l.nx && l.p.oy < y0 + e.H && y0 < l.p.oy + l.ny &&
                              k >= 0 && k < static_cast<int64_t>(l.slices.size());
            if (part)
                e.err += WarningLine(*l.s, l.slices[k], l.p.series + "/" + l.s->names[l.slices[k]]);
        }
        std::vector<double> values;
        for (int64_t j = 0; j < e.H; ++j)
            for (int64_t i = 0; i < e.W; ++i) {
                double sum = 0;
                int n = 0;
                for (const ListedSeries &l : list) {
                    const int64_t k = z0 + z - l.p.oz;
                    if (k < 0 || k >= static_cast<int64_t>(l.slices.size()))
                        continue;
                    const TestImage &t = l.s->slices[l.slices[k]];
                    const int64_t u = x0 + i - l.p.ox, v = y0 + j - l.p.oy;
                    if (u >= 0 && u < t.w && v >= 0 && v < t.h) {
                        sum = (t.Raw(static_cast<int>(u), static_cast<int>(v)) * t.scale + t.offset) + sum;
                        ++n;
                    }
                }
                values.push_back(n ? sum / n : c.none);
            }
        e.out += std::to_string(z) + "\t" + MinMaxLine(values);
        e.slices.push_back(values);
    }
    return e;
}

std::string Pad(std::string text, size_t length)
{
    text.resize(length, ' ');
    return text;
}

const std::vector<MeanCase> kMeanCases = {
    {"SingleSeriesIsACopy", {"A", "-", "0", "0", "0", "none", "out"}, "", {{"A", 0, 0, 0}}},
    {"SmallerSlicesTakeTheNoneValue", {"S", "-", "0", "0", "0", "-7.5", "out"}, "", {{"S", 0, 0, 0}}, false, 0, 0, 0,
     0, 0, 0, -7.5},
    {"SameSizeSamePlaceMean", {"A", "-", "1", "-2", "3", "A2", "-", "1", "-2", "3", "none", "out"}, "",
     {{"A", 1, -2, 3}, {"A2", 1, -2, 3}}},
    {"OffsetByTheWholeDepth", {"A", "-", "0", "0", "0", "A2", "-", "0", "0", "3", "none", "out"}, "",
     {{"A", 0, 0, 0}, {"A2", 0, 0, 3}}},
    {"FourSeriesInArgumentOrder",
     {"A", "-", "0", "0", "0", "B", "-", "2", "1", "1", "S", "-", "-1", "-1", "-1", "I", "-", "1", "2", "0", "2.25",
      "out"},
     "", {{"A", 0, 0, 0}, {"B", 2, 1, 1}, {"S", -1, -1, -1}, {"I", 1, 2, 0}}, false, 0, 0, 0, 0, 0, 0, 2.25},
    {"SumsInArgumentOrder", {"big", "-", "0", "0", "0", "one", "-", "0", "0", "0", "one", "-", "0", "0", "0", "none", "out"},
     "", {{"big", 0, 0, 0}, {"one", 0, 0, 0}, {"one", 0, 0, 0}}},
    {"BoxBeyondEverySeries",
     {"A", "-", "0", "0", "0", "B", "-", "1", "1", "1", "3", "-1", "-2", "-2", "5", "4", "5", "out"}, "",
     {{"A", 0, 0, 0}, {"B", 1, 1, 1}}, true, -1, -2, -2, 5, 4, 5, 3},
    {"BoxInsideReadsOnlyTheSlicesItNeeds", {"I", "-", "0", "0", "0", "A", "-", "0", "0", "0", "0", "1", "0", "1", "2", "1", "2", "out"},
     "", {{"I", 0, 0, 0}, {"A", 0, 0, 0}}, true, 1, 0, 1, 2, 1, 2},
    {"BoxOfTenSlicesOneDigit", {"A", "-", "0", "0", "0", "none", "0", "0", "-3", "3", "2", "6", "out"}, "",
     {{"A", 0, 0, 0}}, true, 0, 0, -3, 3, 2, 6},
    {"BoxOfElevenSlicesTwoDigits", {"A", "-", "0", "0", "0", "none", "0", "0", "-3", "3", "2", "7", "out"}, "",
     {{"A", 0, 0, 0}}, true, 0, 0, -3, 3, 2, 7},
    // S's slice 1 is 2 wide: the box (columns 2 and 3) takes S in by its
    // maximum width, so the slice is read and warns, and adds nothing.
    {"SliceMissingTheAreaIsStillRead", {"S", "-", "0", "0", "0", "A", "-", "0", "0", "0", "9", "2", "0", "0", "3", "3", "2", "out"},
     "", {{"S", 0, 0, 0}, {"A", 0, 0, 0}}, true, 2, 0, 0, 3, 3, 2, 9},
    // I lies wholly left of, or above, the box in every slice: never read.
    {"SeriesLeftOfTheBoxIsNotRead", {"I", "-", "0", "0", "0", "A", "-", "5", "0", "0", "1", "2", "0", "0", "7", "1", "2", "out"},
     "", {{"I", 0, 0, 0}, {"A", 5, 0, 0}}, true, 2, 0, 0, 7, 1, 2, 1},
    {"SeriesAboveTheBoxIsNotRead", {"A", "-", "0", "5", "0", "I", "-", "0", "0", "1", "1", "0", "2", "0", "3", "6", "3", "out"},
     "", {{"A", 0, 5, 0}, {"I", 0, 0, 1}}, true, 0, 2, 0, 3, 6, 3, 1},
    // S's slice 1 (2 x 3) ends a column left of the box, its slice 2 (3 x 1)
    // a row above it; S is added first, and in slice 0 alone.
    {"SlicesEndingBeforeTheAreaAddNothing", {"S", "-", "0", "0", "0", "A", "-", "0", "0", "1", "-1", "3", "1", "0", "3", "3", "3", "out"},
     "", {{"S", 0, 0, 0}, {"A", 0, 0, 1}}, true, 3, 1, 0, 3, 3, 3, -1},
    {"IntegerSlicesWarnOnceEachWhenRead", {"I", "-", "0", "0", "0", "I", "-", "1", "1", "2", "B", "-", "0", "0", "1", "0", "out"},
     "", {{"I", 0, 0, 0}, {"I", 1, 1, 2}, {"B", 0, 0, 1}}},
    {"OffsetsNearTheIntLimits", {"A", "-", "2147483647", "-2147483648", "2147483646", "none", "out"}, "",
     {{"A", 2147483647, -2147483648LL, 2147483646}}},
    {"OffsetsBeyondIntAreClamped", {"B", "-", "99999999999", "-99999999999", "0", "none", "out"}, "",
     {{"B", 2147483647, -2147483648LL, 0}}},
    {"ListInReverseLineOrder", {"none", "out"}, "A - 0 0 0\n\n  \t \nB - 1 1 1\n", {{"B", 1, 1, 1}, {"A", 0, 0, 0}}},
    {"ListSumsFromTheLastLine", {"none", "out"}, "one -\none -\nbig -\n",
     {{"big", 0, 0, 0}, {"one", 0, 0, 0}, {"one", 0, 0, 0}}},
    {"ListFieldCounts", {"none", "out"}, "A\nA2 -\nB - 5\nS - 1 2\nI - 1 x 3\nA - -1 -2 -3 extra 7",
     {{"A", -1, -2, -3}, {"I", 0, 0, 0}, {"S", 0, 0, 0}, {"B", 0, 0, 0}, {"A2", 0, 0, 0}}},
    {"ListWithBox", {"0.5", "-1", "0", "0", "2", "2", "3", "out"}, "A - 0 0 1\nS -\n",
     {{"S", 0, 0, 0}, {"A", 0, 0, 1}}, true, -1, 0, 0, 2, 2, 3, 0.5},
    {"ListInlineListOfOneSlice", {"none", "out"}, "I -s02.tif 1 0 0\nA -s01.tif\n",
     {{"A", 0, 0, 0, {1}}, {"I", 1, 0, 0, {2}}}},
    {"ListLongLineReadInPieces", {"none", "out"}, Pad("A - 1 1 1", 2047) + "B - 0 0 0\n",
     {{"B", 0, 0, 0}, {"A", 1, 1, 1}}},
};

class MeanOfPlacedVolumes : public testing::TestWithParam<MeanCase> {};

TEST_P(MeanOfPlacedVolumes, MatchesDirectMean)
{
    const MeanCase &c = GetParam();
    Fixture f;
    const Expected e = Reference(f, c);
    RunResult r = RunProgram("gondrel", c.args, c.input, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.out, e.out);
    ASSERT_EQ(e.slices.size(), static_cast<size_t>(e.D));
    ExpectWrittenSeries(f.dir / "out", e.W, e.H, e.slices);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeanOfPlacedVolumes, testing::ValuesIn(kMeanCases), CaseLabel());

struct FailCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // "U": the usage text
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

std::vector<std::string> Args(int count) { return std::vector<std::string>(count, "x"); }

// The union box of A at (0, 0, 0) and B at (5, 4, 3) is x 0..7, y 0..5, z 0..4.
std::vector<std::string> WithBox(const std::vector<std::string> &box)
{
    std::vector<std::string> a = {"A", "-", "0", "0", "0", "B", "-", "5", "4", "3", "0"};
    a.insert(a.end(), box.begin(), box.end());
    a.push_back("out");
    return a;
}

const std::vector<FailCase> kFailCases = {
    {"UsageArgc1", Args(0), "", "U"},
    {"UsageArgc2", Args(1), "", "U"},
    {"UsageArgc4", Args(3), "", "U"},
    {"UsageArgc5", Args(4), "", "U"},
    {"UsageArgc6", Args(5), "", "U"},
    {"UsageArgc7", Args(6), "", "U"},
    {"UsageArgc10", Args(9), "", "U"},
    {"UsageArgc12", Args(11), "", "U"},
    {"UsageArgc15", Args(14), "", "U"},
    {"NoImageEmptyList", {"none", "out"}, "", "no image.\n"},
    {"NoImageBlankAndDirectoryOnlyLines", {"none", "0", "0", "0", "1", "1", "1", "out"}, "\n \t\nA\n  B  \n",
     "no image.\n"},
    {"ListerNamesTheLaterGroup", {"missing1", "-", "0", "0", "0", "A", "-", "0", "0", "0", "missing2", "-", "0", "0", "0", "none", "out"},
     "", "missing2 : directory not open.\n"},
    {"ListerFailsInLineOrder", {"none", "out"}, "missing1 -\nmissing2 -\n", "missing1 : directory not open.\n"},
    {"BoxReversedX", WithBox({"3", "0", "0", "2", "1", "1"}), "", "bad area.\n"},
    {"BoxLeftOfUnion", WithBox({"-5", "0", "0", "-1", "1", "1"}), "", "bad area.\n"},
    {"BoxRightOfUnion", WithBox({"8", "0", "0", "9", "1", "1"}), "", "bad area.\n"},
    {"BoxReversedY", WithBox({"0", "3", "0", "1", "2", "1"}), "", "bad area.\n"},
    {"BoxAboveUnion", WithBox({"0", "-5", "0", "1", "-1", "1"}), "", "bad area.\n"},
    {"BoxBelowUnion", WithBox({"0", "6", "0", "1", "9", "1"}), "", "bad area.\n"},
    {"BoxReversedZ", WithBox({"0", "0", "3", "1", "1", "2"}), "", "bad area.\n"},
    {"BoxInFrontOfUnion", WithBox({"0", "0", "-5", "1", "1", "-1"}), "", "bad area.\n"},
    {"BoxBehindUnion", WithBox({"0", "0", "5", "1", "1", "9"}), "", "bad area.\n"},
    {"BoxTooLargeForThePlanes", WithBox({"0", "0", "0", "99999", "99999", "1"}), "",
     "image memory allocation error.\n"},
    {"BoxWiderThanInt", WithBox({"-2147483648", "0", "0", "2147483647", "0", "0"}), "",
     "image memory allocation error.\n"},
    {"UnionBoxTooLarge", {"none", "out"}, "A - 0 0 0\nA - 2147483647 2147483647 0\n",
     "image memory allocation error.\n"},
    // Into a missing directory: a program that took these on would stop at
    // its first slice rather than write billions.
    {"UnionDeeperThanInt", {"none", "missing"}, "A - 0 0 -2147483648\nA - 0 0 2147483647\n", "bad area.\n"},
    {"BoxDeeperThanInt", {"A", "-", "0", "0", "0", "0", "0", "0", "-2147483648", "1", "1", "2147483647", "missing"},
     "", "bad area.\n"},
};

class MeanOfPlacedVolumesFails : public testing::TestWithParam<FailCase> {};

TEST_P(MeanOfPlacedVolumesFails, WithItsMessageAndNoOutput)
{
    const FailCase &c = GetParam();
    Fixture f;
    RunResult r = RunProgram("gondrel", c.args, c.input, f.dir.path());
    EXPECT_TRUE(FailedWith(r, c.err == "U" ? kUsage : c.err));
    EXPECT_EQ(EntryCount(f.dir / "out"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeanOfPlacedVolumesFails, testing::ValuesIn(kFailCases), CaseLabel());

// The form follows from the argument count n (program name included) as the
// table of forms has it: none for n = 4 or n mod 5 = 0, 1 or 2; the
// placement list for n = 3 and 9; groups for every other count. With every
// argument a missing file, each form ends with its own message.
TEST(MeanOfPlacedVolumesForms, ByTheArgumentCountAlone)
{
    TempDir dir;
    for (int n = 1; n <= 45; ++n) {
        const bool none = n == 4 || n % 5 == 0 || n % 5 == 1 || n % 5 == 2, list = n == 3 || n == 9;
        const std::string err = none ? kUsage : list ? "no image.\n" : "m : name file not open.\n";
        EXPECT_TRUE(FailedWith(RunProgram("gondrel", std::vector<std::string>(n - 1, "m"), "", dir.path()), err))
            << "argc " << n;
    }
}

// Slashes pad the output directory up to the longest one whose last name
// fits 2047 characters; one more is refused before anything is written.
TEST(Gondrel, OutputDirectoryTooLongForTheNames)
{
    Fixture f;
    std::string fits = f.dir / "out";
    fits.resize(2047 - std::string("/2.tif").size(), '/');
    RunResult r = RunProgram("gondrel", {"A", "-", "0", "0", "0", "none", fits}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(EntryCount(f.dir / "out"), 3u);
    std::filesystem::remove_all(f.dir / "out");
    std::filesystem::create_directory(f.dir / "out");
    r = RunProgram("gondrel", {"A", "-", "0", "0", "0", "none", fits + "/"}, "", f.dir.path());
    EXPECT_TRUE(FailedWith(r, "too long file name.\n"));
    EXPECT_EQ(EntryCount(f.dir / "out"), 0u);
}

// A failure after some slices were stored leaves them and their lines.
TEST(Gondrel, SlicesStoredBeforeAFailureStay)
{
    Fixture f;
    std::filesystem::create_directories(f.dir / "C");
    WriteFloatImage(f.dir / "C/s0.tif", 2, 2, 1);
    WriteFloatImage(f.dir / "C/s1.tif", 2, 2, 2);
    // The output directory holds a directory where slice 1 should go.
    std::filesystem::create_directory(f.dir / "out/1.tif");
    RunResult r = RunProgram("gondrel", {"C", "-", "0", "0", "0", "none", "out"}, "", f.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out/1.tif : file not stored.\n");
    EXPECT_EQ(r.out.substr(0, 2), "0\t");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_TRUE(ParseWrittenTiffFile(f.dir / "out/0.tif"));
}

// The 16-bit count holds 65535 series on one voxel; the next one is read
// (its PV line shows it) and then refused before anything is written. (The
// texts are compared whole but reported short: they are megabytes long.)
TEST(Gondrel, CoverageCountLimit)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "q");
    std::filesystem::create_directories(dir / "out");
    WriteIntValues(dir / "q/s.tif", 1, 1, 8, "0 255", 0, 1, {7});
    const std::string warning = "q/s.tif : converting PV by TIFF image description tag (warning).\n";
    std::string list, warnings;
    for (int i = 0; i < 65535; ++i)
        list += "q -s.tif\n", warnings += warning;
    auto lines = [](const std::string &text) { return std::count(text.begin(), text.end(), '\n'); };

    RunResult r = RunProgram("gondrel", {"none", "out"}, list, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.err == warnings) << lines(r.err) << " lines";
    EXPECT_EQ(r.out, "0\t" + MinMaxLine({7}));
    auto t = ParseWrittenTiffFile(dir / "out/0.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, std::vector<float>{7});

    std::filesystem::remove(dir / "out/0.tif");
    r = RunProgram("gondrel", {"none", "out"}, list + "q -s.tif\n", dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string message = "more than 65535 images cover one pixel: beyond the coverage count.\n";
    EXPECT_TRUE(r.err == warnings + warning + message)
        << lines(r.err) << " lines, the last: " << r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(EntryCount(dir / "out"), 0u);
}

// The list line parser against sscanf with the same format, on lines whose
// numbers fit an int (where sscanf is defined).
TEST(PlacementLine, FieldsAsTheFormatReadsThem)
{
    const std::vector<std::string> lines = {
        "",          "   \t ",          "\n",        "dir",           "dir\n",        "  dir   list  ",
        "dir list 5", "dir list 5 6",   "dir list 5 6 7", "dir list 5 6 7 8 more", "dir list x 6 7",
        "dir list 5 y 7", "dir list 5 6 +7z", "dir list -5\t-6\v-7\r\n", "dir list 0x1f 2 3",
        "d l 12abc 3 4", "d l - 3 4", "d l 2147483647 -2147483648 0", "a\fb 1 2 3",
    };
    for (const std::string &line : lines) {
        PlacementFields<2, 3> f;
        const int got = ParsePlacementLine(line.c_str(), f);
        char w0[2048], w1[2048];
        int n[3];
        int want = std::sscanf(line.c_str(), "%s %s %d %d %d", w0, w1, &n[0], &n[1], &n[2]);
        if (want < 0)
            want = 0;
        ASSERT_EQ(got, want) << "'" << line << "'";
        if (got >= 1) {
            EXPECT_STREQ(f.word[0], w0) << line;
        }
        if (got >= 2) {
            EXPECT_STREQ(f.word[1], w1) << line;
        }
        for (int i = 0; i + 2 < got; ++i)
            EXPECT_EQ(f.number[i], n[i]) << line << " number " << i;

        PlacementFields<1, 2> g;
        const int got1 = ParsePlacementLine(line.c_str(), g);
        int want1 = std::sscanf(line.c_str(), "%s %d %d", w0, &n[0], &n[1]);
        if (want1 < 0)
            want1 = 0;
        ASSERT_EQ(got1, want1) << "'" << line << "'";
        for (int i = 0; i + 1 < got1; ++i)
            EXPECT_EQ(g.number[i], n[i]) << line << " number " << i;
    }
}

TEST(PlacementLine, NumbersBeyondIntAreClamped)
{
    PlacementFields<2, 3> f;
    ASSERT_EQ(ParsePlacementLine("d l 99999999999 -99999999999 2147483648", f), 5);
    EXPECT_EQ(f.number[0], 2147483647);
    EXPECT_EQ(f.number[1], -2147483647 - 1);
    EXPECT_EQ(f.number[2], 2147483647);
}

} // namespace
