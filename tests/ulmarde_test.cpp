/*
 * Runs ulmarde with optional area arguments and image names on standard input, and checks its
 * count, mean and SD line against a reference pooled over the same pixels of every listed image.
 * Fixture writes one set of float and integer images into a fresh temporary directory per test and
 * records which names warn and with what text. Reference, Variance and Line compute the expected
 * line in the same one-pass way. Failure cases check the exit status and exact standard error,
 * with standard output left empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"
#include "stats_images.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char kUsage[] = "usage : ulmarde {x1 y1 x2 y2}\n";

class Fixture {
  public:
    // Each test builds its own fixture, so every run gets its own directory holding all the
    // images.
    Fixture()
    {
        images["p13.tif"] = WriteFloatValues(dir / "p13.tif", 2, 1, {1, 3});
        images["a5.tif"] = WriteFloatValues(dir / "a5.tif", 2, 2, {5, 100, 200, 300});
        images["a7.tif"] = WriteFloatValues(dir / "a7.tif", 2, 2, {7, -100, -200, -300});
        images["f1.tif"] = WriteFloatImage(dir / "f1.tif", 5, 4, 1);
        images["f2.tif"] = WriteFloatImage(dir / "f2.tif", 5, 4, 2);
        std::vector<double> withNaN(20, 1.5);
        // Index 7 of a 5-wide image is row 1, column 2.
        withNaN[7] = kNaN;  // (2, 1)
        images["nan.tif"] = WriteFloatValues(dir / "nan.tif", 5, 4, withNaN);
        images["short.tif"] = WriteFloatImage(dir / "short.tif", 5, 3, 3);
        images["i16.tif"] = WriteIntImage(dir / "i16.tif", 5, 4, 16, "-1\t1", -1, 2.0 / 65535, 4);
        images["i8.tif"] = WriteIntImage(dir / "i8.tif", 5, 4, 8, "x 10 2", 10, 2, 5);
        images["k8.tif"] = WriteIntImage(dir / "k8.tif", 5, 4, 8, "3 3", 0, 1, 6);
        images["narrow.tif"] = WriteIntImage(dir / "narrow.tif", 4, 4, 8, "x 10 2", 10, 2, 7);
        // 0.3 + 0.1 three times: the one-pass variance comes out below 0.
        images["eq3.tif"] = WriteIntValues(dir / "eq3.tif", 3, 1, 8, "x 0.3 0.1", 0.3, 0.1, {1, 1, 1});
        // Only integer images warn; k8.tif gets a different text from the others.
        warning["i16.tif"] = warning["i8.tif"] = warning["narrow.tif"] = warning["eq3.tif"] = kConverting;
        warning["k8.tif"] = kAsIs;
    }
    std::string Warning(const std::string &name) const
    {
        // at throws if the name is missing from images, or from warning for an integer image;
        // float images give an empty string.
        return images.at(name).integer ? name + " : " + warning.at(name) + " (warning).\n" : "";
    }
    TempDir dir;
    std::map<std::string, TestImage> images;
    std::map<std::string, std::string> warning;
};

struct Pool {
    unsigned long long count = 0;
    double sum = 0, squares = 0;
};

// Every pixel of the area, image after image, row after row.
Pool Reference(const Fixture &f, const std::vector<std::string> &names, int x1, int y1, int x2, int y2)
{
    // A name listed twice is pooled twice, as TwoImagesPooled expects with count 4.
    Pool p;
    for (const std::string &name : names) {
        const TestImage &t = f.images.at(name);
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) {
                const double u = PixelValue(t, static_cast<size_t>(y) * t.w + x);
                p.sum += u;
                p.squares += u * u;
                ++p.count;
            }
    }
    return p;
}

// Population variance in one pass: values 1 and 3 give sum 4 and squares 10, so (10 - 16 / 2) / 2
// = 1.
double Variance(const Pool &p)
{
    const double n = static_cast<double>(p.count);
    return (p.squares - p.sum * p.sum / n) / n;
}

std::string Line(const Pool &p)
{
    // A negative variance prints as SD 0; NaN fails the < 0 test and stays NaN through sqrt.
    const double variance = Variance(p);
    char line[256];
    std::snprintf(line, sizeof line, "%llu\t%lf\t%lf\n", p.count, p.sum / static_cast<double>(p.count),
                  variance < 0 ? 0.0 : std::sqrt(variance));
    return line;
}

struct AreaCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> names;  // the images in input order
    int x1, y1, x2, y2;              // the area the line covers
    std::string line;                // when set, the line the case states outright
};
void PrintTo(const AreaCase &c, std::ostream *os) { *os << c.label; }

// In OnePixelArea, 5 and 7 give mean 6, squares 74 and (74 - 144 / 2) / 2 = 1, so SD 1. Cases with
// no arguments expect the whole image as the area.
const std::vector<AreaCase> kCases = {
    {"WholeImage", {}, "p13.tif", {"p13.tif"}, 0, 0, 1, 0, "2\t2.000000\t1.000000\n"},
    {"TwoImagesPooled", {}, "p13.tif\np13.tif\n", {"p13.tif", "p13.tif"}, 0, 0, 1, 0, "4\t2.000000\t1.000000\n"},
    {"OnePixelArea", {"0", "0", "0", "0"}, "a5.tif a7.tif", {"a5.tif", "a7.tif"}, 0, 0, 0, 0,
     "2\t6.000000\t1.000000\n"},
    {"TextArgumentsReadAsZero", {"x", "y", "z", "w"}, "a7.tif\ta5.tif", {"a7.tif", "a5.tif"}, 0, 0, 0, 0,
     "2\t6.000000\t1.000000\n"},
    {"OffsetTenScaleTwo", {"2", "1", "2", "1"}, "i8.tif", {"i8.tif"}, 2, 1, 2, 1, ""},
    {"AreaInsideMixedImages", {"1", "1", "3", "2"}, "  f1.tif i16.tif\n\ti8.tif\n\nk8.tif f2.tif",
     {"f1.tif", "i16.tif", "i8.tif", "k8.tif", "f2.tif"}, 1, 1, 3, 2, ""},
    {"AreaAtTheLastRowAndColumn", {"0", "3", "4", "3"}, "f2.tif i16.tif", {"f2.tif", "i16.tif"}, 0, 3, 4, 3, ""},
    {"WholeImagesInInputOrder", {}, "i16.tif f1.tif f2.tif", {"i16.tif", "f1.tif", "f2.tif"}, 0, 0, 4, 3, ""},
    {"NaNOutsideTheArea", {"3", "0", "4", "3"}, "nan.tif f1.tif", {"nan.tif", "f1.tif"}, 3, 0, 4, 3, ""},
    {"EqualValuesHaveSDZero", {}, "eq3.tif", {"eq3.tif"}, 0, 0, 2, 0, "3\t0.400000\t0.000000\n"},
};

class Ulmarde : public testing::TestWithParam<AreaCase> {};

TEST_P(Ulmarde, PoolsTheAreaOfEveryImage)
{
    const AreaCase &c = GetParam();
    Fixture f;
    const std::string expected = Line(Reference(f, c.names, c.x1, c.y1, c.x2, c.y2));
    // A stated line first checks the reference itself, before the program runs.
    if (!c.line.empty()) {
        ASSERT_EQ(expected, c.line) << "the reference disagrees with the case";
    }
    std::string warnings;
    for (const std::string &n : c.names)
        warnings += f.Warning(n);
    // The input holds bare file names of the fixture's directory, and that directory is passed to
    // RunProgram.
    RunResult r = RunProgram("ulmarde", c.args, c.input, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ulmarde, testing::ValuesIn(kCases), CaseLabel());

// Rounding makes the variance of equal values negative; the SD there is 0,
// not NaN. A NaN value makes the mean and the SD NaN and still counts.
TEST(Ulmarde, NegativeVarianceGivesZeroNaNStaysNaN)
{
    Fixture f;
    // Makes sure eq3.tif still produces a negative one-pass variance, the case that Line clamps to
    // 0.
    ASSERT_LT(Variance(Reference(f, {"eq3.tif"}, 0, 0, 2, 0)), 0) << "the fixture no longer shows the rounding";
    RunResult r = RunProgram("ulmarde", {"1", "0", "3", "2"}, "f1.tif nan.tif", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned long long count = 0;
    char mean[64] = "", sd[64] = "";
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%llu\t%63s\t%63s", &count, mean, sd), 3) << r.out;
    // The area x 1 to 3, y 0 to 2 covers 9 pixels in each of two images, including the NaN at (2,
    // 1).
    EXPECT_EQ(count, 18u);
    // find matches both "nan" and "-nan", as printf may print either.
    EXPECT_NE(std::string(mean).find("nan"), std::string::npos) << r.out;
    EXPECT_NE(std::string(sd).find("nan"), std::string::npos) << r.out;
}

struct FailCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
};
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

// Bounds are 0-based and inclusive, so on a 5 × 4 image x2 5, y2 4, x1 > x2 or y1 > y2 is refused.
// Blank input checks no area and exits 0. A 2047-character word is tried as a path, while a
// 2048-character one is refused even with names after it.
const std::string kBadArea = "bad image area.\n";

// f1.tif is 5 x 4.
const std::vector<FailCase> kFailCases = {
    {"UsageOneArgument", {"0"}, "missing.tif", 1, kUsage},
    {"UsageThreeArguments", {"0", "0", "1"}, "missing.tif", 1, kUsage},
    {"UsageFiveArguments", {"0", "0", "1", "1", "1"}, "missing.tif", 1, kUsage},
    {"EmptyInput", {}, "", 0, ""},
    {"BlankInputLeavesBadAreaUnseen", {"-5", "9", "-7", "-1"}, " \n\t\n", 0, ""},
    {"X2AtTheWidth", {"0", "0", "5", "3"}, "f1.tif", 1, kBadArea},
    {"X1Negative", {"-1", "0", "4", "3"}, "f1.tif", 1, kBadArea},
    {"X1AfterX2", {"3", "0", "2", "3"}, "f1.tif", 1, kBadArea},
    {"Y1Negative", {"0", "-1", "4", "3"}, "f1.tif", 1, kBadArea},
    {"Y2AtTheHeight", {"0", "0", "4", "4"}, "f1.tif", 1, kBadArea},
    {"Y1AfterY2", {"0", "2", "4", "1"}, "f1.tif", 1, kBadArea},
    {"BadAreaAfterTheWarning", {"0", "0", "99999999999", "0"}, "i8.tif f1.tif", 1,
     "i8.tif : " + std::string(kConverting) + " (warning).\n" + kBadArea},
    {"SecondImageShorter", {}, "f1.tif short.tif", 1, "short.tif : image size not match.\n"},
    {"ThirdImageNarrowerAfterItsWarning", {"0", "0", "0", "0"}, "f1.tif\nf2.tif\nnarrow.tif", 1,
     "narrow.tif : " + std::string(kConverting) + " (warning).\nnarrow.tif : image size not match.\n"},
    {"MissingImage", {}, "f1.tif missing.tif", 1, "missing.tif : file not found.\n"},
    {"LongestWordIsNotCut", {}, "f1.tif " + std::string(2047, 'p'), 1, std::string(2047, 'p') + " : file not found.\n"},
    {"WordTooLongIsRefused", {}, "f1.tif " + std::string(2048, 'p') + " f2.tif", 1,
     "too long image path on standard input.\n"},
};

class UlmardeFails : public testing::TestWithParam<FailCase> {};

TEST_P(UlmardeFails, WithItsMessageAndNothingOnStandardOutput)
{
    const FailCase &c = GetParam();
    Fixture f;
    RunResult r = RunProgram("ulmarde", c.args, c.input, f.dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Every case, including those that exit 0, leaves standard output empty.
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UlmardeFails, testing::ValuesIn(kFailCases), CaseLabel());

} // namespace
