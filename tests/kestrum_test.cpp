/*
 * Runs kestrum, which writes exp(-v) for every pixel, and lornet, which writes -ln(v) or negative
 * zero where v has no logarithm, and checks their outputs bit for bit. Inputs are float32 images
 * from FloatImage or integer TIFFs from TiffBuilder. Expected values come from KestrumOf or
 * LornetOf applied to AsStored inputs, and ExpectImage compares every pixel and the min/max
 * description. The cases cover single images, series given by a name file, an inline list or a
 * directory listing, integer conversion warnings, refusals and usage.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files.h"
#include "imagelib.h"
#include "run.h"
#include "tiff_builder.h"
#include "tiff_check.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A float32 image as the suite's writer stores it; the values go in rounded
// to float.
void FloatImage(const std::string &path, int width, int height, const std::vector<double> &values)
{
    // The rows point into block, which must outlive the store call, and values must hold width *
    // height entries.
    std::vector<Pixel> block(values.begin(), values.end());
    std::vector<Pixel *> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(block.data() + static_cast<size_t>(y) * width);
    StoreImageFile_Float(path.c_str(), width, height, rows.data(), nullptr);
}

double KestrumOf(double v) { return std::exp(-v); }
// v > 0 is false for 0, -0, negatives and NaN, so all of them give -0.0; infinity gives -infinity.
double LornetOf(double v) { return v > 0 ? -std::log(v) : -0.0; }

// The written image holds exactly the expected values rounded to float (sign
// of zero included) and their min/max text.
void ExpectImage(const std::string &path, int width, int height, const std::vector<double> &expected)
{
    // FloatBits compares bit patterns, so +0 and -0 count as different. NaN is checked only with
    // isnan, since its bits need not match.
    auto t = ParseWrittenTiffFile(path);
    ASSERT_TRUE(t) << path;
    EXPECT_EQ(t->width, static_cast<uint32_t>(width));
    EXPECT_EQ(t->height, static_cast<uint32_t>(height));
    ASSERT_EQ(t->pixels.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const float want = static_cast<float>(expected[i]);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(t->pixels[i])) << path << " pixel " << i;
        else
            EXPECT_EQ(FloatBits(t->pixels[i]), FloatBits(want)) << path << " pixel " << i << ": " << t->pixels[i] << " vs " << want;
    }
    // The description must be present and equal to MinMaxText of the expected values.
    ASSERT_TRUE(t->description);
    EXPECT_EQ(*t->description, MinMaxText(expected)) << path;
}

std::vector<double> Map(const std::vector<double> &stored, double (*f)(double))
{
    std::vector<double> out;
    for (double v : stored)
        out.push_back(f(v));
    return out;
}

// What a float32 file gives back for each value.
std::vector<double> AsStored(const std::vector<double> &values)
{
    // The program reads float32, so each formula is applied to the float-rounded value, the same
    // input the program sees.
    std::vector<double> out;
    for (double v : values)
        out.push_back(static_cast<float>(v));
    return out;
}

} // namespace

TEST(Kestrum, FloatImageValues)
{
    struct Case {
        const char *program;
        double (*formula)(double);
        std::vector<double> values;
    };
    const Case cases[] = {
        // Overflow to infinity below about -709.78, underflow to 0 above about
        // 745.13; NaN stays NaN.
        {"kestrum", KestrumOf,
         {0, 1, -1, 0.5, -0.0, 3.25, -709.7, -709.8, -710, -800, 745, 745.2, 746, 800, kNaN, 1e-30, -kInf, kInf}},
        // Nothing at or below 0, and no NaN, has a logarithm: negative zero.
        {"lornet", LornetOf, {2, 1, std::exp(-2.0), 0, -0.0, -3, kNaN, 0.5, 1e-38, 1e38, kInf, -kInf}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        // Values go three to a row, so each case must hold a multiple of three: 18 values make 3 x
        // 6 and 12 make 3 x 4.
        const int width = 3, height = static_cast<int>(c.values.size()) / 3;
        FloatImage(dir / "in.tif", width, height, c.values);
        RunResult r = RunProgram(c.program, {dir / "in.tif", dir / "out.tif"});
        ASSERT_EQ(r.status, 0) << c.program << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        ExpectImage(dir / "out.tif", width, height, Map(AsStored(c.values), c.formula));
    }
}

TEST(Kestrum, LornetShowsNegativeZeroAsAnExtreme)
{
    TempDir dir;
    FloatImage(dir / "in.tif", 3, 1, {1, 2, 0});
    RunResult r = RunProgram("lornet", {dir / "in.tif", dir / "out.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiffFile(dir / "out.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t->description, MinMaxText({-0.0, -std::log(2.0), -0.0}));
    EXPECT_NE(t->description->find("\t-0.000000"), std::string::npos) << *t->description;
    EXPECT_TRUE(std::signbit(t->pixels[0]) && t->pixels[0] == 0);
}

TEST(Kestrum, IntegerImagesTakeThePVConversion)
{
    struct Case {
        const char *program;
        double (*formula)(double);
        int bits;
        const char *description; // null: none
        std::vector<uint32_t> raw;
        double offset, scale;
        const char *warning;
    };
    // Each expected value is formula(raw * scale + offset); for the 8-bit "x 10 0.5" case, raw 200
    // becomes 110 and lornet gives -ln 110. The last two cases take the raw values as they are,
    // with scale 1 and offset 0, and expect the other warning.
    const Case cases[] = {
        {"kestrum", KestrumOf, 8, "0 1", {0, 128, 255, 7}, 0, 1.0 / 255, "converting PV by TIFF image description tag"},
        {"lornet", LornetOf, 16, "-1\t1", {0, 32767, 32768, 65535}, -1, 2.0 / 65535,
         "converting PV by TIFF image description tag"},
        {"lornet", LornetOf, 8, "x 10 0.5", {0, 1, 2, 200}, 10, 0.5, "converting PV by TIFF image description tag"},
        {"kestrum", KestrumOf, 16, nullptr, {0, 1, 2, 700}, 0, 1, "using integer PV as is floating-point PV"},
        {"kestrum", KestrumOf, 8, "5 2", {0, 1, 2, 3}, 0, 1, "using integer PV as is floating-point PV"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + std::to_string(c.bits) + " bits, description " +
                     (c.description ? c.description : "none"));
        TempDir dir;
        const std::string in = dir / "in.tif";
        TiffBuilder b;
        b.Image(2, 2, static_cast<uint16_t>(c.bits));
        // Tag 270 is the TIFF ImageDescription; the case without one writes no description at all.
        if (c.description)
            b.Ascii(270, c.description);
        b.Strip(PackInts(c.raw, c.bits / 8, false)).StripTags().Write(in);
        RunResult r = RunProgram(c.program, {in, dir / "out.tif"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Exactly one warning line, naming the input.
        EXPECT_EQ(r.err, in + " : " + c.warning + " (warning).\n");
        std::vector<double> expected;
        for (uint32_t raw : c.raw)
            expected.push_back(c.formula(raw * c.scale + c.offset));
        ExpectImage(dir / "out.tif", 2, 2, expected);
    }
}

TEST(Kestrum, SeriesKeepsNamesAndSizes)
{
    TempDir in, lists;
    mkdir((in / "sub").c_str(), 0755);
    struct Slice {
        std::string name;
        int width, height;
        std::vector<double> values;
    };
    // The slice sizes differ and one slice sits in a subdirectory, so the test shows that each
    // output keeps its input's name and size.
    const std::vector<Slice> slices = {
        {"b.tif", 3, 2, {0, 1, 2, 3, 4, 5}},
        {"a.tif", 1, 4, {-1, 0.25, 9, 0.5}},
        {"sub/c.tif", 2, 2, {7, 0.125, 1, -2}},
    };
    for (const Slice &s : slices)
        FloatImage(in / s.name, s.width, s.height, s.values);
    // Blank lines are skipped and only the first word of a line is used.
    WriteText(lists / "names.txt", "b.tif\na.tif first word only\n\nsub/c.tif\n");

    struct Case {
        const char *program;
        double (*formula)(double);
        std::string list;
        bool trailingSlash;
    };
    const Case cases[] = {
        {"kestrum", KestrumOf, lists / "names.txt", false},
        {"lornet", LornetOf, lists / "names.txt", true},
        {"kestrum", KestrumOf, "-b.tif sub/c.tif a.tif", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " with the list " + c.list);
        // As the usage texts show: "XP/ nameFile XT/" gives doubled separators.
        const std::string slash = c.trailingSlash ? "/" : "";
        TempDir out;
        // The output subdirectory is made beforehand, since sub/c.tif is written into it.
        mkdir((out / "sub").c_str(), 0755);
        // The trailing-slash cases give doubled separators such as in//b.tif, which must name the
        // same files.
        RunResult r = RunProgram(c.program, {in.path() + slash, c.list, out.path() + slash});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        for (const Slice &s : slices)
            ExpectImage(out / s.name, s.width, s.height, Map(AsStored(s.values), c.formula));
    }
}

TEST(Kestrum, SeriesOfADirectoryListing)
{
    TempDir in, out;
    FloatImage(in / "s1.tif", 2, 1, {1, 2});
    FloatImage(in / "s2.tif", 1, 1, {3});
    // "--n" lists the input directory itself, in numeric name order.
    RunResult r = RunProgram("lornet", {in.path(), "--n", out.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectImage(out / "s1.tif", 2, 1, {LornetOf(1), LornetOf(2)});
    ExpectImage(out / "s2.tif", 1, 1, {LornetOf(3)});
}

TEST(Kestrum, BadSeriesSliceStopsBeforeAnyOutput)
{
    TempDir in, out;
    FloatImage(in / "a.tif", 1, 1, {1});
    WriteText(in / "z.txt", "not a TIFF\n");
    // The listing includes z.txt, which is no TIFF. Its error names its path, and a.tif is not
    // written, so every slice is read before any output.
    RunResult r = RunProgram("kestrum", {in.path(), "-", out.path()});
    EXPECT_EQ(r.status, 1);
    const std::string prefix = in / "z.txt : ";
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    EXPECT_FALSE(FileExists(out / "a.tif"));
}

TEST(Kestrum, TooLongOutputPathIsRefused)
{
    TempDir in, out;
    FloatImage(in / "a.tif", 1, 1, {0});
    FloatImage(in / "bbbbbbbbbb.tif", 1, 1, {0});
    // Slashes pad the output directory: with "/" and a.tif it fills 2047
    // characters, the most the path buffer holds; the longer name does not fit.
    std::string outDir = out.path();
    // Padding with slashes keeps the same directory: 2041 characters plus "/a.tif" is 2047, while
    // "/bbbbbbbbbb.tif" makes 2056.
    outDir.resize(2047 - 6, '/');
    RunResult r = RunProgram("kestrum", {in.path(), "-a.tif bbbbbbbbbb.tif", outDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, outDir + "/bbbbbbbbbb.tif : too long output path.\n");
    // a.tif, listed first, is still written with exp(-0) = 1, so the length is checked slice by
    // slice as each output is written.
    ExpectImage(out / "a.tif", 1, 1, {1});
}

TEST(Kestrum, OtherArgumentCountsWriteTheUsage)
{
    TempDir dir;
    FloatImage(dir / "in.tif", 1, 1, {1});
    const std::string kestrum = "usage : kestrum XP.tif XT.tif\n        kestrum XP/ nameFile XT/\n";
    const std::string lornet = "usage : lornet XT.tif XP.tif\n        lornet XT/ nameFile XP/\n";
    const std::vector<std::vector<std::string>> counts = {
        {}, {dir / "in.tif"}, {dir / "in.tif", "-in.tif", dir.path(), "x"}, {"a", "b", "c", "d", "e"}};
    for (const auto &args : counts) {
        for (const auto &[program, usage] : {std::pair{"kestrum", kestrum}, std::pair{"lornet", lornet}}) {
            RunResult r = RunProgram(program, args);
            EXPECT_EQ(r.status, 1) << program << " with " << args.size();
            EXPECT_EQ(r.err, usage);
            EXPECT_EQ(r.out, "");
        }
    }
    // The four-argument run gives x as its last argument and must not create it.
    EXPECT_FALSE(FileExists(dir / "x"));
}

TEST(Kestrum, UnreadableInputFails)
{
    TempDir dir;
    // The error must start with the missing path, and no output file may be created.
    RunResult r = RunProgram("kestrum", {dir / "missing.tif", dir / "out.tif"});
    EXPECT_EQ(r.status, 1);
    const std::string prefix = dir / "missing.tif : ";
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    EXPECT_FALSE(FileExists(dir / "out.tif"));
}
