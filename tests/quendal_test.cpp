/*
 * Runs the quendal and nobrel programs, which read an image list on standard input, copy
 * rectangles of those TIFF images onto a canvas and write it as a TIFF. Each copy case builds a
 * Fixture of float and integer images, and Reference derives every expected pixel and warning from
 * the case. The test runs both programs and compares stderr and the written image against that
 * reference. Fail cases check the exact message, with usage and allocation texts filled in per
 * program, and check that no output file is left. Three quendal-only tests cover negative zero,
 * peak memory across twelve images, and an image that shrinks between its header read and its
 * copy, synchronized through a FIFO.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "copy_check.h"
#include "files.h"
#include "peak_memory.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"
#include "tiff_builder.h"
#include "tiff_check.h"

namespace {

// Writes a.tif 5 x 4, b.tif 3 x 3, i.tif 4 x 3 at 16 bits, and j.tif 3 x 2 and k.tif 2 x 2 at 8
// bits; the hand-worked canvases below rely on these sizes. warning holds the message each integer
// image should cause: the "5 2" of k.tif is no usable pair, so it warns kAsIs.
class Fixture {
  public:
    Fixture()
    {
        images["a.tif"] = WriteFloatImage(dir / "a.tif", 5, 4, 1);
        images["b.tif"] = WriteFloatImage(dir / "b.tif", 3, 3, 2);
        images["i.tif"] = WriteIntImage(dir / "i.tif", 4, 3, 16, "-1\t1", -1, 2.0 / 65535, 3);
        images["j.tif"] = WriteIntImage(dir / "j.tif", 3, 2, 8, "x y 10 0.5", 10, 0.5, 4);
        images["k.tif"] = WriteIntImage(dir / "k.tif", 2, 2, 8, "5 2", 0, 1, 5);
        warning["i.tif"] = kConverting;
        warning["j.tif"] = kConverting;
        warning["k.tif"] = kAsIs;
    }
    TempDir dir;
    std::map<std::string, TestImage> images;
    std::map<std::string, std::string> warning;
};

// One list entry as the program must take it; whole: the rectangle is the
// image.
struct Entry {
    std::string name;
    bool whole;
    int64_t sx1, sy1, sx2, sy2, dx, dy;
};
// sx2 and sy2 stay 0 here; Reference fills them in from the image size.
Entry Whole(const std::string &name, int64_t dx = 0, int64_t dy = 0) { return {name, true, 0, 0, 0, 0, dx, dy}; }
// dx and dy default to 0, as a five-field line gives.
Entry Rect(const std::string &name, int64_t sx1, int64_t sy1, int64_t sx2, int64_t sy2, int64_t dx = 0,
           int64_t dy = 0)
{
    return {name, false, sx1, sy1, sx2, sy2, dx, dy};
}

struct CopyCase {
    const char *label;
    std::vector<std::string> args;  // PV and the output path last
    std::string input;
    std::vector<Entry> entries;
    // Two-argument cases use the union box of all destinations. Nx Ny gives 0..Nx-1 by 0..Ny-1,
    // and the six-argument form gives the corners directly.
    int64_t x1, y1, x2, y2;  // the canvas, worked out by hand
    double pv;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.label; }

struct Expected {
    std::vector<double> values;
    std::string err;
};

// Every canvas pixel from its definition: the last entry whose rectangle
// holds the source pixel that belongs there, else PV. An entry's image is
// read (and warns) when its edges meet the canvas.
Expected Reference(const Fixture &f, const CopyCase &c)
{
    // Works on a copy, so whole entries can take their last column and row from the image without
    // changing the case.
    std::vector<Entry> entries = c.entries;
    for (Entry &e : entries)
        if (e.whole) {
            const TestImage &t = f.images.at(e.name);
            e.sx2 = t.w - 1, e.sy2 = t.h - 1;
        }
    Expected x;
    for (int64_t Y = c.y1; Y <= c.y2; ++Y)
        for (int64_t X = c.x1; X <= c.x2; ++X) {
            double v = c.pv;
            // Every entry is tried in list order and a later hit overwrites v, so the last line
            // holding the pixel wins. For example, Rect("i.tif", 0, 1, 3, 2, 2, 5) maps canvas (2,
            // 5) to source (0, 1), and the raw sample there is converted with the image's scale
            // and offset.
            for (const Entry &e : entries) {
                const TestImage &t = f.images.at(e.name);
                const int64_t sx = X - e.dx + e.sx1, sy = Y - e.dy + e.sy1;
                if (sx >= e.sx1 && sx <= e.sx2 && sy >= e.sy1 && sy <= e.sy2)
                    v = t.Raw(static_cast<int>(sx), static_cast<int>(sy)) * t.scale + t.offset;
            }
            x.values.push_back(v);
        }
    // An entry counts as read when its destination span dx..dx + sx2 - sx1 meets the canvas on
    // both axes. A reversed rectangle's span ends before dx, so it can still count as read while
    // copying nothing. Only integer images warn: once per such entry, in list order.
    for (const Entry &e : entries) {
        const bool read = e.dx <= c.x2 && e.dx + e.sx2 - e.sx1 >= c.x1 && e.dy <= c.y2 && e.dy + e.sy2 - e.sy1 >= c.y1;
        if (read && f.images.at(e.name).integer)
            x.err += e.name + " : " + f.warning.at(e.name) + " (warning).\n";
    }
    return x;
}

std::string Pad(std::string text, size_t length)
{
    text.resize(length, ' ');
    return text;
}

// Worked canvases: i.tif, 4 x 3, placed at (10, 20) covers 10..13 by 20..22, and "6 5 1.5" gives
// 0..5 by 0..4 with PV 1.5. The padded line has 2046 characters plus its newline and is accepted,
// while the 2047-character lines in kFailCases are not. b.tif placed at x 2147483647 reaches
// 2147483649, so the canvas corners are kept in 64 bits. A PV word that is not a number counts as
// 0.
const std::vector<CopyCase> kCopyCases = {
    {"WholeImageAtOrigin", {"0", "out.tif"}, "a.tif\n", {Whole("a.tif")}, 0, 0, 4, 3, 0},
    {"UnionBoxIsTheConvertedImage", {"7", "out.tif"}, "i.tif 10 20\n", {Whole("i.tif", 10, 20)}, 10, 20, 13, 22, 7},
    {"EveryFieldCount",
     {"-1", "out.tif"},
     "a.tif\nb.tif 6 1\nj.tif 1 0 2 1\ni.tif 0 1 3 2 2 5\n",
     {Whole("a.tif"), Whole("b.tif", 6, 1), Rect("j.tif", 1, 0, 2, 1), Rect("i.tif", 0, 1, 3, 2, 2, 5)},
     0, 0, 8, 6, -1},
    {"BlankAndUnterminatedLines",
     {"6", "5", "1.5", "out.tif"},
     "\n   \t\na.tif 1 1\n\n \t \nb.tif -1 -1",
     {Whole("a.tif", 1, 1), Whole("b.tif", -1, -1)},
     0, 0, 5, 4, 1.5},
    {"FieldsAfterTheSeventhIgnored",
     {"0", "out.tif"},
     "a.tif 1 1 3 2 0 0 99 x y\nb.tif\t0 0 2 2 4 1 junk\n",
     {Rect("a.tif", 1, 1, 3, 2), Rect("b.tif", 0, 0, 2, 2, 4, 1)},
     0, 0, 6, 3, 0},
    {"LongestLineAccepted", {"0", "out.tif"}, Pad("b.tif 1 2", 2046) + "\n", {Whole("b.tif", 1, 2)}, 1, 2, 3, 4, 0},
    {"LaterLineWins",
     {"0", "out.tif"},
     "a.tif\nb.tif 1 1\nj.tif 0 0 2 1 2 2\n",
     {Whole("a.tif"), Whole("b.tif", 1, 1), Rect("j.tif", 0, 0, 2, 1, 2, 2)},
     0, 0, 4, 3, 0},
    {"ClippedAtEveryEdge",
     {"0", "0", "3", "2", "5", "out.tif"},
     "a.tif -2 -1\nb.tif 2 1\ni.tif 1 0 3 2 -1 2\n",
     {Whole("a.tif", -2, -1), Whole("b.tif", 2, 1), Rect("i.tif", 1, 0, 3, 2, -1, 2)},
     0, 0, 3, 2, 5},
    {"NegativeCanvasOrigin", {"-2", "-2", "3", "2", "-1", "out.tif"}, "b.tif\n", {Whole("b.tif")}, -2, -2, 3, 2, -1},
    {"WhollyOutsideNotRead",
     {"4", "3", "0", "out.tif"},
     "i.tif 4 0\nj.tif 0 -2\nk.tif -2 0\nk.tif 0 3\nk.tif 3 2\n",
     {Whole("i.tif", 4, 0), Whole("j.tif", 0, -2), Whole("k.tif", -2, 0), Whole("k.tif", 0, 3), Whole("k.tif", 3, 2)},
     0, 0, 3, 2, 0},
    // Reversed rectangles pass the list check and copy nothing, but their
    // image is read when their edges meet the canvas; sx1 may lie past the
    // image.
    {"ReversedRectanglesCopyNothing",
     {"8", "4", "3", "out.tif"},
     "a.tif\nj.tif 2 0 1 1 1 0\ni.tif 0 2 3 1 1 1\nk.tif 1 0 0 1 9 9\nj.tif 7 0 1 1 6 0\n",
     {Whole("a.tif"), Rect("j.tif", 2, 0, 1, 1, 1, 0), Rect("i.tif", 0, 2, 3, 1, 1, 1), Rect("k.tif", 1, 0, 0, 1, 9, 9),
      Rect("j.tif", 7, 0, 1, 1, 6, 0)},
     0, 0, 7, 3, 3},
    // Each reversed one spans dx..dx + sx2 - sx1 in the union: the first
    // ends up with its left edge beyond the box and is not read.
    {"ReversedRectanglesInTheUnionBox",
     {"2", "out.tif"},
     "a.tif\nj.tif 2 0 1 1 6 0\nj.tif 2 0 0 1 4 0\n",
     {Whole("a.tif"), Rect("j.tif", 2, 0, 1, 1, 6, 0), Rect("j.tif", 2, 0, 0, 1, 4, 0)},
     0, 0, 5, 3, 2},
    {"IntegerImageWarnsOncePerCopy", {"0", "out.tif"}, "k.tif\nk.tif 1 1\n", {Whole("k.tif"), Whole("k.tif", 1, 1)},
     0, 0, 2, 2, 0},
    {"PVWordNotANumberIsZero", {"3", "2", "abc", "out.tif"}, "k.tif 1 1 1 1 2 1\n", {Rect("k.tif", 1, 1, 1, 1, 2, 1)},
     0, 0, 2, 1, 0},
    {"DestinationsAtTheIntLimits",
     {"4", "out.tif"},
     "b.tif 2147483647 -2147483648\nk.tif 0 0 1 1 2147483647 -2147483647\n",
     {Whole("b.tif", 2147483647, -2147483648LL), Rect("k.tif", 0, 0, 1, 1, 2147483647, -2147483647)},
     2147483647, -2147483648LL, 2147483649LL, -2147483646LL, 4},
    {"CanvasAtTheIntLimits",
     {"2147483646", "0", "2147483647", "1", "0", "out.tif"},
     "a.tif 2147483647 0\n",
     {Whole("a.tif", 2147483647, 0)},
     2147483646, 0, 2147483647, 1, 0},
};

// Each parameter pairs a case with the program name it is run against.
class CopyRects : public testing::TestWithParam<std::tuple<CopyCase, const char *>> {};

TEST_P(CopyRects, MatchesDirectCopy)
{
    const auto &[c, program] = GetParam();
    Fixture f;
    const Expected e = Reference(f, c);
    // Runs in the fixture directory with the list on standard input. Success means exit 0, exactly
    // the reference warnings, nothing on stdout and the reference pixels.
    RunResult r = RunProgram(program, c.args, c.input, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.out, "");
    ExpectWrittenImage(f.dir / "out.tif", c.x2 - c.x1 + 1, c.y2 - c.y1 + 1, e.values);
}

// Combine runs every case against both programs; LabelAndProgram names each instance.
INSTANTIATE_TEST_SUITE_P(Cases, CopyRects, testing::Combine(testing::ValuesIn(kCopyCases),
                                                            testing::Values("quendal", "nobrel")),
                         LabelAndProgram());

struct FailCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // "U": the usage text; "A": the canvas allocation message
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

// One character longer than the longest accepted line; a longer line is quoted cut to these 2047
// characters.
const std::string kLong(2047, 'y');

// The first failing check decides the message. WidthZero reports the size before its list names a
// missing file, and FirstColumnNegative fails on its own line after b.tif was taken.
// CanvasWiderThanInt spans -2147483648..2147483647, which is 2^32 columns.
const std::vector<FailCase> kFailCases = {
    {"UsageNoArgument", {}, "", "U"},
    {"UsageOneArgument", {"0"}, "", "U"},
    {"UsageThreeArguments", {"1", "0", "out.tif"}, "", "U"},
    {"UsageFiveArguments", {"1", "1", "1", "0", "out.tif"}, "", "U"},
    {"UsageSevenArguments", {"0", "0", "1", "1", "1", "0", "out.tif"}, "", "U"},
    // The sizes are checked before the list is read.
    {"WidthZero", {"0", "zz", "0", "out.tif"}, "missing.tif\n", "bad image size.\n"},
    {"WidthNotANumber", {"abc", "3", "0", "out.tif"}, "", "bad image size.\n"},
    {"HeightNegative", {"3", "-1", "0", "out.tif"}, "", "bad image size.\n"},
    {"AreaReversedX", {"2", "0", "1", "0", "0", "out.tif"}, "missing.tif\n", "bad image area.\n"},
    {"AreaReversedY", {"0", "5", "1", "4", "0", "out.tif"}, "", "bad image area.\n"},
    {"LineOf2047Characters", {"0", "out.tif"}, "a.tif\n" + kLong + "\nmissing.tif\n", "too long line :\n" + kLong + "\n"},
    {"LongLineCutAt2047", {"0", "out.tif"}, kLong + "zzzz\n", "too long line :\n" + kLong + "\n"},
    {"UnterminatedLineOf2047", {"0", "out.tif"}, kLong, "too long line :\n" + kLong + "\n"},
    {"TwoFields", {"0", "out.tif"}, "a.tif\na.tif 5\nmissing.tif\n", "bad number of parameters :\na.tif 5\n"},
    {"FourFields", {"0", "out.tif"}, "a.tif 1 2 3\n", "bad number of parameters :\na.tif 1 2 3\n"},
    {"SixFields", {"0", "out.tif"}, "a.tif 0 0 1 1 5\n", "bad number of parameters :\na.tif 0 0 1 1 5\n"},
    {"NumberThenLetter", {"0", "out.tif"}, "  a.tif 3 x 4 4\n", "bad number of parameters :\n  a.tif 3 x 4 4\n"},
    // a.tif is 5 x 4; the later missing image is never reached.
    {"FirstColumnNegative", {"0", "out.tif"}, "b.tif\na.tif -1 0 2 2\nmissing.tif\n",
     "bad image area :\na.tif -1 0 2 2\n"},
    {"LastColumnPastTheImage", {"0", "out.tif"}, "a.tif 0 0 5 2 1 1\n", "bad image area :\na.tif 0 0 5 2 1 1\n"},
    {"FirstRowNegative", {"0", "out.tif"}, "a.tif 0 -1 2 2\n", "bad image area :\na.tif 0 -1 2 2\n"},
    {"LastRowPastTheImage", {"0", "out.tif"}, "a.tif 0 0 2 4\n", "bad image area :\na.tif 0 0 2 4\n"},
    {"IntegerImageNotReadWhole", {"0", "out.tif"}, "i.tif 0 0 9 0\n", "bad image area :\ni.tif 0 0 9 0\n"},
    {"MissingImage", {"2", "2", "0", "out.tif"}, "a.tif\nmissing.tif 0 0\n", "missing.tif : file not found.\n"},
    {"NoImage", {"0", "out.tif"}, "", "no image.\n"},
    {"NoImageBlankLines", {"0", "out.tif"}, "\n  \n\t\n", "no image.\n"},
    {"EmptyUnionBox", {"0", "out.tif"}, "j.tif 2 0 1 1\n", "empty image area.\n"},
    {"EmptyUnionBoxRows", {"0", "out.tif"}, "j.tif 0 1 2 0 3 3\n", "empty image area.\n"},
    {"CanvasTooLarge", {"100000", "100000", "0", "out.tif"}, "", "A"},
    {"CanvasWiderThanInt", {"-2147483648", "0", "2147483647", "0", "0", "out.tif"}, "", "A"},
    {"UnionBoxTooLarge", {"0", "out.tif"}, "huge.tif\n", "A"},
    {"OutputNotStored", {"1", "1", "0", "nodir/out.tif"}, "", "nodir/out.tif : file not stored.\n"},
};

class CopyFails : public testing::TestWithParam<std::tuple<FailCase, const char *>> {};

TEST_P(CopyFails, WithItsMessageAndNoOutput)
{
    const auto &[c, program] = GetParam();
    const std::string name = program;
    Fixture f;
    // Its pixels are never read.
    WriteHugeListable(f.dir / "huge.tif", 100000, 100000, 8);
    std::string err = c.err;
    // The placeholders expand per program: the usage text names the program in all three argument
    // forms, and the allocation message differs between quendal and nobrel.
    if (err == "U")
        err = "usage : " + name + " PV TIFF\n        " + name + " Nx Ny PV TIFF\n        " + name +
              " x1 y1 x2 y2 PV TIFF\n";
    if (err == "A")
        err = name == "quendal" ? "cell memory allocation error.\n" : "image memory allocation error.\n";
    RunResult r = RunProgram(program, c.args, c.input, f.dir.path());
    EXPECT_TRUE(FailedWith(r, err));
    EXPECT_FALSE(FileExists(f.dir / "out.tif"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFails, testing::Combine(testing::ValuesIn(kFailCases),
                                                            testing::Values("quendal", "nobrel")),
                         LabelAndProgram());

TEST(Quendal, NegativeZeroIsStoredAsPositiveZero)
{
    TempDir dir;
    WriteFloatValues(dir / "z.tif", 3, 1, {-0.0, 1.5, -0.0});
    // Rectangle 0 0 1 0 copies the first two pixels into a 2 x 1 canvas. Pixel 0 is -0.0 in the
    // source and must be stored with its sign bit cleared.
    RunResult r = RunProgram("quendal", {"7", "out.tif"}, "z.tif 0 0 1 0\n", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiffFile(dir / "out.tif");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->pixels.size(), 2u);
    EXPECT_EQ(FloatBits(t->pixels[0]), 0u) << "pixel (0, 0)";
    EXPECT_EQ(t->pixels[1], 1.5f) << "pixel (1, 0)";
}

// Besides the canvas, one image at a time: copying twelve images costs no
// more memory than copying one.
TEST(Quendal, HoldsTheCanvasAndOneImage)
{
    if (kPeakMemoryMeaningless)
        GTEST_SKIP() << "the sanitizers' quarantine keeps freed memory";
    TempDir dir;
    const int side = 1024;  // 8 MiB of double rows
    std::string one, all;
    for (int k = 0; k < 12; ++k) {
        const std::string name = "m" + std::to_string(k) + ".tif";
        WriteFloatImage(dir / name, side, side, k);
        all += name + " 0 0\n";
        if (k == 0)
            one = all;
    }
    WriteText(dir / "one.txt", one);
    WriteText(dir / "all.txt", all);
    // The size of one image, which is also the canvas size. A single image's run must exceed two
    // of these (canvas plus image). Twelve images may add less than half of one more, which fails
    // if copied images stay in memory.
    const size_t image = size_t{side} * side * sizeof(double);
    const std::vector<std::string> args{"1024", "1024", "0", "out.tif"};
    const size_t peakOne = PeakMemoryOfRun("quendal", args, dir / "one.txt", dir.path());
    const size_t peakAll = PeakMemoryOfRun("quendal", args, dir / "all.txt", dir.path());
    EXPECT_GT(peakOne, 2 * image);
    EXPECT_LT(peakAll, peakOne + image / 2) << "peak " << peakAll << " bytes for 12 images against " << peakOne
                                           << " for one";
}

// Spawns program in dir with a pipe on its standard input; standard error
// goes to a file there.
struct Piped {
    // pid is the child and in is the write end of its standard input; both stay -1 when the pipe
    // cannot be made.
    pid_t pid = -1;
    int in = -1;
};

Piped SpawnPiped(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                 const std::string &errPath)
{
    // argv points into path and args, which outlive the execv call.
    const std::string path = ProgramPath(program);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, standard input becomes the pipe's read end and standard error the file;
        // any failed step exits 127 before exec. A pending alarm survives execv, so a hung child
        // is ended by SIGALRM after 20 seconds.
        const int fe = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fe < 0 || dup2(fds[0], 0) < 0 || dup2(fe, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        close(fds[1]);
        alarm(20);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent keeps only the write end; closing it gives the child end of file.
    close(fds[0]);
    return {pid, fds[1]};
}

// Opens a FIFO for writing once the child has opened it for reading; -1
// when the child ends or 20 seconds pass first.
int OpenWhenRead(const std::string &fifo, pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // A non-blocking open for writing fails with ENXIO while no process has the FIFO open for
        // reading. Any other error, or waitpid reporting that the child ended or cannot be waited
        // for, stops the wait.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            return fd;
        if (errno != ENXIO || waitpid(child, nullptr, WNOHANG) != 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// The image's header is read with its list line and the image itself only
// when it is copied. Here it shrinks in between: the program notices it when
// it reads the image whole. The second line names a FIFO, so the program's
// opening it shows that the first header was read.
TEST(Quendal, ImageThatShrankSinceItsHeaderWasRead)
{
    // With SIGPIPE ignored, a write to a pipe the child has closed returns an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    WriteFloatImage(dir / "x.tif", 5, 4, 1);
    WriteFloatImage(dir / "small.tif", 3, 3, 2);
    const Bytes sync = ReadFile(dir / "small.tif");
    ASSERT_EQ(mkfifo((dir / "sync.tif").c_str(), 0600), 0);
    Piped p = SpawnPiped("quendal", {"0", "out.tif"}, dir.path(), dir / "err");
    ASSERT_GT(p.pid, 0);
    // x.tif is listed as its full 5 x 4 rectangle, 0 0 4 3, so the later whole read must match
    // that size.
    const std::string list = "x.tif 0 0 4 3\nsync.tif 9 9\n";
    ASSERT_EQ(write(p.in, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    close(p.in);
    // Once fd is open, the program is blocked reading sync.tif, so the rename below lands between
    // the header read and the copy of x.tif.
    const int fd = OpenWhenRead(dir / "sync.tif", p.pid);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rename((dir / "small.tif").c_str(), (dir / "x.tif").c_str()), 0);
    const int flags = fcntl(fd, F_GETFL);
    // Writes go back to blocking so all of small.tif's bytes reach the FIFO and sync.tif reads as
    // a valid image.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    EXPECT_EQ(write(fd, sync.data(), sync.size()), static_cast<ssize_t>(sync.size()));
    close(fd);
    int status = 0;
    // The program must exit with status 1, print only the size message for x.tif and write no
    // out.tif.
    ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes err = ReadFile(dir / "err");
    EXPECT_EQ(std::string(err.begin(), err.end()), "x.tif : bad image size.\n");
    EXPECT_FALSE(FileExists(dir / "out.tif"));
}

} // namespace
