/*
 * Runs the sarvol program on TIFF images written into a temporary directory and checks its mean
 * and SD outputs, its standard error and its exit status. Each test builds a fresh Fixture.
 * Reference recomputes the one-pass per-pixel sums over the images in adding order, and the
 * outputs must match them to the bit through ExpectWrittenImage; TwoPassSD checks those sums a
 * second way. Parameterised cases cover argument lists, standard-input lists, mixed integer and
 * float images and non-finite pixels. Failing cases check the exact message and that neither
 * output file appears, and the word reader behind standard-input lists is tested on its own.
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
#include "stats/words.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The whole standard error expected from a run with no argument or with only one.
const char kUsage[] = "usage : sarvol {TIFFs} mean.tif SD.tif\n";

// Writes every input image into one temporary directory, keyed by file name, together with the
// warning each integer image should draw; the directory goes when the fixture does.
class Fixture {
  public:
    Fixture()
    {
        // w1, w2, w3 and w6 are 1 x 1 images holding 1, 2, 3 and 6, small enough to trace the sums
        // by hand in WorkedValues.
        for (int v : {1, 2, 3, 6})
            images["w" + std::to_string(v) + ".tif"] = WriteFloatValues(dir / ("w" + std::to_string(v) + ".tif"), 1, 1, {double(v)});
        images["f1.tif"] = WriteFloatImage(dir / "f1.tif", 4, 3, 1);
        images["f2.tif"] = WriteFloatImage(dir / "f2.tif", 4, 3, 2);
        images["f3.tif"] = WriteFloatImage(dir / "f3.tif", 4, 3, 3);
        // In this 4-wide image, NaN sits at index 5, pixel (1, 1), +inf at index 7, pixel (3, 1),
        // and -inf at index 9.
        images["nan.tif"] = WriteFloatValues(dir / "nan.tif", 4, 3, {0, 1, 2, 3, 4, kNaN, 6, kInf, 8, -kInf, 10, 11});
        // One column wider than the 4 x 3 images, so adding it must fail the size match.
        images["wide.tif"] = WriteFloatImage(dir / "wide.tif", 5, 3, 4);
        images["i16.tif"] = WriteIntImage(dir / "i16.tif", 4, 3, 16, "-1\t1", -1, 2.0 / 65535, 5);
        images["i8.tif"] = WriteIntImage(dir / "i8.tif", 4, 3, 8, "x y 10 0.5", 10, 0.5, 6);
        images["k8.tif"] = WriteIntImage(dir / "k8.tif", 4, 3, 8, "5 2", 0, 1, 7);
        // 4 x 4, one row taller than the rest, for the size mismatch reported after its warning.
        images["tall.tif"] = WriteIntImage(dir / "tall.tif", 4, 4, 8, "x y 10 0.5", 10, 0.5, 8);
        // 0.3 + 0.1 three times: the one-pass variance comes out below 0.
        images["eq.tif"] = WriteIntValues(dir / "eq.tif", 1, 1, 8, "x 0.3 0.1", 0.3, 0.1, {1});
        // Warnings looks these up with at(), so every image marked integer needs an entry here or
        // the lookup throws.
        warning["i16.tif"] = warning["i8.tif"] = warning["tall.tif"] = warning["eq.tif"] = kConverting;
        warning["k8.tif"] = kAsIs;
    }
    // The exact standard error of a successful run: one warning line per integer image, in the
    // order given and repeated when a name is listed twice, and nothing for float images.
    std::string Warnings(const std::vector<std::string> &names) const
    {
        std::string s;
        for (const std::string &n : names)
            if (images.at(n).integer)
                s += n + " : " + warning.at(n) + " (warning).\n";
        return s;
    }
    TempDir dir;
    std::map<std::string, TestImage> images;
    std::map<std::string, std::string> warning;
};

struct Statistics {
    std::vector<double> mean, sd;
    std::vector<double> variance;  // before the square root
};

// Per pixel, straight over the images in adding order.
Statistics Reference(const Fixture &f, const std::vector<std::string> &names)
{
    // Every listed image must have as many pixels as the first, since the loop runs over the first
    // image's size.
    const TestImage &first = f.images.at(names[0]);
    const double n = static_cast<double>(names.size());
    Statistics s;
    for (size_t i = 0; i < first.raw.size(); ++i) {
        double s1 = 0, s2 = 0;
        for (const std::string &name : names) {
            const double v = PixelValue(f.images.at(name), i);
            s1 += v;
            s2 += v * v;
        }
        // Population variance from the one-pass sums: for 1, 2 and 6, s1 = 9 and s2 = 41, so m = 3
        // and variance = 41/3 - 9 = 14/3.
        const double m = s1 / n, variance = s2 / n - m * m;
        s.mean.push_back(m);
        s.variance.push_back(variance);
        // The true value is never below 0, so a negative result comes from rounding and gives SD
        // 0; a NaN variance fails the comparison, and its square root stays NaN.
        s.sd.push_back(variance < 0 ? 0 : std::sqrt(variance));
    }
    return s;
}

// The SD the usual two-pass way, for an independent check of the one-pass sums.
double TwoPassSD(const Fixture &f, const std::vector<std::string> &names, size_t i)
{
    double m = 0;
    for (const std::string &name : names)
        m += PixelValue(f.images.at(name), i);
    m /= static_cast<double>(names.size());
    double d = 0;
    for (const std::string &name : names)
        d += (PixelValue(f.images.at(name), i) - m) * (PixelValue(f.images.at(name), i) - m);
    // Divides by n, not n - 1, to match the population variance of Reference.
    return std::sqrt(d / static_cast<double>(names.size()));
}

struct MeanCase {
    const char *label;
    std::vector<std::string> args;  // after the program name
    std::string input;
    std::vector<std::string> names; // the images in adding order
};
// gtest prints a parameter through PrintTo, so a failing case shows only its label.
void PrintTo(const MeanCase &c, std::ostream *os) { *os << c.label; }

// When only the two output paths are given, the images come from white-space-separated words on
// standard input, with tabs, blank lines and leading spaces all allowed.
const std::vector<MeanCase> kCases = {
    {"FloatImagesInArgumentOrder", {"f1.tif", "f2.tif", "f3.tif", "mean.tif", "sd.tif"}, "",
     {"f1.tif", "f2.tif", "f3.tif"}},
    {"IntegerAndFloatMixed", {"i16.tif", "f1.tif", "i8.tif", "k8.tif", "mean.tif", "sd.tif"}, "",
     {"i16.tif", "f1.tif", "i8.tif", "k8.tif"}},
    {"WordsOnStandardInput", {"mean.tif", "sd.tif"}, " f1.tif\ti16.tif\n\n  f2.tif f3.tif \n",
     {"f1.tif", "i16.tif", "f2.tif", "f3.tif"}},
    {"WordsWithoutFinalNewline", {"mean.tif", "sd.tif"}, "i8.tif\nf3.tif", {"i8.tif", "f3.tif"}},
    {"SameImageTwice", {"f2.tif", "f2.tif", "mean.tif", "sd.tif"}, "", {"f2.tif", "f2.tif"}},
    {"NaNAndInfinitePixels", {"f1.tif", "nan.tif", "f2.tif", "mean.tif", "sd.tif"}, "",
     {"f1.tif", "nan.tif", "f2.tif"}},
    {"EqualValuesHaveSDZero", {"mean.tif", "sd.tif"}, "eq.tif eq.tif eq.tif", {"eq.tif", "eq.tif", "eq.tif"}},
};

class Sarvol : public testing::TestWithParam<MeanCase> {};

TEST_P(Sarvol, MatchesPerPixelSums)
{
    const MeanCase &c = GetParam();
    Fixture f;
    const Statistics s = Reference(f, c.names);
    const TestImage &first = f.images.at(c.names[0]);
    RunResult r = RunProgram("sarvol", c.args, c.input, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful run writes nothing to standard error but the warnings, in adding order.
    EXPECT_EQ(r.err, f.Warnings(c.names));
    EXPECT_EQ(r.out, "");
    ExpectWrittenImage(f.dir / "mean.tif", first.w, first.h, s.mean);
    ExpectWrittenImage(f.dir / "sd.tif", first.w, first.h, s.sd);
    for (size_t i = 0; i < s.sd.size(); ++i) {
        // Non-finite SDs are skipped because NaN never compares near. The tolerance grows with the
        // mean: a mean of 3 allows 4e-9.
        if (std::isfinite(s.sd[i])) {
            EXPECT_NEAR(s.sd[i], TwoPassSD(f, c.names, i), 1e-9 * (1 + std::fabs(s.mean[i]))) << "pixel " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Sarvol, testing::ValuesIn(kCases), CaseLabel());

TEST(Sarvol, WorkedValues)
{
    Fixture f;
    // For 1 and 3: mean 2, variance (1 + 9)/2 - 4 = 1, SD 1.
    RunResult r = RunProgram("sarvol", {"w1.tif", "w3.tif", "m.tif", "s.tif"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectWrittenImage(f.dir / "m.tif", 1, 1, {2});
    ExpectWrittenImage(f.dir / "s.tif", 1, 1, {1});
    // This run overwrites m.tif and s.tif. Its SD, sqrt(14/3), is not exact in float, so it is
    // checked with a tolerance instead of bit by bit.
    r = RunProgram("sarvol", {"w1.tif", "w2.tif", "w6.tif", "m.tif", "s.tif"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectWrittenImage(f.dir / "m.tif", 1, 1, {3});
    auto t = ParseWrittenTiffFile(f.dir / "s.tif");
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->pixels[0], std::sqrt(14.0 / 3), 1e-6);
    EXPECT_NEAR(t->pixels[0], 2.160247, 1e-6);
}

// Rounding makes the variance of equal values negative; its square root
// would be NaN, and the SD of equal values is 0. A NaN variance stays NaN.
TEST(Sarvol, NegativeVarianceGivesZeroNaNStaysNaN)
{
    Fixture f;
    const Statistics eq = Reference(f, {"eq.tif", "eq.tif", "eq.tif"});
    ASSERT_LT(eq.variance[0], 0) << "the fixture no longer shows the rounding";
    RunResult r = RunProgram("sarvol", {"eq.tif", "eq.tif", "eq.tif", "m.tif", "s.tif"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiffFile(f.dir / "s.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels[0], 0.0f);
    // 0.0f == -0.0f holds, so the sign bit is checked separately to rule out negative zero.
    EXPECT_FALSE(std::signbit(t->pixels[0]));

    r = RunProgram("sarvol", {"f1.tif", "nan.tif", "m.tif", "s.tif"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    t = ParseWrittenTiffFile(f.dir / "s.tif");
    ASSERT_TRUE(t);
    // An infinite pixel makes s2/n - m*m infinity minus infinity, which is NaN.
    EXPECT_TRUE(std::isnan(t->pixels[5])) << "NaN pixel (1, 1)";
    EXPECT_TRUE(std::isnan(t->pixels[7])) << "infinite pixel (3, 1)";
    // Pixel 6 holds the finite value 6, so the NaN and infinity beside it must not spread across
    // pixels.
    EXPECT_FALSE(std::isnan(t->pixels[6])) << "pixel (2, 1)";
}

struct FailCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::string err;
};
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

// One character more than the 2047-character word that LongestWordIsNotCut shows being read whole.
const std::string kLongWord(2048, 'p');

// The order of the messages shows the checks: an image's warning comes before the count check and
// before its own size check, and a size mismatch is reported before an over-long word after it is
// read.
const std::vector<FailCase> kFailCases = {
    {"UsageWithoutArguments", {}, "", kUsage},
    {"UsageWithOneArgument", {"mean.tif"}, "f1.tif f2.tif", kUsage},
    {"TooFewOneImageArgument", {"i8.tif", "mean.tif", "sd.tif"}, "",
     "i8.tif : " + std::string(kConverting) + " (warning).\ntoo few TIFF.\n"},
    {"TooFewEmptyInput", {"mean.tif", "sd.tif"}, "", "too few TIFF.\n"},
    {"TooFewBlankInput", {"mean.tif", "sd.tif"}, " \t\n\n ", "too few TIFF.\n"},
    {"TooFewOneWord", {"mean.tif", "sd.tif"}, "\nf1.tif\n", "too few TIFF.\n"},
    {"SecondWider", {"f1.tif", "wide.tif", "f2.tif", "mean.tif", "sd.tif"}, "", "wide.tif : image size not match.\n"},
    {"ThirdTallerAfterItsWarning", {"mean.tif", "sd.tif"}, "f1.tif f2.tif tall.tif",
     "tall.tif : " + std::string(kConverting) + " (warning).\ntall.tif : image size not match.\n"},
    {"MissingImage", {"f1.tif", "missing.tif", "mean.tif", "sd.tif"}, "", "missing.tif : file not found.\n"},
    {"LongestWordIsNotCut", {"mean.tif", "sd.tif"}, "f1.tif " + std::string(2047, 'p'),
     std::string(2047, 'p') + " : file not found.\n"},
    {"WordTooLongIsRefused", {"mean.tif", "sd.tif"}, "f1.tif f2.tif " + kLongWord + "\n",
     "too long image path on standard input.\n"},
    {"WordTooLongAfterBadImage", {"mean.tif", "sd.tif"}, "f1.tif wide.tif " + kLongWord,
     "wide.tif : image size not match.\n"},
};

class SarvolFails : public testing::TestWithParam<FailCase> {};

TEST_P(SarvolFails, WithItsMessageAndNoOutput)
{
    const FailCase &c = GetParam();
    Fixture f;
    RunResult r = RunProgram("sarvol", c.args, c.input, f.dir.path());
    EXPECT_TRUE(FailedWith(r, c.err));
    // On every failure here, neither output image may be left behind.
    EXPECT_FALSE(FileExists(f.dir / "mean.tif"));
    EXPECT_FALSE(FileExists(f.dir / "sd.tif"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvolFails, testing::ValuesIn(kFailCases), CaseLabel());

TEST(Sarvol, MeanStaysWhenTheSDCannotBeStored)
{
    Fixture f;
    // The mean is stored before the SD, so a failing SD store leaves the mean in place and exits
    // with status 1.
    RunResult r = RunProgram("sarvol", {"f1.tif", "f2.tif", "mean.tif", "nodir/sd.tif"}, "", f.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nodir/sd.tif : file not stored.\n");
    ExpectWrittenImage(f.dir / "mean.tif", 4, 3, Reference(f, {"f1.tif", "f2.tif"}).mean);
}

TEST(Sarvol, OneOutputPathKeepsTheSD)
{
    Fixture f;
    // With the same path for both outputs, the SD is written last and is what remains.
    RunResult r = RunProgram("sarvol", {"f1.tif", "f3.tif", "both.tif", "both.tif"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectWrittenImage(f.dir / "both.tif", 4, 3, Reference(f, {"f1.tif", "f3.tif"}).sd);
}

// The word reader of both list-reading programs, on its own: any white
// space separates, and a word longer than the buffer is reported, not cut.
TEST(WordReader, SplitsOnAnyWhiteSpaceAndRefusesOverlongWords)
{
    const std::string longest(2047, 'w');
    // Space, tab, newline, carriage return, vertical tab and form feed all separate words; a word
    // one character longer than the 2047-character word follows last.
    std::string text = " a\tb\n\nc\r\vd\fe  " + longest + "\n" + longest + "x tail";
    std::FILE *in = fmemopen(text.data(), text.size(), "r");
    ASSERT_TRUE(in);
    char word[kWordBuffer];
    std::vector<std::string> words;
    WordResult r;
    // Reading stops at the first result that is not kWord, here the over-long word, so "tail" is
    // never reached.
    while ((r = ReadWord(in, word)) == kWord)
        words.push_back(word);
    EXPECT_EQ(r, kWordTooLong);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c", "d", "e", longest}));
    std::fclose(in);

    // Input of white space alone yields no word at all.
    for (std::string blank : {" ", " \n\t\r\v\f "}) {
        in = fmemopen(blank.data(), blank.size(), "r");
        ASSERT_TRUE(in);
        EXPECT_EQ(ReadWord(in, word), kNoWord);
        std::fclose(in);
    }
}

} // namespace
