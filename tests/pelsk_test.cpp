/*
 * Tests two programs, pelsk and rostim, that resample an input TIFF through a 2 x 2 transfer
 * matrix onto an output grid. Each test runs them as child processes and compares their output,
 * messages and exit status against expectations built here. WriteInput supplies the values the
 * program should resample and AutomaticGrid supplies the default grid; Resampled combines both
 * into a reference image, bilinear for pelsk and by truncation for rostim. Parameterised suites
 * run every case against both programs for resampling, the print-only form that prints the
 * automatic grid, and failures. Single tests cover pixel permutations, NaN corners, standard
 * output, the determinant test and peak memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "files.h"
#include "peak_memory.h"
#include "placed_images.h"
#include "resample_check.h"
#include "run.h"
#include "run_check.h"
#include "tiff_builder.h"
#include "tiff_check.h"

namespace {

// Builds the expected usage text for program p with one line per accepted form. "usage : " is
// eight characters, so the eight-space pad puts each continuation line's program name under the
// first one.
std::string Usage(const std::string &p)
{
    const std::string pad(8, ' '), m = " org.tif hx hy vx vy";
    return "usage : " + p + m + "\n" + pad + p + m + " PV new.tif\n" + pad + p + m + " h0 v0 PV new.tif\n" + pad + p +
           m + " h0 v0 Nh Nv PV new.tif\n";
}

// Chooses what WriteInput writes: a float image, a 16-bit or 8-bit integer image whose description
// holds a usable pair, an 8-bit image whose description does not (kInt8AsIs), or float values from
// CancellingValues.
enum Kind { kFloat, kInt16, kInt8, kInt8AsIs, kCancelling };

// An input image and the values the program must resample: converted in
// place when the description gives a usable pair, else as stored.
struct Input {
    std::string path;
    int W = 0, H = 0;
    std::vector<double> values;
    std::string warning;
    double At(int x, int y) const { return values[static_cast<size_t>(y) * W + x]; }
};

// The Kind decides both the file and the expected stderr line. Only kConverting inputs get raw *
// scale + offset applied to their expected values; kInt8AsIs keeps its raw values and carries the
// kAsIs warning.
Input WriteInput(const std::string &path, int w, int h, Kind kind, int seed = 3)
{
    TestImage t;
    std::string warning;
    if (kind == kFloat)
        t = WriteFloatImage(path, w, h, seed);
    else if (kind == kCancelling)
        t = WriteFloatValues(path, w, h, CancellingValues(w, h, seed));
    else if (kind == kInt16)
        t = WriteIntImage(path, w, h, 16, "-1\t1", -1, 2.0 / 65535, seed), warning = kConverting;
    else if (kind == kInt8)
        t = WriteIntImage(path, w, h, 8, "x y 10 0.5", 10, 0.5, seed), warning = kConverting;
    else
        t = WriteIntImage(path, w, h, 8, "5 2", 0, 1, seed), warning = kAsIs;
    // The expected warning line is "<path> : <warning> (warning).\n" for integer inputs and empty
    // for float inputs.
    Input in{path, w, h, {}, warning.empty() ? "" : path + " : " + warning + " (warning).\n"};
    for (double raw : t.raw)
        in.values.push_back(warning == kConverting ? raw * t.scale + t.offset : raw);
    return in;
}

// Writes the given values as a float image and records each one rounded to float, so the reference
// starts from the same values the program reads back.
Input WriteValues(const std::string &path, int w, int h, const std::vector<double> &values)
{
    WriteFloatValues(path, w, h, values);
    Input in{path, w, h, {}, ""};
    for (double v : values)
        in.values.push_back(static_cast<float>(v));
    return in;
}

struct Matrix {
    double hx, hy, vx, vy;
};

struct Grid {
    double h0, v0;
    int Nh, Nv;
};

// Projects the corners (W, 0), (0, H) and (W, H) onto each output axis, and RefAxis turns those
// projections into a start and a pixel count. For MirrorX on 64 x 32 the h projections are -64, 0
// and -64, giving h0 = -64 and Nh = 64, as kPrintCases expects.
Grid AutomaticGrid(int W, int H, const Matrix &m)
{
    const RefAxisGrid h = RefAxis({W * m.hx, H * m.hy, W * m.hx + H * m.hy});
    const RefAxisGrid v = RefAxis({W * m.vx, H * m.vy, W * m.vx + H * m.vy});
    return {h.min, v.min, h.size, v.size};
}

// The output image straight from the rules: the inverse by its four
// quotients, partial sums carried pixel by pixel, the outside test, then
// bilinear or nearest sampling.
std::vector<double> Resampled(const Input &in, const Matrix &m, const Grid &g, double pv, bool nearest)
{
    const double det = m.hx * m.vy - m.hy * m.vx;
    // The inverse is formed by four divisions by det, not by multiplying with 1 / det. 7 / 35 and
    // 7 * (1 / 35) differ in the last bit, which InverseByDivision relies on.
    const double Ixh = m.vy / det, Ixv = (-m.hy) / det, Iyh = (-m.vx) / det, Iyv = m.hx / det;
    std::vector<double> out;
    // Sampling starts at pixel centres, hence the + 0.5. The row terms are carried from row to
    // row, and the column terms restart at each row.
    double Pxv = Ixv * (g.v0 + 0.5), Pyv = Iyv * (g.v0 + 0.5);
    for (int j = 0; j < g.Nv; ++j) {
        double Pxh = Ixh * (g.h0 + 0.5), Pyh = Iyh * (g.h0 + 0.5);
        for (int i = 0; i < g.Nh; ++i) {
            // Coordinates are sums carried step by step, never i * Ixh, so their rounding follows
            // the carried sums. Ten steps of 0.1 therefore stay just below 1.
            const double x = Pxv + Pxh, y = Pyv + Pyh;
            // Pixel k covers [k, k + 1). Every comparison with NaN is false, so a NaN coordinate
            // passes this test and reaches sampling.
            if (x < 0 || x >= in.W || y < 0 || y >= in.H) {
                out.push_back(pv);
            } else if (nearest) {
                // Truncation picks the pixel that contains the point. A NaN coordinate cannot be
                // cast to int, so it yields PV instead.
                out.push_back(std::isnan(x) || std::isnan(y) ? pv : in.At(static_cast<int>(x), static_cast<int>(y)));
            } else {
                // RefEnclose gives the two neighbouring pixel indices along an axis and the
                // fraction between them.
                const RefBracket bx = RefEnclose(x, in.W), by = RefEnclose(y, in.H);
                const double p00 = in.At(bx.lower, by.lower), p01 = in.At(bx.upper, by.lower);
                const double p10 = in.At(bx.lower, by.upper), p11 = in.At(bx.upper, by.upper);
                // The bilinear weights are rewritten as the polynomial p00 + axy fx fy + ax fx +
                // ay fy. The parentheses fix the evaluation order, and regrouping can change the
                // last bit of the result.
                const double ax = p01 - p00, ay = p10 - p00, axy = ((p11 - ax) - ay) - p00;
                out.push_back(p00 + ((((axy * bx.f) * by.f) + bx.f * ax) + by.f * ay));
            }
            Pxh = Pxh + Ixh;
            Pyh = Pyh + Iyh;
        }
        Pxv = Pxv + Ixv;
        Pyv = Pyv + Iyv;
    }
    return out;
}

// Builds the argument list: image path, the four matrix words from MatrixWords, then the words of
// the chosen form.
std::vector<std::string> Args(const std::string &path, const Matrix &m, const std::vector<std::string> &rest)
{
    std::vector<std::string> a = {path};
    for (const std::string &w : MatrixWords({m.hx, m.hy, m.vx, m.vy}))
        a.push_back(w);
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

// The written image and the result line.
void ExpectImage(const RunResult &r, const std::string &path, const std::vector<double> &want, int Nh, int Nv)
{
    EXPECT_EQ(r.out, MinMaxText(want) + "\n");
    auto t = ParseWrittenTiffFile(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, static_cast<uint32_t>(Nh));
    EXPECT_EQ(t->height, static_cast<uint32_t>(Nv));
    ExpectSamePixels(t->pixels, AsFloats(want), Nh, path);
}

const Matrix kIdentity = {1, 0, 0, 1};
const Matrix kRotation = {0.8660254, -0.5, 0.5, 0.8660254};  // 30 degrees

struct ResampleCase {
    const char *label;
    int w, h;
    Kind kind;
    Matrix m;
    std::vector<std::string> grid;  // empty (automatic), h0 v0, or h0 v0 Nh Nv
    // PV stays a string because it is passed as a command-line word and parsed with atof for the
    // reference.
    std::string pv = "-2.5";
};

void PrintTo(const ResampleCase &c, std::ostream *os) { *os << c.label; }

// With two grid words only the corner is given and the sizes default to the input's; with four,
// the sizes are given as well.
const std::vector<ResampleCase> kResampleCases = {
    {"Identity", 8, 6, kFloat, kIdentity, {}},
    {"MirrorX", 7, 4, kFloat, {-1, 0, 0, 1}, {}},
    {"Transpose", 7, 4, kFloat, {0, 1, 1, 0}, {}},
    {"ScaleBy2", 4, 3, kFloat, {2, 0, 0, 2}, {}},
    {"Rotation", 12, 9, kFloat, kRotation, {}},
    {"ShearWithNegativeDet", 6, 5, kFloat, {0.3, 1.1, -0.9, 0.1}, {}},
    // x lands on i + 0.4: below 0.5 at i = 0, between centres elsewhere.
    {"GivenCornerBelowHalf", 5, 4, kFloat, kIdentity, {"-0.1", "0.2"}},
    {"GivenCornerAndSizes", 6, 6, kFloat, kRotation, {"-1.5", "-2.25", "9", "7"}},
    {"GivenGridBeyondTheImage", 3, 3, kFloat, {0.5, 0, 0, 0.5}, {"-2", "-2", "8", "6"}},
    // Ten steps of 0.1 pixel sum to just below 1.
    {"CarriedSumsMeetPixelBoundaries", 5, 4, kFloat, {10, 0, 0, 10}, {"-0.5", "-0.5", "45", "35"}},
    // 7 / 35 and 7 * (1 / 35) differ in the last bit; five steps of the
    // quotient make exactly 1.
    {"InverseByDivision", 4, 3, kFloat, {5, 0, 0, 7}, {"-0.5", "-0.5", "20", "21"}},
    {"CancellationAtHalfSteps", 6, 5, kCancelling, kIdentity, {"0.5", "0.5"}},
    {"CancellationAtQuarterSteps", 6, 5, kCancelling, kIdentity, {"0.25", "0.75"}},
    {"CancellationUnderRotation", 9, 7, kCancelling, kRotation, {}},
    {"Integer16Converted", 5, 4, kInt16, kRotation, {}, "0.1"},
    {"Integer8Converted", 5, 4, kInt8, {1.5, 0.25, -0.5, 1}, {}},
    {"IntegerWithoutPair", 5, 3, kInt8AsIs, kRotation, {}},
};

// Each case runs against both programs through testing::Combine.
class Resample : public testing::TestWithParam<std::tuple<ResampleCase, const char *>> {};

TEST_P(Resample, MatchesTheRulesPixelByPixel)
{
    const auto &[c, program] = GetParam();
    TempDir dir;
    const Input in = WriteInput(dir / "org.tif", c.w, c.h, c.kind);
    Grid g = AutomaticGrid(in.W, in.H, c.m);
    if (!c.grid.empty()) {
        // atof accepts fractional corners such as -0.1. With only h0 v0 given, Nh and Nv become
        // the input's W and H.
        g = {std::atof(c.grid[0].c_str()), std::atof(c.grid[1].c_str()), in.W, in.H};
        if (c.grid.size() == 4)
            g.Nh = std::stoi(c.grid[2]), g.Nv = std::stoi(c.grid[3]);
    }
    std::vector<std::string> rest = c.grid;
    rest.push_back(c.pv);
    rest.push_back(dir / "new.tif");
    // A grid with no pixels is refused by the writing forms (see Fails), so every case here must
    // produce a non-empty image.
    ASSERT_GT(g.Nh * g.Nv, 0);

    RunResult r = RunProgram(program, Args(in.path, c.m, rest));
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful run writes nothing to stderr except the input's warning.
    EXPECT_EQ(r.err, in.warning);
    // rostim samples the nearest pixel by truncation; pelsk interpolates.
    const bool nearest = std::string(program) == "rostim";
    ExpectImage(r, dir / "new.tif", Resampled(in, c.m, g, std::atof(c.pv.c_str()), nearest), g.Nh, g.Nv);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resample,
                         testing::Combine(testing::ValuesIn(kResampleCases), testing::Values("pelsk", "rostim")),
                         LabelAndProgram());

// Runs the automatic grid and returns the written pixels.
std::vector<float> RunAutomatic(const char *program, const Input &in, const Matrix &m, const std::string &out,
                                uint32_t *Nh, uint32_t *Nv)
{
    // PV -9 with no grid words selects the automatic grid. If no file can be parsed, the result is
    // empty and Nh, Nv stay untouched.
    RunResult r = RunProgram(program, Args(in.path, m, {"-9", out}));
    EXPECT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiffFile(out);
    if (!t)
        return {};
    *Nh = t->width, *Nv = t->height;
    return t->pixels;
}

class Geometry : public testing::TestWithParam<const char *> {};

// Matrices that only move pixels: every output centre maps onto an input
// centre, so both programs return the input pixels themselves.
TEST_P(Geometry, PermutationsReturnTheInputPixels)
{
    const char *program = GetParam();
    TempDir dir;
    const Input in = WriteInput(dir / "org.tif", 6, 4, kFloat);
    struct Move {
        Matrix m;
        uint32_t Nh, Nv;
        std::function<double(int, int)> source;  // the input pixel of output pixel (i, j)
    };
    // The transposing and rotating matrices swap the sizes, so the 6 x 4 input becomes 4 x 6. The
    // mirrors keep 6 x 4 and index from the far edge (5 - i or 3 - j).
    const std::vector<Move> moves = {
        {kIdentity, 6, 4, [&](int i, int j) { return in.At(i, j); }},
        {{-1, 0, 0, 1}, 6, 4, [&](int i, int j) { return in.At(5 - i, j); }},
        {{1, 0, 0, -1}, 6, 4, [&](int i, int j) { return in.At(i, 3 - j); }},
        {{0, 1, 1, 0}, 4, 6, [&](int i, int j) { return in.At(j, i); }},
        {{0, -1, 1, 0}, 4, 6, [&](int i, int j) { return in.At(j, 3 - i); }},
    };
    for (size_t n = 0; n < moves.size(); ++n) {
        uint32_t Nh = 0, Nv = 0;
        const std::vector<float> got = RunAutomatic(program, in, moves[n].m, dir / "new.tif", &Nh, &Nv);
        ASSERT_EQ(Nh, moves[n].Nh) << n;
        ASSERT_EQ(Nv, moves[n].Nv) << n;
        std::vector<float> want;
        for (uint32_t j = 0; j < Nv; ++j)
            for (uint32_t i = 0; i < Nh; ++i)
                want.push_back(static_cast<float>(moves[n].source(i, j)));
        ExpectSamePixels(got, want, Nh, "move " + std::to_string(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Geometry, testing::Values("pelsk", "rostim"));

// A scale by 2 of two pixels holding 0 and 4: the outer columns take the edge
// pixels alone, the inner ones lie 0.25 and 0.75 of the way; both rows lie
// within half a pixel of the single input row.
TEST(Pelsk, ScaleBy2InterpolatesBetweenCentres)
{
    TempDir dir;
    const Input in = WriteValues(dir / "org.tif", 2, 1, {0, 4});
    // Output centres at h = 0.5, 1.5, 2.5 and 3.5 map to x = 0.25, 0.75, 1.25 and 1.75. For pelsk,
    // 0.25 lies before the first centre and gives 0. The point 0.75 lies 0.25 of the way from 0 to
    // 4 and gives 1, and 1.25 lies 0.75 of the way and gives 3. 1.75 lies past the last centre and
    // gives 4. rostim truncates 0.25 and 0.75 to pixel 0, and 1.25 and 1.75 to pixel 1.
    for (const auto &[program, row] : {std::pair{"pelsk", std::vector<float>{0, 1, 3, 4}},
                                       std::pair{"rostim", std::vector<float>{0, 0, 4, 4}}}) {
        uint32_t Nh = 0, Nv = 0;
        const std::vector<float> got = RunAutomatic(program, in, {2, 0, 0, 2}, dir / "new.tif", &Nh, &Nv);
        ASSERT_EQ(Nh, 4u);
        ASSERT_EQ(Nv, 2u);
        ExpectSamePixels(got, {row[0], row[1], row[2], row[3], row[0], row[1], row[2], row[3]}, 4, program);
    }
}

// Against the bilinear weighting of the four pixels, which the polynomial
// must equal up to rounding; the inverse of a rotation is its transpose.
TEST(Pelsk, RotationAgreesWithBilinearWeights)
{
    TempDir dir;
    const Input in = WriteInput(dir / "org.tif", 13, 9, kFloat);
    uint32_t Nh = 0, Nv = 0;
    const std::vector<float> got = RunAutomatic("pelsk", in, kRotation, dir / "new.tif", &Nh, &Nv);
    const Grid g = AutomaticGrid(in.W, in.H, kRotation);
    ASSERT_EQ(Nh, static_cast<uint32_t>(g.Nh));
    ASSERT_EQ(Nv, static_cast<uint32_t>(g.Nv));
    const Matrix &m = kRotation;
    int inside = 0;
    for (int j = 0; j < g.Nv; ++j)
        for (int i = 0; i < g.Nh; ++i) {
            const double h = g.h0 + i + 0.5, v = g.v0 + j + 0.5;
            // Direct products here, where the program carries sums, so the two can differ by
            // rounding.
            const double x = m.hx * h + m.vx * v, y = m.hy * h + m.vy * v;
            // Points within 1e-4 of an image edge are skipped, because a rounding difference there
            // can put the two computations on opposite sides of the outside test.
            const bool clear = std::fabs(x) > 1e-4 && std::fabs(x - in.W) > 1e-4 && std::fabs(y) > 1e-4 &&
                               std::fabs(y - in.H) > 1e-4;
            if (!clear)
                continue;
            const float value = got[static_cast<size_t>(j) * Nh + i];
            if (x < 0 || x >= in.W || y < 0 || y >= in.H) {
                // -9 is the PV that RunAutomatic passes.
                EXPECT_EQ(value, -9.0f) << "pixel (" << i << ", " << j << ")";
                continue;
            }
            const RefBracket bx = RefEnclose(x, in.W), by = RefEnclose(y, in.H);
            // When RefEnclose returns the same pixel twice, its fraction is ignored so that pixel
            // takes the full weight.
            const double fx = bx.lower == bx.upper ? 0 : bx.f, fy = by.lower == by.upper ? 0 : by.f;
            const double want = (1 - fx) * (1 - fy) * in.At(bx.lower, by.lower) + fx * (1 - fy) * in.At(bx.upper, by.lower) +
                                (1 - fx) * fy * in.At(bx.lower, by.upper) + fx * fy * in.At(bx.upper, by.upper);
            EXPECT_NEAR(value, want, 1e-4) << "pixel (" << i << ", " << j << ")";
            ++inside;
        }
    // Requires enough checked pixels that the loop cannot pass by skipping almost everything.
    EXPECT_GT(inside, 50);
}

TEST(Pelsk, OnePixelAlongX)
{
    TempDir dir;
    const Input in = WriteValues(dir / "org.tif", 5, 1, kRowValues);
    for (const PointOnRow &p : kPointsOnRow) {
        const char *program = p.nearest ? "rostim" : "pelsk";
        // A 1 x 1 output at the point's h0 with v0 = 0 and PV -1, so the single pixel shows how
        // that one point is sampled.
        RunResult r = RunProgram(program, Args(in.path, kIdentity, {p.h0, "0", "1", "1", "-1", dir / "new.tif"}));
        ASSERT_EQ(r.status, 0) << r.err;
        auto t = ParseWrittenTiffFile(dir / "new.tif");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixels, std::vector<float>{p.want}) << program << " h0 " << p.h0;
    }
}

// A corner that is not a number makes every mapped coordinate NaN: it passes
// the outside test; pelsk's interpolation gives NaN, rostim gives PV.
TEST(Pelsk, CoordinateNotANumber)
{
    TempDir dir;
    const Input in = WriteInput(dir / "org.tif", 3, 2, kFloat);
    for (const auto &[program, want] :
         {std::pair{"pelsk", std::numeric_limits<double>::quiet_NaN()}, std::pair{"rostim", 5.0}}) {
        // The words are h0 = "nan", v0 = 0 and PV = 5; the sizes default to the input's 3 x 2,
        // giving six pixels.
        RunResult r = RunProgram(program, Args(in.path, kIdentity, {"nan", "0", "5", dir / "new.tif"}));
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectImage(r, dir / "new.tif", std::vector<double>(6, want), 3, 2);
    }
}

struct PrintCase {
    const char *label;
    int w, h;
    Kind kind;
    Matrix m;
    std::string line;  // empty: from the reference grid
};

void PrintTo(const PrintCase &c, std::ostream *os) { *os << c.label; }

// The rounding cases follow from the extents: 19 * 0.5 = 9.5 gives 10 columns, while 9.49 gives 9.
const std::vector<PrintCase> kPrintCases = {
    {"Identity", 64, 32, kFloat, kIdentity, "0.000000\t0.000000\t64\t32\n"},
    {"Transpose", 64, 32, kFloat, {0, 1, 1, 0}, "0.000000\t0.000000\t32\t64\n"},
    {"MirrorX", 64, 32, kFloat, {-1, 0, 0, 1}, "-64.000000\t0.000000\t64\t32\n"},
    {"ScaleBy2", 2, 1, kFloat, {2, 0, 0, 2}, "0.000000\t0.000000\t4\t2\n"},
    {"ExtentOfHalfRoundsUp", 19, 1, kFloat, {0.5, 0, 0, 1}, "0.000000\t0.000000\t10\t1\n"},
    {"ExtentBelowHalfRoundsDown", 1, 1, kFloat, {9.49, 0, 0, 1}, "0.000000\t0.000000\t9\t1\n"},
    {"IntegerImageStillWarns", 4, 3, kInt16, kIdentity, "0.000000\t0.000000\t4\t3\n"},
    {"IntegerImageWithoutPair", 4, 3, kInt8AsIs, kIdentity, "0.000000\t0.000000\t4\t3\n"},
    {"Rotation", 11, 9, kFloat, kRotation, ""},
    {"Shear", 10, 20, kFloat, {1, 0.5, -0.5, 2}, ""},
    // Sizes of 0 (an extent below half a pixel) are printed as they come; the
    // writing forms refuse them (Fails).
    {"AutomaticNhZeroIsPrinted", 1, 1, kFloat, {0.4, 0, 0, 100}, "0.000000\t0.000000\t0\t100\n"},
    {"AutomaticNvZeroIsPrinted", 4, 3, kFloat, {1000, 0, 0, 0.1}, "0.000000\t0.000000\t4000\t0\n"},
    {"AutomaticZeroSizeKeepsItsCorner", 4, 3, kFloat, {-0.1, 0, 0, 1000}, "-0.400000\t0.000000\t0\t3000\n"},
};

class PrintGrid : public testing::TestWithParam<std::tuple<PrintCase, const char *>> {};

TEST_P(PrintGrid, OneLineAndNothingElse)
{
    const auto &[c, program] = GetParam();
    TempDir dir;
    const Input in = WriteInput(dir / "org.tif", c.w, c.h, c.kind);
    // No words after the matrix select the print-only form, which prints the grid and writes no
    // image.
    RunResult r = RunProgram(program, Args(in.path, c.m, {}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, in.warning);
    const Grid g = AutomaticGrid(in.W, in.H, c.m);
    char line[256];
    // %lf prints six decimals, matching the fixed lines in kPrintCases.
    std::snprintf(line, sizeof line, "%lf\t%lf\t%d\t%d\n", g.h0, g.v0, g.Nh, g.Nv);
    EXPECT_EQ(r.out, c.line.empty() ? std::string(line) : c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintGrid,
                         testing::Combine(testing::ValuesIn(kPrintCases), testing::Values("pelsk", "rostim")),
                         LabelAndProgram());

TEST(Pelsk, AreaTestAtHalfAPixel)
{
    struct Det {
        Matrix m;
        bool accepted;
    };
    // Determinants, hx * vy - hy * vx, are 0.5, 0.4, -0.5, -0.4, 0, 0 and -0.5. Only those with a
    // magnitude of at least 0.5 are accepted.
    const std::vector<Det> dets = {{{0.5, 0, 0, 1}, true},  {{0.4, 0, 0, 1}, false},   {{-0.5, 0, 0, 1}, true},
                                   {{1, 0, 0, -0.4}, false}, {{1, 2, 0, 0}, false},     {{1, 2, 2, 4}, false},
                                   {{0, 0.5, 1, 0}, true}};
    TempDir dir;
    const Input in = WriteValues(dir / "one.tif", 1, 1, {3});
    for (const char *program : {"pelsk", "rostim"})
        for (size_t n = 0; n < dets.size(); ++n) {
            const std::string out = dir / "new.tif";
            // Removes any earlier output so FileExists reflects this run alone.
            std::remove(out.c_str());
            RunResult r = RunProgram(program, Args(in.path, dets[n].m, {"0", "0", "1", "1", "0", out}));
            if (dets[n].accepted) {
                EXPECT_EQ(r.status, 0) << program << " " << n << r.err;
                EXPECT_TRUE(FileExists(out)) << program << " " << n;
            } else {
                EXPECT_EQ(r.status, 1) << program << " " << n;
                EXPECT_EQ(r.err, "bad transfer matrix.\n") << program << " " << n;
                EXPECT_EQ(r.out, "");
                EXPECT_FALSE(FileExists(out));
            }
        }
}

struct FailCase {
    const char *label;
    std::string image;               // "f": float 4 x 3, "i": 16-bit with a pair, "none": missing
    std::vector<std::string> rest;   // after the path; "OUT" is the output path
    std::string err;                 // "W" stands for the image's warning
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

// Puts the identity matrix words in front of the tail.
std::vector<std::string> Id(std::vector<std::string> tail)
{
    std::vector<std::string> a = {"1", "0", "0", "1"};
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

// The big cases work out as follows. 1e9 * 4 columns exceeds the int range, 1e308 + 1e308
// overflows to infinity, and 100000 x 100000 asks the writer for 1e10 pixels.
const std::vector<FailCase> kFailCases = {
    {"ReaderBeforeTheMatrix", "none", {"0", "0", "0", "0", "1", "OUT"}, "R"},
    {"ReaderInThePrintOnlyForm", "none", {"1", "0", "0", "1"}, "R"},
    {"BadMatrixAfterTheWarning", "i", {"0", "0", "0", "0", "0", "0", "0", "0", "1", "OUT"}, "Wbad transfer matrix.\n"},
    {"BadMatrixInThePrintOnlyForm", "i", {"1", "1", "1", "1"}, "Wbad transfer matrix.\n"},
    {"GivenNhZero", "f", Id({"0", "0", "0", "1", "1", "OUT"}), "bad image size.\n"},
    {"GivenNvNegative", "f", Id({"0", "0", "5", "-1", "1", "OUT"}), "bad image size.\n"},
    {"GivenNhNotANumber", "i", Id({"0", "0", "x", "1", "1", "OUT"}), "Wbad image size.\n"},
    // 0.1 * W = 0.4: an extent below half a pixel. The print-only form prints
    // these sizes (PrintGrid).
    {"AutomaticNhZero", "f", {"0.1", "0", "0", "1000", "1", "OUT"}, "bad image size.\n"},
    {"AutomaticNvZero", "f", {"1000", "0", "0", "0.1", "1", "OUT"}, "bad image size.\n"},
    {"AutomaticExtentBeyondInt", "f", {"1e9", "0", "0", "1", "1", "OUT"}, "bad image size.\n"},
    {"AutomaticExtentInfinite", "f", {"1e308", "1e308", "0", "1", "1", "OUT"}, "bad image size.\n"},
    {"AutomaticExtentBeyondIntPrintOnly", "f", {"1", "0", "0", "1e9"}, "bad image size.\n"},
    {"GivenSizeBeyondTheWriter", "f", Id({"0", "0", "100000", "100000", "1", "OUT"}), "memory allocation error.\n"},
};

class Fails : public testing::TestWithParam<std::tuple<FailCase, const char *>> {};

TEST_P(Fails, WithItsMessageAndNoOutput)
{
    const auto &[c, program] = GetParam();
    TempDir dir;
    const std::string path = dir / (c.image + ".tif"), out = dir / "new.tif";
    Input in;
    if (c.image == "f")
        in = WriteInput(path, 4, 3, kFloat);
    else if (c.image == "i")
        in = WriteInput(path, 4, 3, kInt16);
    std::vector<std::string> args = {path};
    for (const std::string &a : c.rest)
        args.push_back(a == "OUT" ? out : a);
    std::string err = c.err;
    // "R" expands to the reader's message and a leading 'W' to the image's warning. An empty err
    // would make err[0] read the terminating character, so every case gives a non-empty err.
    if (err == "R")
        err = path + " : file not found.\n";
    else if (err[0] == 'W')
        err = in.warning + err.substr(1);
    EXPECT_TRUE(FailedWith(RunProgram(program, args), err));
    // Every failure must leave no output file behind.
    EXPECT_FALSE(FileExists(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, Fails,
                         testing::Combine(testing::ValuesIn(kFailCases), testing::Values("pelsk", "rostim")),
                         LabelAndProgram());

TEST(Pelsk, UsageOnAnyOtherArgumentCount)
{
    for (const char *program : {"pelsk", "rostim"})
        ExpectUsageOnOtherCounts(program, {5, 7, 9, 11}, 13, Usage(program));
}

// The TIFF bytes go to standard output, the min/max line after them.
TEST(Pelsk, OutputToStandardOutput)
{
    TempDir dir;
    const Input in = WriteInput(dir / "org.tif", 5, 4, kInt8);
    const std::vector<double> want = Resampled(in, kRotation, AutomaticGrid(5, 4, kRotation), 1, false);
    // "-" as the output path sends the TIFF bytes to standard output.
    RunResult r = RunProgram("pelsk", Args(in.path, kRotation, {"1", "-"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, in.warning);
    const std::string line = MinMaxText(want) + "\n";
    ASSERT_GT(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
    // The bytes in front of the trailing min/max line must parse as a TIFF on their own.
    auto t = ParseWrittenTiff(Bytes(r.out.begin(), r.out.end() - line.size()));
    ASSERT_TRUE(t);
    ExpectSamePixels(t->pixels, AsFloats(want), t->width, "standard output");
}

TEST(Pelsk, MissingOutputDirectory)
{
    TempDir dir;
    const Input in = WriteInput(dir / "org.tif", 3, 3, kFloat);
    const std::string out = dir / "none/new.tif";
    RunResult r = RunProgram("pelsk", Args(in.path, kIdentity, {"1", out}));
    // An output path in a directory that does not exist fails with "file not stored".
    EXPECT_TRUE(FailedWith(r, out + " : file not stored.\n"));
}

// A 16-bit image of w x h whose rows are all the same, with the description
// "-1 1", written a row at a time: the peak of a child includes the peak of
// its parent before it started.
void WriteFlatInt16(const std::string &path, int w, int h)
{
    const std::string text = "-1 1";
    // The layout is an 8-byte header, then one strip of w * h * 2 bytes at offset 8, then the
    // description. "-1 1" takes 4 bytes, its terminator 1 and one pad byte, which is why the IFD
    // starts at textAt + 6.
    const uint32_t strip = static_cast<uint32_t>(w) * h * 2, textAt = 8 + strip, ifd = textAt + 6;
    Bytes row(static_cast<size_t>(w) * 2);
    for (int x = 0; x < w; ++x)
        row[2 * x] = static_cast<uint8_t>(x * 7), row[2 * x + 1] = static_cast<uint8_t>(x >> 3);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    auto put = [&](const void *p, size_t n) { std::fwrite(p, 1, n, f); };
    auto put2 = [&](uint16_t v) { put(&v, 2); };
    auto put4 = [&](uint32_t v) { put(&v, 4); };
    // "II" marks little-endian byte order and 42 is the TIFF magic number, followed by the IFD
    // offset.
    put("II", 2), put2(42), put4(ifd);
    for (int y = 0; y < h; ++y)
        put(row.data(), row.size());
    put(text.c_str(), text.size() + 1), put("\0", 1);
    // Each entry is tag, type, count and value. The tags are width, height, 16 bits per sample, no
    // compression, photometric, the description's offset, the strip offset, one strip of h rows,
    // and the strip's byte count. Types 3, 4 and 2 are SHORT, LONG and ASCII.
    const uint32_t entries[][4] = {{256, 4, 1, static_cast<uint32_t>(w)}, {257, 4, 1, static_cast<uint32_t>(h)},
                                   {258, 3, 1, 16},  {259, 3, 1, 1},  {262, 3, 1, 1},
                                   {270, 2, static_cast<uint32_t>(text.size() + 1), textAt},
                                   {273, 4, 1, 8},   {278, 4, 1, static_cast<uint32_t>(h)}, {279, 4, 1, strip}};
    put2(sizeof entries / sizeof entries[0]);
    for (const auto &e : entries)
        put2(static_cast<uint16_t>(e[0])), put2(static_cast<uint16_t>(e[1])), put4(e[2]), put4(e[3]);
    // A zero next-IFD offset ends the directory chain.
    put4(0);
    std::fclose(f);
}

// The converted input in the reader's rows, no second copy, and the output
// in one block.
TEST(Pelsk, HoldsTheInputAndTheOutput)
{
    if (kPeakMemoryMeaningless)
        GTEST_SKIP() << "the sanitizers' quarantine keeps freed memory";
    TempDir dir;
    WriteFlatInt16(dir / "org.tif", 1024, 1024);
    // One 1024 x 1024 image of doubles is 8 MiB.
    const size_t image = size_t{1024} * 1024 * sizeof(double);
    // Relative output names, with the run in dir.path(), keep both files in the temporary
    // directory. A 1 x 1 output makes small measure mostly the held input.
    const size_t small = PeakMemoryOfRun("pelsk", Args(dir / "org.tif", kIdentity, {"0", "0", "1", "1", "0", "a.tif"}),
                                         "", dir.path());
    const size_t large = PeakMemoryOfRun(
        "pelsk", Args(dir / "org.tif", kIdentity, {"0", "0", "1024", "1024", "0", "b.tif"}), "", dir.path());
    auto t = ParseWrittenTiffFile(dir / "b.tif");
    ASSERT_TRUE(t);
    // Raw 7 converts by the pair to 7 * (2 / 65535) - 1, so the large output holds the converted
    // input.
    EXPECT_EQ(t->pixels[1], static_cast<float>(7 * (2.0 / 65535) - 1));
    EXPECT_GT(small, image);
    // The small run must hold the converted input once, but stay below 1.5 images plus 4 MiB, so
    // no second copy is kept.
    EXPECT_LT(small, image + image / 2 + (4 << 20)) << "peak " << small << " bytes for an input of " << image;
    // A full-size output must add one more image, within an eighth of an image either way.
    EXPECT_GT(large, small + image - image / 8);
    EXPECT_LT(large, small + image + image / 8) << "peak " << large << " bytes against " << small;
}

} // namespace
