/*
 * Runs the mirvane and orvast programs on placed images and checks each result against a mean
 * computed directly in the test. Fixture writes the input images into a temporary directory.
 * Reference takes a MeanCase's adding order and builds the expected size, pixel values and
 * standard error. MeanOfPlaced runs each case under both programs and compares exit status,
 * messages, the printed line and the written TIFF. MeanFails and MeanForms check which inputs end
 * a run with a message and no output file, and the last two tests cover writing to standard output
 * and orvast's per-pixel count limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "files.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"
#include "tiff_check.h"

namespace {

// One input as the program should add it: image pixel (u, v) lands on output (ox + u, oy + v),
// which is how Reference computes u = x0 + i - ox.
struct Placement {
    std::string name;
    int64_t ox, oy;
};

// One run and what it must compute. order lists inputs in adding order: argument order for
// triplets, reverse line order for a list on standard input, with offsets as the program should
// take them. A line with a missing or non-numeric offset is placed at 0 0. The area box is
// inclusive at both ends, and none is the value of a pixel no input covers.
struct MeanCase {
    const char *label;
    std::vector<std::string> args;  // after the program name; paths relative to the fixture directory
    std::string input;              // the placement list
    std::vector<Placement> order;   // the order in which the inputs must be added
    bool area = false;
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double none = 0;
};

void PrintTo(const MeanCase &c, std::ostream *os) { *os << c.label; }

// What a run must produce: output width and height, the pixel values row by row, and the exact
// text expected on standard error.
struct Expected {
    int64_t W = 0, H = 0;
    std::vector<double> values;
    std::string err;
};

// The images every case draws on, with the PV pair each description gives.
class Fixture {
  public:
    // Members are built before this body runs, so dir exists when the images are written into it.
    Fixture()
    {
        images["a.tif"] = WriteFloatImage(dir / "a.tif", 3, 2, 1);
        images["b.tif"] = WriteFloatImage(dir / "b.tif", 2, 3, 2);
        images["c.tif"] = WriteFloatImage(dir / "c.tif", 4, 4, 3);
        // 2^53 + 1 rounds back to 2^53: the order of adding shows in the sum.
        images["big.tif"] = WriteFloatValues(dir / "big.tif", 1, 1, {9007199254740992.0});
        images["one.tif"] = WriteFloatValues(dir / "one.tif", 1, 1, {1.0});
        images["q.tif"] = WriteIntImage(dir / "q.tif", 1, 1, 8, "0 255", 0, 1, 4);
        images["i.tif"] = WriteIntImage(dir / "i.tif", 4, 2, 16, "-1\t1", -1, 2.0 / 65535, 5);
        images["j.tif"] = WriteIntImage(dir / "j.tif", 3, 3, 8, "x y 10 0.5", 10, 0.5, 6);
        images["k.tif"] = WriteIntImage(dir / "k.tif", 2, 2, 8, "5 2", 0, 1, 7);
        // Only integer images get an entry: Reference looks one up just for inputs with t.integer
        // set that meet the output box.
        warning["i.tif"] = kConverting;
        warning["j.tif"] = kConverting;
        warning["k.tif"] = kAsIs;
        warning["q.tif"] = kConverting;
    }
    TempDir dir;
    std::map<std::string, TestImage> images;
    std::map<std::string, std::string> warning;
};

// Each output pixel straight from its definition: every placed input that
// lies on it, in adding order, rounded to a double at each step.
Expected Reference(const Fixture &f, const MeanCase &c, bool warnOutOfArea)
{
    // Starting at the extremes lets the first placement set the box, and every case lists at least
    // one placement. The bounds are 64-bit, so an offset of 2147483647 plus a width does not
    // overflow.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (const Placement &p : c.order) {
        const TestImage &t = f.images.at(p.name);
        minX = std::min(minX, p.ox);
        minY = std::min(minY, p.oy);
        maxX = std::max(maxX, p.ox + t.w - 1);
        maxY = std::max(maxY, p.oy + t.h - 1);
    }
    int64_t x0 = minX, y0 = minY;
    Expected e;
    e.W = maxX - minX + 1, e.H = maxY - minY + 1;
    // With an area, the output is the given box, even where it reaches past the union or holds no
    // input.
    if (c.area)
        x0 = c.x1, y0 = c.y1, e.W = c.x2 - c.x1 + 1, e.H = c.y2 - c.y1 + 1;
    for (int64_t k = 0; k < e.H; ++k)
        for (int64_t i = 0; i < e.W; ++i) {
            double sum = 0;
            int n = 0;
            for (const Placement &p : c.order) {
                const TestImage &t = f.images.at(p.name);
                // u and v stay 64-bit until the range check, and are cast to int only once the
                // check shows they lie inside the image.
                const int64_t u = x0 + i - p.ox, v = y0 + k - p.oy;
                if (u >= 0 && u < t.w && v >= 0 && v < t.h) {
                    // Adding value + sum, rounded at each step, makes the order matter. For big,
                    // one, one, 2^53 + 1 rounds back to 2^53 twice and the mean is 2^53 / 3, while
                    // adding the ones first would keep 2^53 + 2.
                    sum = (t.Raw(static_cast<int>(u), static_cast<int>(v)) * t.scale + t.offset) + sum;
                    ++n;
                }
            }
            // A pixel with no input takes none; the word none in the arguments leaves it at 0.
            e.values.push_back(n ? sum / n : c.none);
        }
    for (const Placement &p : c.order) {
        const TestImage &t = f.images.at(p.name);
        // Half-open overlap of the input with the output box. In AreaMeetingBoxButNoInput the box
        // is x 3..4, y 0..3. a.tif at 0 0 ends before x 3 (3 < 0 + 3 fails), and b.tif starts at x
        // 5, past the box. Neither meets, so every pixel takes 1.
        const bool meets = p.ox < x0 + e.W && x0 < p.ox + t.w && p.oy < y0 + e.H && y0 < p.oy + t.h;
        if (!meets) {
            // Only mirvane is expected to name an input outside the area; under orvast such an
            // input prints nothing.
            if (warnOutOfArea)
                e.err += p.name + " : out of area (warning).\n";
        } else if (t.integer) {
            e.err += p.name + " : " + f.warning.at(p.name) + " (warning).\n";
        }
    }
    return e;
}

// resize pads with spaces up to length and cuts a longer text down to it.
std::string Pad(std::string text, size_t length)
{
    text.resize(length, ' ');
    return text;
}

std::string Repeat(const std::string &line, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += line;
    return s;
}

// In ListLongLineReadInPieces the 2047 characters before b.tif are taken as one line and the rest
// as the next, so b.tif, the later line, is added first. Offsets beyond int are expected at
// 2147483647 and -2147483648.
const std::vector<MeanCase> kMeanCases = {
    {"SingleInputIsACopy", {"a.tif", "0", "0", "none", "out.tif"}, "", {{"a.tif", 0, 0}}},
    {"SamePathTwiceCountsTwice", {"a.tif", "1", "1", "a.tif", "1", "1", "-3", "out.tif"}, "",
     {{"a.tif", 1, 1}, {"a.tif", 1, 1}}},
    {"ThreeOverlappingInArgumentOrder",
     {"c.tif", "0", "0", "b.tif", "1", "2", "i.tif", "-2", "1", "7.5", "out.tif"}, "",
     {{"c.tif", 0, 0}, {"b.tif", 1, 2}, {"i.tif", -2, 1}}, false, 0, 0, 0, 0, 7.5},
    {"SumsInArgumentOrder", {"big.tif", "0", "0", "one.tif", "0", "0", "one.tif", "0", "0", "none", "out.tif"}, "",
     {{"big.tif", 0, 0}, {"one.tif", 0, 0}, {"one.tif", 0, 0}}},
    {"GapTakesNoneWordAsZero", {"a.tif", "0", "0", "b.tif", "5", "4", "none", "out.tif"}, "",
     {{"a.tif", 0, 0}, {"b.tif", 5, 4}}},
    {"GapTakesNoneValue", {"a.tif", "0", "0", "b.tif", "5", "4", "-2.5", "out.tif"}, "",
     {{"a.tif", 0, 0}, {"b.tif", 5, 4}}, false, 0, 0, 0, 0, -2.5},
    {"AreaWiderThanUnion", {"a.tif", "0", "0", "b.tif", "1", "1", "7", "-2", "-1", "5", "4", "out.tif"}, "",
     {{"a.tif", 0, 0}, {"b.tif", 1, 1}}, true, -2, -1, 5, 4, 7},
    {"AreaInsideUnion", {"c.tif", "0", "0", "j.tif", "2", "2", "0", "1", "1", "3", "2", "out.tif"}, "",
     {{"c.tif", 0, 0}, {"j.tif", 2, 2}}, true, 1, 1, 3, 2, 0},
    {"AreaTouchingUnionEdge", {"a.tif", "0", "0", "0", "-5", "0", "0", "1", "out.tif"}, "", {{"a.tif", 0, 0}},
     true, -5, 0, 0, 1, 0},
    {"AreaMeetingBoxButNoInput", {"a.tif", "0", "0", "b.tif", "5", "4", "1", "3", "0", "4", "3", "out.tif"}, "",
     {{"a.tif", 0, 0}, {"b.tif", 5, 4}}, true, 3, 0, 4, 3, 1},
    {"IntegerInputsWithPV", {"i.tif", "-1", "0", "j.tif", "0", "-1", "k.tif", "1", "1", "0", "out.tif"}, "",
     {{"i.tif", -1, 0}, {"j.tif", 0, -1}, {"k.tif", 1, 1}}},
    {"IntegerInputOutOfAreaIsNotRead", {"a.tif", "0", "0", "j.tif", "4", "0", "0", "0", "0", "2", "1", "out.tif"},
     "", {{"a.tif", 0, 0}, {"j.tif", 4, 0}}, true, 0, 0, 2, 1, 0},
    {"OffsetsNearTheIntLimits", {"a.tif", "2147483647", "-2147483648", "none", "out.tif"}, "",
     {{"a.tif", 2147483647, -2147483648LL}}},
    {"OffsetsBeyondIntAreClamped", {"b.tif", "99999999999", "-99999999999", "none", "out.tif"}, "",
     {{"b.tif", 2147483647, -2147483648LL}}},
    {"ListInReverseLineOrder", {"none", "out.tif"}, "a.tif 0 0\n\n   \t\nb.tif 2 1\n",
     {{"b.tif", 2, 1}, {"a.tif", 0, 0}}},
    {"ListSumsFromTheLastLine", {"none", "out.tif"}, "one.tif\none.tif\nbig.tif\n",
     {{"big.tif", 0, 0}, {"one.tif", 0, 0}, {"one.tif", 0, 0}}},
    {"ListWithArea", {"0.5", "-1", "-1", "3", "2", "out.tif"}, "c.tif 1 0\nj.tif -1 -1\n",
     {{"j.tif", -1, -1}, {"c.tif", 1, 0}}, true, -1, -1, 3, 2, 0.5},
    {"ListFieldCounts", {"none", "out.tif"},
     "a.tif 5\nb.tif xyz 5 6\nc.tif 1 2 extra 9\n \t i.tif\t-1\t-2  \nj.tif 3 4",
     {{"j.tif", 3, 4}, {"i.tif", -1, -2}, {"c.tif", 1, 2}, {"b.tif", 0, 0}, {"a.tif", 0, 0}}},
    {"ListIntegerWarningsInAddingOrder", {"none", "out.tif"}, "i.tif\nk.tif 1 1\nj.tif 0 0\n",
     {{"j.tif", 0, 0}, {"k.tif", 1, 1}, {"i.tif", 0, 0}}},
    {"ListLongLineReadInPieces", {"none", "out.tif"}, Pad("a.tif 1 1", 2047) + "b.tif 2 0\n",
     {{"b.tif", 2, 0}, {"a.tif", 1, 1}}},
};

// Each parameter is a case and the program it runs under.
class MeanOfPlaced : public testing::TestWithParam<std::tuple<MeanCase, const char *>> {};

TEST_P(MeanOfPlaced, MatchesDirectMean)
{
    const auto &[c, program] = GetParam();
    Fixture f;
    // warnOutOfArea is true only for mirvane, the one program expected to report an input outside
    // the area.
    const Expected e = Reference(f, c, std::string(program) == "mirvane");
    RunResult r = RunProgram(program, c.args, c.input, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.out, MinMaxLine(e.values));
    auto t = ParseWrittenTiffFile(f.dir / "out.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(int64_t{t->width}, e.W);
    EXPECT_EQ(int64_t{t->height}, e.H);
    EXPECT_EQ(t->pixels, AsFloats(e.values));
    EXPECT_EQ(*t->description + "\n", r.out);
}

// Every case runs under both mirvane and orvast, and LabelAndProgram names each instance from the
// two.
INSTANTIATE_TEST_SUITE_P(Cases, MeanOfPlaced, testing::Combine(testing::ValuesIn(kMeanCases),
                                                               testing::Values("mirvane", "orvast")),
                         LabelAndProgram());

struct FailCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // "U": the program's usage text
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

// The message for OverlongListPathIsCutAtTheBuffer names only the first 2047 characters of the
// 5000-character list line.
const std::string kLongPath(2047, 'x');

// Each case must fail as FailedWith checks and leave no out.tif. Against the box x 0..6, y 0..6,
// an area is refused when reversed or lying wholly outside. AreaTooLarge asks for 100000 x 100000
// pixels, and AreaWiderThanInt and UnionBoxTooLarge ask for widths past 2^31 - 1 (2^32 and
// 2147483650).
const std::vector<FailCase> kFailCases = {
    {"UsageArgc2", {"x"}, "", "U"},
    {"UsageArgc4", {"x", "x", "x"}, "", "U"},
    {"UsageArgc5", {"x", "x", "x", "x"}, "", "U"},
    {"UsageArgc8", {"a.tif", "0", "0", "x", "x", "x", "x"}, "", "U"},
    {"UsageArgc11", {"a.tif", "0", "0", "a.tif", "0", "0", "x", "x", "x", "x"}, "", "U"},
    {"UsageArgc1", {}, "", "U"},
    {"NoImageEmptyList", {"none", "out.tif"}, "", "no image.\n"},
    {"NoImageBlankLines", {"none", "0", "0", "1", "1", "out.tif"}, "\n \t\n\n", "no image.\n"},
    {"ReaderNamesTheLaterFile", {"m1.tif", "0", "0", "a.tif", "0", "0", "m2.tif", "0", "0", "none", "out.tif"}, "",
     "m2.tif : file not found.\n"},
    {"OverlongListPathIsCutAtTheBuffer", {"none", "out.tif"}, std::string(5000, 'x') + "\n",
     kLongPath + " : file not found.\n"},
    // The union box of these two is x 0..6, y 0..6.
    {"AreaReversedX", {"a.tif", "0", "0", "b.tif", "5", "4", "0", "3", "0", "2", "1", "out.tif"}, "",
     "bad area.\n"},
    {"AreaLeftOfBox", {"a.tif", "0", "0", "b.tif", "5", "4", "0", "-5", "0", "-1", "1", "out.tif"}, "",
     "bad area.\n"},
    {"AreaRightOfBox", {"a.tif", "0", "0", "b.tif", "5", "4", "0", "7", "0", "9", "1", "out.tif"}, "",
     "bad area.\n"},
    {"AreaAboveBox", {"a.tif", "0", "0", "b.tif", "5", "4", "0", "0", "-5", "1", "-1", "out.tif"}, "",
     "bad area.\n"},
    {"AreaBelowBox", {"a.tif", "0", "0", "b.tif", "5", "4", "0", "0", "7", "1", "9", "out.tif"}, "",
     "bad area.\n"},
    {"AreaReversedY", {"a.tif", "0", "0", "b.tif", "5", "4", "0", "0", "3", "1", "2", "out.tif"}, "",
     "bad area.\n"},
    {"AreaTooLarge", {"a.tif", "0", "0", "0", "0", "0", "99999", "99999", "out.tif"}, "",
     "image memory allocation error.\n"},
    {"AreaWiderThanInt", {"a.tif", "0", "0", "0", "-2147483648", "0", "2147483647", "0", "out.tif"}, "",
     "image memory allocation error.\n"},
    {"UnionBoxTooLarge", {"none", "out.tif"}, "a.tif 0 0\na.tif 2147483647 2147483647\n",
     "image memory allocation error.\n"},
};

class MeanFails : public testing::TestWithParam<std::tuple<FailCase, const char *>> {};

TEST_P(MeanFails, WithItsMessageAndNoOutput)
{
    const auto &[c, program] = GetParam();
    Fixture f;
    std::string err = c.err;
    // U stands for the usage text, built here because it holds the program's name.
    if (err == "U")
        err = std::string("usage : ") + program + " {(TIFF Ox Oy) ...} none {x1 y1 x2 y2} TIFF\n";
    RunResult r = RunProgram(program, c.args, c.input, f.dir.path());
    EXPECT_TRUE(FailedWith(r, err));
    // A failed run leaves no output file behind.
    EXPECT_FALSE(FileExists(f.dir / "out.tif"));
}

INSTANTIATE_TEST_SUITE_P(Cases, MeanFails, testing::Combine(testing::ValuesIn(kFailCases),
                                                            testing::Values("mirvane", "orvast")),
                         LabelAndProgram());

// The form follows from the argument count n (program name included) as the
// table of forms has it: none for n mod 3 = 2, n = 1 or n = 4; the
// placement list for n = 3 and 7; triplets for every other count. With
// every argument a missing file, each form ends with its own message.
TEST(MeanForms, ByTheArgumentCountAlone)
{
    TempDir dir;
    for (const std::string program : {"mirvane", "orvast"}) {
        const std::string usage = "usage : " + program + " {(TIFF Ox Oy) ...} none {x1 y1 x2 y2} TIFF\n";
        for (int n = 1; n <= 40; ++n) {
            const bool none = n % 3 == 2 || n == 1 || n == 4, list = n == 3 || n == 7;
            const std::string err = none ? usage : list ? "no image.\n" : "m.tif : file not found.\n";
            // The arguments are n - 1 copies of m.tif, so the paths, the none value and any area
            // numbers are all the same missing name.
            EXPECT_TRUE(FailedWith(RunProgram(program, std::vector<std::string>(n - 1, "m.tif"), "", dir.path()), err))
                << program << " with argc " << n;
        }
    }
}

TEST(Mirvane, OutputToStandardOutputIsFollowedByTheLine)
{
    Fixture f;
    // The output path - sends the TIFF to standard output, and the min/max line follows it there.
    RunResult r = RunProgram("mirvane", {"a.tif", "0", "0", "none", "-"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = MinMaxLine(f.images["a.tif"].raw);
    ASSERT_GT(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
    // Everything before the line must be a whole TIFF holding a.tif's values.
    auto t = ParseWrittenTiff(Bytes(r.out.begin(), r.out.end() - line.size()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, AsFloats(f.images["a.tif"].raw));
}

// orvast's 16-bit count holds 65535. Each input is an integer image, so
// its PV warning marks that it was added: all 65535 on the pixel are taken,
// the next one is refused before anything is written.
TEST(Orvast, CoverageCountLimit)
{
    Fixture f;
    // The list holds 65536 copies of the 1 x 1 q.tif, each placed at 0 0, so all of them cover the
    // same single pixel.
    RunResult r = RunProgram("orvast", {"none", "out.tif"}, Repeat("q.tif\n", 65536), f.dir.path());
    EXPECT_EQ(r.status, 1);
    // Each of the 65536 inputs, the refused one too, prints its warning before the limit message.
    EXPECT_EQ(r.err, Repeat(std::string("q.tif : ") + kConverting + " (warning).\n", 65536) +
                         "more than 65535 images cover one pixel: beyond the coverage count.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(f.dir / "out.tif"));
}

} // namespace
