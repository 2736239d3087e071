/*
 * Runs yoltam as a child process and checks its exit status, standard error, the min/max line on
 * standard output and the TIFF slices it writes, which are parsed back. Input comes from a file or
 * from "-" (standard input). It starts with a width, a height and an optional slice count,
 * followed by whitespace-separated values. Output names come from a printf-style pattern with one
 * integer conversion filled with the slice index. Each case uses a fresh TempDir, so only the
 * files that case makes can exist.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "run.h"
#include "tiff_check.h"

namespace {

// Formats with the same "%lf\t%lf" text the tests expect on standard output, so comparisons are
// exact strings. For example, MinMax(1, 3) gives "1.000000\t3.000000".
std::string MinMax(double lo, double hi)
{
    char line[2048];
    std::snprintf(line, sizeof line, "%lf\t%lf", lo, hi);
    return line;
}

// Stored pixels are floats, so expected doubles are narrowed the same way; 0.1 compares as its
// float value.
std::vector<float> Floats(const std::vector<double> &v) { return std::vector<float>(v.begin(), v.end()); }

// prefix, the slice index, ".tif".
std::string SliceName(const char *prefix, int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%d.tif", prefix, index);
    return name;
}

} // namespace

TEST(Yoltam, OneSliceFromAFile)
{
    TempDir dir;
    // With no third header number there is one slice. Line breaks and blank lines don't matter, so
    // the six values are 1.5 -2 300 4 0.1 -7.25.
    WriteText(dir / "in.txt", "3 2 \n 1.5 -2\n\n3e2 4\n0.1\n-7.25\n");
    RunResult r = RunProgram("yoltam", {dir / "in.txt", dir / "img%d.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, MinMax(-7.25, 300) + "\n");
    auto t = ParseWrittenTiffFile(dir / "img0.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 3u);
    EXPECT_EQ(t->height, 2u);
    EXPECT_EQ(t->pixels, Floats({1.5, -2, 300, 4, 0.1, -7.25}));
    // With one slice the printed line is the stored min/max text.
    EXPECT_EQ(*t->description + "\n", r.out);
}

TEST(Yoltam, SlicesAreWrittenInReadingOrderWithOverallExtremes)
{
    TempDir dir;
    std::string input = "2 2 3 trailing words 99\n";
    std::vector<double> values;
    // Gives twelve distinct values in [-5.5, 4.5]; i=1 gives 37%11-5.5 = -1.5.
    for (int i = 0; i < 12; ++i)
        values.push_back((i * 37 % 11) - 5.5);
    for (double v : values)
        input += std::to_string(v) + (values.size() % 5 ? " " : "\n");
    input += "123 456\n"; // beyond the values needed: not read
    RunResult r = RunProgram("yoltam", {"-", dir / "s%d.tif"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    // The printed line holds extremes over all slices, not per slice.
    double lo = values[0], hi = values[0];
    for (double v : values) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(r.out, MinMax(lo, hi) + "\n");
    for (int s = 0; s < 3; ++s) {
        auto t = ParseWrittenTiffFile(dir / SliceName("s", s));
        ASSERT_TRUE(t);
        // Each 2x2 slice takes four values in reading order, so slice s holds values 4s to 4s+3.
        EXPECT_EQ(t->pixels, Floats({values.begin() + 4 * s, values.begin() + 4 * s + 4})) << s;
    }
    EXPECT_FALSE(FileExists(dir / "s3.tif"));
}

TEST(Yoltam, PatternsWithFlagsWidthAndPercent)
{
    struct Case {
        const char *pattern;
        std::vector<std::string> names;
    };
    // Names are formatted as printf would: "%-3d" pads 0 to "0  ", "%+5d" gives "   +0", and "%%"
    // is a literal percent.
    const Case cases[] = {
        {"slice%03d.tif", {"slice000.tif", "slice001.tif"}},
        {"%%x%-3d.tif", {"%x0  .tif", "%x1  .tif"}},
        {"p%+5d", {"p   +0", "p   +1"}},
        {"h%x_%%", {"h0_%", "h1_%"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The header declares 1x1 with two slices, so indexes 0 and 1 are written.
        RunResult r = RunProgram("yoltam", {"-", dir / c.pattern}, "1 1 2\n5 6\n");
        ASSERT_EQ(r.status, 0) << c.pattern << r.err;
        for (const std::string &n : c.names)
            EXPECT_TRUE(FileExists(dir / n)) << n;
    }
}

TEST(Yoltam, PatternWithoutConversionKeepsOnlyTheLastSlice)
{
    TempDir dir;
    // The "7 8 9" after the header on its line is not read as data; values 1, 2, 3 each overwrite
    // same.tif.
    RunResult r = RunProgram("yoltam", {"-", dir / "same.tif"}, "1 1 3 7 8 9\n1 2 3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiffFile(dir / "same.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, Floats({3}));
    EXPECT_EQ(r.out, MinMax(1, 3) + "\n");
}

TEST(Yoltam, PatternsOutsideTheSupportedFormAreRefusedBeforeAnyOutput)
{
    const char *refused[] = {"a%s.tif", "%d%d.tif", "%.3d", "%*d", "%n", "%ld", "%f", "tail%", "%5000d", "%1$d"};
    for (const char *pattern : refused) {
        TempDir dir;
        RunResult r = RunProgram("yoltam", {"-", dir / pattern}, "1 1\n5\n");
        EXPECT_EQ(r.status, 1) << pattern;
        EXPECT_EQ(r.err, "bad TIFF_format: only text, %% and one integer conversion such as %03d are allowed.\n")
            << pattern;
        EXPECT_EQ(r.out, "");
        // A refused pattern leaves the directory empty, so the check comes before any file is
        // created.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << pattern;
    }
}

TEST(Yoltam, TooLongNamesAreRefused)
{
    TempDir dir;
    std::string pattern = std::string(2040, 'a') + "%020d";
    // The pattern is relative and the program runs with dir as its working directory, so any file
    // it made would land there.
    RunResult r = RunProgram("yoltam", {"-", pattern}, "1 1\n5\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "too long file name.\n");
}

TEST(Yoltam, StandardOutputCarriesTheTiffThenTheLine)
{
    // With "-" as the pattern the TIFF bytes go to standard output and the min/max line follows
    // them. The line is cut off the end before the rest is parsed.
    RunResult r = RunProgram("yoltam", {"-x", "-"}, "2 1\n-1 2.5\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = MinMax(-1, 2.5) + "\n";
    ASSERT_GT(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
    auto t = ParseWrittenTiff(Bytes(r.out.begin(), r.out.end() - line.size()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, Floats({-1, 2.5}));
}

TEST(Yoltam, FailuresAndTheirMessages)
{
    struct Case {
        std::vector<std::string> args; // "@" stands for the output pattern in a fresh dir
        std::string input;
        std::string err;
        int slicesWritten;
    };
    const std::string usage = "usage : yoltam image.txt TIFF_format\n";
    // Size errors cover a missing height, zero, negative, non-numeric, overflowing and 65536x16384
    // sizes. In the two data cases, slice 1 is short of a value or hits "five", after 1 and 2
    // slices are already written.
    const Case cases[] = {
        {{}, "", usage, 0},
        {{"-"}, "", usage, 0},
        {{"-", "@", "extra"}, "", usage, 0},
        {{"/nonexistent/in.txt", "@"}, "", "file not found.\n", 0},
        {{"-", "@"}, "", "bad image size.\n", 0},
        {{"-", "@"}, "3\n1 2 3\n", "bad image size.\n", 0},
        {{"-", "@"}, "0 2\n", "bad image size.\n", 0},
        {{"-", "@"}, "3 -1\n", "bad image size.\n", 0},
        {{"-", "@"}, "3 2 0\n", "bad image size.\n", 0},
        {{"-", "@"}, "x 2\n", "bad image size.\n", 0},
        {{"-", "@"}, "99999999999 2\n", "bad image size.\n", 0},
        {{"-", "@"}, "65536 16384\n", "bad image size.\n", 0},
        {{"-", "@"}, "2 1 2\n1 2 3\n", "data read error\n", 1},
        {{"-", "@"}, "2 1 3\n1 2 3 4 five 6\n", "data read error\n", 2},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(a == "@" ? dir / "o%d.tif" : a);
        RunResult r = RunProgram("yoltam", args, c.input);
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(r.out, "") << c.input;
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(FileExists(dir / SliceName("o", s)), s < c.slicesWritten) << c.input << s;
    }
}

TEST(Yoltam, HeaderNumbersOnlyCountAsTheyParse)
{
    // A third word that is not a number gives one slice; values on the header line are lost.
    TempDir dir;
    // "abc" ends header parsing, so the count defaults to one and 1 2 3 are discarded.
    RunResult r = RunProgram("yoltam", {"-", dir / "h%d.tif"}, "3 2 abc 1 2 3\n10 20 30 40 50 60\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiffFile(dir / "h0.tif");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, Floats({10, 20, 30, 40, 50, 60}));
    EXPECT_FALSE(FileExists(dir / "h1.tif"));
}

TEST(Yoltam, NaNExtremesFollowOrderedComparisons)
{
    TempDir dir;
    // Slice 0 starts with NaN: its extremes are NaN and stay so.
    RunResult r = RunProgram("yoltam", {"-", dir / "n%d.tif"}, "2 1 2\nnan 1\n-5 9\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Every ordered comparison with NaN is false, so a NaN starting extreme is never replaced.
    EXPECT_EQ(r.out, MinMax(NAN, NAN) + "\n");
    // A later NaN slice never replaces the overall extremes.
    r = RunProgram("yoltam", {"-", dir / "m%d.tif"}, "2 1 2\n-5 9\nnan 100\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Slice 1 starts with NaN, so its extremes are NaN and lose every comparison against -5 and 9.
    EXPECT_EQ(r.out, MinMax(-5, 9) + "\n");
}
