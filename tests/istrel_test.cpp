/*
 * Tests a tool that crops TIFF images: one image into a file or standard output, every slice of a
 * series directory or those named in a name file, or a box of slices whose outputs are renamed by
 * number. Each test writes its inputs under a temporary directory and runs the program there, so
 * relative names resolve inside it. Each run is judged by exit status, standard output, the exact
 * warning text on standard error, and the written pixels against Crop computed here. Rejected runs
 * must print one message, exit with 1 and leave no output file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "copy_check.h"
#include "files.h"
#include "placed_series.h"
#include "run.h"
#include "run_check.h"
#include "tiff_builder.h"
#include "tiff_check.h"

namespace {

// The text expected whenever the argument count fits none of the three forms.
const char kUsage[] = "usage : istrel org.tif x1 y1 x2 y2 new.tif\n"
                      "        istrel org/ nameFile x1 y1 x2 y2 new/\n"
                      "        istrel org/ nameFile x1 y1 z1 x2 y2 z2 new/\n";
// The one message for every rejected area, in the 2-D and the 3-D forms alike.
const char kBadArea[] = "bad triming area.\n";

// Corners are inclusive, so {1, 1, 3, 2} covers 3 x 2 pixels.
struct Area {
    int x1, y1, x2, y2;
};

// The crop straight from its definition: each output pixel from its source
// pixel, or the image's offset (a stored 0) where the image does not reach.
std::vector<double> Crop(const TestImage &t, const Area &a)
{
    // Rows outer and columns inner, the same row-major order as the stored pixels.
    std::vector<double> out;
    for (int y = a.y1; y <= a.y2; ++y)
        for (int x = a.x1; x <= a.x2; ++x)
            out.push_back(x < t.w && y < t.h ? t.Raw(x, y) * t.scale + t.offset : t.offset);
    return out;
}

// The stored image holds exactly these values (sign of zero included) and
// their min/max text.
void ExpectImage(const std::string &path, const Area &a, const std::vector<double> &values)
{
    // Width and height follow from the inclusive corners: {1, 2, 4, 3} gives 4 x 2.
    ExpectWrittenImage(path, a.x2 - a.x1 + 1, a.y2 - a.y1 + 1, values);
}

// The four numbers in argument order x1 y1 x2 y2, as the 2-D forms take them.
std::vector<std::string> Numbers(const Area &a) { return {std::to_string(a.x1), std::to_string(a.y1), std::to_string(a.x2), std::to_string(a.y2)}; }

// One temporary directory with four images and the standard-error warning that each integer image
// is expected to cause.
class Images {
  public:
    Images()
    {
        // f.tif is 5 x 4, which the whole-image and bad-area cases depend on.
        images["f.tif"] = WriteFloatImage(dir / "f.tif", 5, 4, 1);
        // Negative zeros come out positive: raw * 1 + 0.
        images["z.tif"] = WriteFloatValues(dir / "z.tif", 3, 1, {-0.0, -1.5, 0.0});
        // Both integer images are expected to cause a warning line; their exact conversion is
        // checked only through Crop of the returned TestImage.
        images["i.tif"] = WriteIntImage(dir / "i.tif", 4, 3, 16, "-1\t1", -1, 2.0 / 65535, 2);
        images["a.tif"] = WriteIntImage(dir / "a.tif", 2, 2, 8, "5 2", 0, 1, 3);
        warning["i.tif"] = "i.tif : converting PV by TIFF image description tag (warning).\n";
        warning["a.tif"] = "a.tif : using integer PV as is floating-point PV (warning).\n";
    }
    TempDir dir;
    std::map<std::string, TestImage> images;
    std::map<std::string, std::string> warning;
};

struct ImageCase {
    const char *label;
    std::string input;
    Area area;
};

// Lets gtest show a case by its label rather than by its bytes.
void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.label; }

const std::vector<ImageCase> kImageCases = {
    {"Whole", "f.tif", {0, 0, 4, 3}},
    {"OnePixel", "f.tif", {2, 1, 2, 1}},
    {"LastPixel", "f.tif", {4, 3, 4, 3}},
    {"LastColumnAndRow", "f.tif", {1, 2, 4, 3}},
    {"Inside", "f.tif", {1, 1, 3, 2}},
    {"NegativeZeroBecomesPositive", "z.tif", {0, 0, 2, 0}},
    {"IntegerConverted", "i.tif", {1, 0, 3, 2}},
    {"IntegerAsIs", "a.tif", {0, 1, 1, 1}},
};

class IstrelImage : public testing::TestWithParam<ImageCase> {};

TEST_P(IstrelImage, MatchesDirectCrop)
{
    const ImageCase &c = GetParam();
    Images f;
    std::vector<std::string> args = {c.input};
    for (const std::string &n : Numbers(c.area))
        args.push_back(n);
    args.push_back("out.tif");
    // Runs in the fixture's directory so the bare names f.tif and out.tif resolve there.
    RunResult r = RunProgram("istrel", args, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // For the float inputs, operator[] inserts an empty string, so their expected standard error
    // is empty.
    EXPECT_EQ(r.err, f.warning[c.input]);
    ExpectImage(f.dir / "out.tif", c.area, Crop(f.images[c.input], c.area));
}

INSTANTIATE_TEST_SUITE_P(Cases, IstrelImage, testing::ValuesIn(kImageCases), CaseLabel());

TEST(Istrel, ImageToStandardOutput)
{
    Images f;
    // An output name of "-" sends the TIFF to standard output, which is parsed back from its
    // bytes.
    RunResult r = RunProgram("istrel", {"f.tif", "1", "1", "2", "2", "-"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiff(Bytes(r.out.begin(), r.out.end()));
    ASSERT_TRUE(t);
    // Compared as floats, the type the crop is written in.
    EXPECT_EQ(t->pixels, AsFloats(Crop(f.images["f.tif"], {1, 1, 2, 2})));
}

// f.tif is 5 x 4: each test at and one past its edge; nothing is written.
TEST(Istrel, ImageAreaOutsideTheImage)
{
    Images f;
    // In order: x1 negative, x2 one past width 5, x1 after x2, y1 negative, y2 one past height 4,
    // y1 after y2, and the largest int.
    const std::vector<Area> bad = {{-1, 0, 2, 2}, {0, 0, 5, 2}, {3, 0, 2, 2}, {0, -1, 2, 2},
                                   {0, 0, 2, 4}, {0, 2, 2, 1}, {0, 0, 2147483647, 3}};
    for (const Area &a : bad) {
        std::vector<std::string> args = {"f.tif"};
        for (const std::string &n : Numbers(a))
            args.push_back(n);
        args.push_back("out.tif");
        RunResult r = RunProgram("istrel", args, "", f.dir.path());
        EXPECT_EQ(r.status, 1) << a.x1 << " " << a.y1 << " " << a.x2 << " " << a.y2;
        EXPECT_EQ(r.err, kBadArea);
        EXPECT_EQ(r.out, "");
        // The area is rejected before any output file is created.
        EXPECT_FALSE(FileExists(f.dir / "out.tif"));
    }
    // Numbers beyond int are clamped, not wrapped: 4294967296 would be 0.
    RunResult r = RunProgram("istrel", {"f.tif", "0", "0", "4294967296", "1", "out.tif"}, "", f.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kBadArea);
}

// A series of mixed sizes and kinds, cropped against its greatest width 5
// and height 5.
class Series {
  public:
    // Widths 5, 3, 5, 1, 2 and heights 4, 4, 2, 1, 5 give the greatest size 5 x 5 that areas are
    // tested against.
    Series()
        : s(WriteTestSeries(dir / "S",
                            {{5, 4}, {3, 4, Slice::kInt16}, {5, 2, Slice::kInt8}, {1, 1}, {2, 5, Slice::kInt8AsIs}},
                            1))
    {
        std::filesystem::create_directories(dir / "out");
    }
    TempDir dir;
    TestSeries s;
};

TEST(IstrelSeries, EverySliceUnderItsOwnName)
{
    Series f;
    // The last two reach beyond some slices' width and height.
    const Area areas[] = {{1, 1, 4, 4}, {0, 0, 4, 4}, {2, 3, 2, 4}, {4, 0, 4, 3}};
    for (const Area &a : areas) {
        // Emptied on each pass so EntryCount sees only this run's files.
        std::filesystem::remove_all(f.dir / "out");
        std::filesystem::create_directories(f.dir / "out");
        // "-" in place of a name file makes every slice of S an input, each written under its own
        // name.
        std::vector<std::string> args = {"S", "-"};
        for (const std::string &n : Numbers(a))
            args.push_back(n);
        args.push_back("out");
        RunResult r = RunProgram("istrel", args, "", f.dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        std::string warnings;
        // Warnings are expected in the order of f.s.names, one line per slice that causes one.
        for (int k = 0; k < f.s.nz(); ++k) {
            warnings += WarningLine(f.s, k, "S/" + f.s.names[k]);
            ExpectImage(f.dir / ("out/" + f.s.names[k]), a, Crop(f.s.slices[k], a));
        }
        EXPECT_EQ(r.err, warnings);
        EXPECT_EQ(EntryCount(f.dir / "out"), static_cast<size_t>(f.s.nz()));
    }
}

// Names from a name file keep their directory part.
TEST(IstrelSeries, NamesFromANameFile)
{
    Series f;
    std::filesystem::create_directories(f.dir / "S/sub");
    const TestImage sub = WriteIntImage(f.dir / "S/sub/x.tif", 3, 3, 8, "x y 10 0.5", 10, 0.5, 9);
    // Only the first word of each line is taken as a name; the words after s02.tif and the blank
    // line add no output and no message.
    WriteText(f.dir / "names.txt", "sub/x.tif\ns02.tif more words\n\n");
    // The run writes into out/sub, so that directory is created beforehand.
    std::filesystem::create_directories(f.dir / "out/sub");
    RunResult r = RunProgram("istrel", {"S", "names.txt", "0", "1", "4", "2", "out"}, "", f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "S/sub/x.tif : converting PV by TIFF image description tag (warning).\n" +
                         WarningLine(f.s, 2, "S/s02.tif"));
    // x.tif is only 3 x 3, so columns 3 and 4 of the crop hold its offset.
    ExpectImage(f.dir / "out/sub/x.tif", {0, 1, 4, 2}, Crop(sub, {0, 1, 4, 2}));
    ExpectImage(f.dir / "out/s02.tif", {0, 1, 4, 2}, Crop(f.s.slices[2], {0, 1, 4, 2}));
}

struct BoxCase {
    const char *label;
    int count;  // slices in the series
    Area area;
    // Inclusive slice range, counted from 0.
    int z1, z2;
    std::vector<std::string> names;
};

void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.label; }

// Pads each index with zeros to digits characters: NumberedNames(11, 2) gives 00.tif through
// 10.tif.
std::vector<std::string> NumberedNames(int count, int digits)
{
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        std::string n = std::to_string(k);
        names.push_back(std::string(digits - n.size(), '0') + n + ".tif");
    }
    return names;
}

// Output digits follow the count of slices in range: z 3..12 is ten slices named 0.tif to 9.tif, z
// 0..10 is eleven named 00.tif to 10.tif.
const std::vector<BoxCase> kBoxCases = {
    {"TenSlicesOneDigit", 13, {0, 0, 1, 1}, 3, 12, NumberedNames(10, 1)},
    {"ElevenSlicesTwoDigits", 13, {1, 0, 1, 1}, 0, 10, NumberedNames(11, 2)},
    {"OneSlice", 13, {0, 1, 1, 1}, 12, 12, NumberedNames(1, 1)},
    {"MixedSizesPadded", 5, {1, 1, 4, 4}, 1, 4, NumberedNames(4, 1)},
};

class IstrelBox : public testing::TestWithParam<BoxCase> {};

TEST_P(IstrelBox, NumberedFromZero)
{
    const BoxCase &c = GetParam();
    TempDir dir;
    // Thirteen 2 x 2 slices, one of them integer; or the mixed series.
    std::vector<SliceShape> shapes = SameSlices(13, {2, 2});
    // One integer slice among the floats, so its warning line must appear in between the others.
    shapes[5].kind = Slice::kInt16;
    // Count 5 selects the mixed series used by Series.
    if (c.count == 5)
        shapes = {{5, 4}, {3, 4, Slice::kInt16}, {5, 2, Slice::kInt8}, {1, 1}, {2, 5, Slice::kInt8AsIs}};
    const TestSeries s = WriteTestSeries(dir / "S", shapes, 2);
    std::filesystem::create_directories(dir / "out");
    const Area &a = c.area;
    RunResult r = RunProgram("istrel",
                             {"S", "-", std::to_string(a.x1), std::to_string(a.y1), std::to_string(c.z1),
                              std::to_string(a.x2), std::to_string(a.y2), std::to_string(c.z2), "out"},
                             "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string warnings;
    for (int i = c.z1; i <= c.z2; ++i) {
        warnings += WarningLine(s, i, "S/" + s.names[i]);
        // Output k holds slice z1 + k, so numbering restarts at 0 whatever z1 is.
        ExpectImage(dir / ("out/" + c.names[i - c.z1]), a, Crop(s.slices[i], a));
    }
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(r.out, "");
    // No output is written outside the range z1..z2.
    EXPECT_EQ(EntryCount(dir / "out"), c.names.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, IstrelBox, testing::ValuesIn(kBoxCases), CaseLabel());

// The series forms test the area against the greatest slice size (5 x 5)
// and the slice count (5); nothing is written when a test fails.
TEST(IstrelSeries, AreaOutsideTheSeries)
{
    Series f;
    // 2-D: x1 negative, x2 past 5, y1 after y2; 3-D: y2 past 5, z1 negative, z2 equal to the count
    // 5, z1 after z2, x1 after x2.
    const std::vector<std::vector<std::string>> bad = {
        {"S", "-", "-1", "0", "4", "4", "out"},
        {"S", "-", "0", "0", "5", "4", "out"},
        {"S", "-", "0", "3", "4", "2", "out"},
        {"S", "-", "0", "0", "0", "4", "5", "4", "out"},
        {"S", "-", "0", "0", "-1", "4", "4", "4", "out"},
        {"S", "-", "0", "0", "0", "4", "4", "5", "out"},
        {"S", "-", "0", "0", "3", "4", "4", "2", "out"},
        {"S", "-", "2", "0", "0", "1", "4", "4", "out"},
    };
    for (const auto &args : bad) {
        RunResult r = RunProgram("istrel", args, "", f.dir.path());
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.err, kBadArea) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(EntryCount(f.dir / "out"), 0u);
    // The full 5 x 5 x 5 box succeeds in the same directory, so the failures above come from the
    // area alone.
    RunResult r = RunProgram("istrel", {"S", "-", "0", "0", "0", "4", "4", "4", "out"}, "", f.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(EntryCount(f.dir / "out"), 5u);
}

// Slashes pad the output directory so that the longest name just fits in
// 2047 characters; one more slash and the run stops before any slice.
TEST(Istrel, OutputDirectoryTooLongForTheNames)
{
    TempDir dir;
    WriteFloatImage(dir / "a.tif", 1, 1, 1);
    WriteFloatImage(dir / "bbbbbbbbbb.tif", 1, 1, 2);
    struct Case {
        std::vector<std::string> head;  // the arguments before the output directory
        std::string longest;            // the longest output name
        size_t written;
    };
    const Case cases[] = {
        {{dir.path(), "-a.tif bbbbbbbbbb.tif", "0", "0", "0", "0"}, "/bbbbbbbbbb.tif", 2},
        {{dir.path(), "-a.tif bbbbbbbbbb.tif", "0", "0", "0", "0", "0", "1"}, "/1.tif", 2},
    };
    for (const Case &c : cases) {
        TempDir out;
        std::string fits = out.path();
        // Pads with slashes to 2047 minus the longest name, e.g. 2032 characters before
        // "/bbbbbbbbbb.tif", so the joined path is exactly 2047 long.
        fits.resize(2047 - c.longest.size(), '/');
        std::vector<std::string> args = c.head;
        args.push_back(fits);
        RunResult r = RunProgram("istrel", args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(EntryCount(out.path()), c.written);
        // Recreated empty so the second run's count starts from zero.
        std::filesystem::remove_all(out.path());
        std::filesystem::create_directory(out.path());
        // One more slash makes the joined path 2048 characters, which the message shows with the
        // name appended.
        args.back() += "/";
        r = RunProgram("istrel", args);
        EXPECT_TRUE(FailedWith(r, fits + "/" + c.longest + " : too long output path.\n"));
        // The length is checked for all names before the first slice is written.
        EXPECT_EQ(EntryCount(out.path()), 0u);
    }
}

// No pixel is read before the check, so a huge 1-bit image is cheap to
// make; its crop could never be stored and is refused.
TEST(Istrel, CropTooLargeForMemory)
{
    TempDir dir;
    // 100000 x 100000 is 10^10 pixels, and the whole image is asked for.
    WriteHugeListable(dir / "huge.tif", 100000, 100000, 1);
    RunResult r = RunProgram("istrel", {dir / "huge.tif", "0", "0", "99999", "99999", dir / "out.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "memory allocation error.\n");
    EXPECT_FALSE(FileExists(dir / "out.tif"));
}

TEST(Istrel, UsageOnOtherArgumentCounts)
{
    // Every count but 6, 7 and 9, the argument counts of the three usage forms.
    ExpectUsageOn("istrel", {0, 1, 2, 3, 4, 5, 8, 10, 11}, kUsage);
}

TEST(Istrel, UnreadableInputs)
{
    TempDir dir;
    RunResult r = RunProgram("istrel", {dir / "missing.tif", "0", "0", "0", "0", dir / "out.tif"});
    EXPECT_EQ(r.status, 1);
    // The message repeats the path exactly as given, followed by the reason.
    EXPECT_EQ(r.err, dir / "missing.tif : file not found.\n");
    r = RunProgram("istrel", {dir / "missing", "-", "0", "0", "0", "0", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "missing : directory not open.\n");
    // Neither failed run creates anything in the directory.
    EXPECT_EQ(EntryCount(dir.path()), 0u);
}

} // namespace
