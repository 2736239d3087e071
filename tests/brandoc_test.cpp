#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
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

std::string Usage(const std::string &p)
{
    const std::string m = " org/ NF hx hy hz vx vy vz dx dy dz";
    return "usage :\n" + p + m + "\n" + p + m + " PV new/\n" + p + m + " h0 v0 d0 PV new/\n" + p + m +
           " h0 v0 d0 Nh Nv Nd PV new/\n";
}

// kHuge: CancellingValues.
enum Kind { kFloat, kInt16, kInt8, kInt8AsIs, kHuge };
struct SliceShape {
    int w, h;
    Kind kind = kFloat;
};

std::vector<SliceShape> Same(int count, SliceShape s) { return std::vector<SliceShape>(count, s); }

// A series written as s00.tif, s01.tif, ... (name order is slice order),
// with the values the program must build its volume from.
struct Series {
    std::string dir;
    int W = 0, H = 0, D = 0;
    std::vector<TestImage> slices;
    std::string warnings;  // one line per integer slice, in slice order
};

std::string SlicePath(const std::string &dir, size_t k)
{
    char name[32];
    std::snprintf(name, sizeof name, "/s%02zu.tif", k);
    return dir + name;
}

Series WriteSeries(const std::string &dir, const std::vector<SliceShape> &shapes, int seed = 1)
{
    std::filesystem::create_directories(dir);
    Series s;
    s.dir = dir;
    s.D = static_cast<int>(shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k) {
        const SliceShape &p = shapes[k];
        const std::string path = SlicePath(dir, k);
        const int sd = seed * 100 + static_cast<int>(k);
        if (p.kind == kFloat) {
            s.slices.push_back(WriteFloatImage(path, p.w, p.h, sd));
        } else if (p.kind == kHuge) {
            s.slices.push_back(WriteFloatValues(path, p.w, p.h, CancellingValues(p.w, p.h, sd)));
        } else if (p.kind == kInt16) {
            s.slices.push_back(WriteIntImage(path, p.w, p.h, 16, "-1\t1", -1, 2.0 / 65535, sd));
            s.warnings += path + " : " + kConverting + " (warning).\n";
        } else if (p.kind == kInt8) {
            s.slices.push_back(WriteIntImage(path, p.w, p.h, 8, "x y 10 0.5", 10, 0.5, sd));
            s.warnings += path + " : " + kConverting + " (warning).\n";
        } else {
            s.slices.push_back(WriteIntImage(path, p.w, p.h, 8, "5 2", 0, 1, sd));
            s.warnings += path + " : " + kAsIs + " (warning).\n";
        }
        s.W = std::max(s.W, p.w);
        s.H = std::max(s.H, p.h);
    }
    return s;
}

// A series of one slice with the given values.
Series WriteValues(const std::string &dir, int w, int h, const std::vector<double> &values)
{
    std::filesystem::create_directories(dir);
    Series s;
    s.dir = dir;
    s.W = w, s.H = h, s.D = 1;
    s.slices.push_back(WriteFloatValues(SlicePath(dir, 0), w, h, values));
    return s;
}

// The volume as the program must hold it: converted values rounded to float,
// PV beyond each slice's own size.
struct RefVolume {
    int W, H, D;
    std::vector<float> cells;
    float At(int x, int y, int z) const { return cells[(static_cast<size_t>(z) * H + y) * W + x]; }
};

RefVolume VolumeOf(const Series &s, float pv)
{
    RefVolume v{s.W, s.H, s.D, {}};
    for (int z = 0; z < s.D; ++z)
        for (int y = 0; y < s.H; ++y)
            for (int x = 0; x < s.W; ++x) {
                const TestImage &t = s.slices[z];
                v.cells.push_back(x < t.w && y < t.h ? static_cast<float>(t.Raw(x, y) * t.scale + t.offset) : pv);
            }
    return v;
}

struct Matrix {
    double hx, hy, hz, vx, vy, vz, dx, dy, dz;
};

std::vector<std::string> Words(const Matrix &m)
{
    return MatrixWords({m.hx, m.hy, m.hz, m.vx, m.vy, m.vz, m.dx, m.dy, m.dz});
}

struct Grid {
    double h0, v0, d0;
    int Nh, Nv, Nd;
};

Grid AutomaticGrid(int W, int H, int D, const Matrix &m)
{
    auto axis = [&](double r1, double r2, double r3) {
        const double a = W * r1, b = H * r2, c = D * r3;
        return RefAxis({a, b, c, a + b, a + c, b + c, (a + b) + c});
    };
    const RefAxisGrid h = axis(m.hx, m.hy, m.hz), v = axis(m.vx, m.vy, m.vz), d = axis(m.dx, m.dy, m.dz);
    return {h.min, v.min, d.min, h.size, v.size, d.size};
}

std::string GridLine(const Grid &g)
{
    char text[256];
    std::snprintf(text, sizeof text, "%lf\t%lf\t%lf\t%d\t%d\t%d\n", g.h0, g.v0, g.d0, g.Nh, g.Nv, g.Nd);
    return text;
}

// The resampled slices straight from the rules: the determinant from its six
// products, the inverse by cofactors, partial sums carried voxel by voxel,
// then the outside test and the sampling of each voxel.
std::vector<std::vector<float>> Resampled(const RefVolume &v, const Matrix &m, const Grid &g, float pv, bool nearest)
{
    const double det = (((((m.hx * m.vy) * m.dz + (m.vx * m.dy) * m.hz) + (m.hy * m.dx) * m.vz) -
                         (m.vy * m.dx) * m.hz) -
                        (m.hy * m.vx) * m.dz) -
                       (m.hx * m.dy) * m.vz;
    const double I[3][3] = {
        {(m.vy * m.dz - m.vz * m.dy) / det, (m.dy * m.hz - m.hy * m.dz) / det, (m.hy * m.vz - m.vy * m.hz) / det},
        {(m.dx * m.vz - m.vx * m.dz) / det, (m.dz * m.hx - m.hz * m.dx) / det, (m.hz * m.vx - m.vz * m.hx) / det},
        {(m.vx * m.dy - m.vy * m.dx) / det, (m.hy * m.dx - m.hx * m.dy) / det, (m.hx * m.vy - m.hy * m.vx) / det}};
    const int N[3] = {v.W, v.H, v.D};
    std::vector<std::vector<float>> slices;
    double Pd[3], Pv[3], Ph[3];
    for (int a = 0; a < 3; ++a)
        Pd[a] = I[a][2] * (g.d0 + 0.5);
    for (int k = 0; k < g.Nd; ++k) {
        std::vector<float> out;
        for (int a = 0; a < 3; ++a)
            Pv[a] = I[a][1] * (g.v0 + 0.5);
        for (int j = 0; j < g.Nv; ++j) {
            for (int a = 0; a < 3; ++a)
                Ph[a] = I[a][0] * (g.h0 + 0.5);
            for (int i = 0; i < g.Nh; ++i) {
                double c[3];
                bool outside = false;
                for (int a = 0; a < 3; ++a) {
                    c[a] = (Ph[a] + Pv[a]) + Pd[a];
                    outside = outside || c[a] < 0 || c[a] >= N[a];
                }
                if (outside) {
                    out.push_back(pv);
                } else if (nearest) {
                    const bool number = !std::isnan(c[0]) && !std::isnan(c[1]) && !std::isnan(c[2]);
                    out.push_back(number ? v.At(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]))
                                         : pv);
                } else {
                    const RefBracket bx = RefEnclose(c[0], v.W), by = RefEnclose(c[1], v.H), bz = RefEnclose(c[2], v.D);
                    auto p = [&](int iz, int iy, int ix) {
                        return static_cast<double>(v.At(ix ? bx.upper : bx.lower, iy ? by.upper : by.lower,
                                                        iz ? bz.upper : bz.lower));
                    };
                    const double fx = bx.f, fy = by.f, fz = bz.f;
                    const double ax = p(0, 0, 1) - p(0, 0, 0), ay = p(0, 1, 0) - p(0, 0, 0), az = p(1, 0, 0) - p(0, 0, 0);
                    const double axy = ((p(0, 1, 1) - ax) - ay) - p(0, 0, 0);
                    const double ayz = ((p(1, 1, 0) - ay) - az) - p(0, 0, 0);
                    const double axz = ((p(1, 0, 1) - az) - ax) - p(0, 0, 0);
                    const double axyz = ((((((p(1, 1, 1) - axy) - ayz) - axz) - ax) - ay) - az) - p(0, 0, 0);
                    double s = ((axyz * fx) * fy) * fz + (axy * fx) * fy;
                    s = s + (ayz * fy) * fz;
                    s = s + (axz * fz) * fx;
                    s = s + fx * ax;
                    s = s + fy * ay;
                    out.push_back(static_cast<float>(p(0, 0, 0) + (fz * az + s)));
                }
                for (int a = 0; a < 3; ++a)
                    Ph[a] = Ph[a] + I[a][0];
            }
            for (int a = 0; a < 3; ++a)
                Pv[a] = Pv[a] + I[a][1];
        }
        for (int a = 0; a < 3; ++a)
            Pd[a] = Pd[a] + I[a][2];
        slices.push_back(out);
    }
    return slices;
}

std::vector<double> AsDoubles(const std::vector<float> &v) { return std::vector<double>(v.begin(), v.end()); }

// The slices written to dir, their result lines and nothing else.
void ExpectSlices(const RunResult &r, const std::string &dir, const std::vector<std::vector<float>> &want, int Nh)
{
    std::string lines;
    for (size_t k = 0; k < want.size(); ++k) {
        const std::string name = SliceName(k, want.size());
        lines += std::to_string(k) + "\t" + MinMaxText(AsDoubles(want[k])) + "\n";
        auto t = ParseWrittenTiffFile(dir + "/" + name);
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->width, static_cast<uint32_t>(Nh)) << name;
        EXPECT_EQ(t->height, want[k].size() / Nh) << name;
        ExpectSamePixels(t->pixels, want[k], Nh, "slice " + name);
    }
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(EntryCount(dir), want.size());
}

std::vector<std::string> Args(const std::string &dir, const std::string &list, const std::vector<std::string> &rest)
{
    std::vector<std::string> a = {dir, list};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

// The identity matrix followed by tail.
std::vector<std::string> Id(std::vector<std::string> tail)
{
    std::vector<std::string> a = {"1", "0", "0", "0", "1", "0", "0", "0", "1"};
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

const Matrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// About x by 10 degrees after z by 30 degrees.
const Matrix kRotation = {0.8660254, -0.5, 0, 0.4924039, 0.8528685, -0.1736482, 0.08682409, 0.1503837, 0.9848078};

struct ResampleCase {
    const char *label;
    std::vector<SliceShape> slices;
    Matrix m;
    std::vector<std::string> grid;  // empty (automatic), h0 v0 d0, or h0 v0 d0 Nh Nv Nd
    std::string pv = "-2.5";
};

const std::vector<ResampleCase> kResampleCases = {
    {"Identity", Same(5, {8, 6}), kIdentity, {}},
    {"MirrorX", Same(3, {7, 4}), {-1, 0, 0, 0, 1, 0, 0, 0, 1}, {}},
    {"TransposeXY", Same(3, {7, 4}), {0, 1, 0, 1, 0, 0, 0, 0, 1}, {}},
    {"ScaleBy2", Same(3, {4, 3}), {2, 0, 0, 0, 2, 0, 0, 0, 2}, {}},
    {"RotationAboutAllAxes", Same(8, {12, 10}), kRotation, {}},
    {"ShearWithNegativeDet", Same(4, {6, 5}), {0.3, 1.1, 0.2, -0.9, 0.1, 0.05, 0.2, -0.4, -1.3}, {}},
    // x lands on i + 0.4: below 0.5 at i = 0, between centres elsewhere.
    {"GivenCornerBelowHalf", Same(3, {5, 4}), kIdentity, {"-0.1", "0.2", "-0.35"}},
    {"GivenCornerAndSizes", Same(4, {6, 6}), kRotation, {"-1.5", "-2.25", "0.5", "9", "7", "5"}},
    {"GivenGridBeyondTheVolume", Same(2, {3, 3}), {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, {"-2", "-2", "-1", "8", "6", "4"}},
    // The 10 x 10 slice mixes with PV near its right and bottom edges.
    {"SmallerSliceMixesWithPV", {{20, 20}, {10, 10}, {20, 20}}, {1.3, 0.2, 0, -0.1, 1.2, 0, 0, 0.1, 1.1}, {}, "7"},
    // Steps of 0.1 voxel: cormast meets every voxel boundary with the
    // rounding of the carried sums.
    {"CarriedSumsOverLongRows", Same(2, {50, 3}), {10, 0, 0, 0, 10, 0, 0, 0, 7}, {}},
    // Steps of 0.1 voxel from 0: ten of them sum to just below 1, which only
    // the carried sums give.
    {"CarriedSumsMeetVoxelBoundaries", Same(3, {5, 4}), {10, 0, 0, 0, 10, 0, 0, 0, 10}, {"-0.5", "-0.5", "-0.5", "45", "35", "25"}},
    // 15 / 45 and 15 * (1 / 45) differ in the last bit; six steps of the
    // quotient end just below 2.
    {"InverseByDivision", Same(2, {5, 4}), {3, 0, 0, 0, 5, 0, 0, 0, 3}, {"-0.5", "-0.5", "-0.5", "15", "20", "6"}},
    {"CancellationAtHalfSteps", Same(4, {6, 5, kHuge}), kIdentity, {"0.5", "0.5", "0.5"}},
    {"CancellationAtQuarterSteps", Same(4, {6, 5, kHuge}), kIdentity, {"0.25", "0.75", "0.5"}},
    {"CancellationUnderRotation", Same(6, {8, 7, kHuge}), kRotation, {}},
    {"IntegerSlicesWithPV", {{5, 4, kInt16}, {5, 4}, {4, 4, kInt8}, {5, 3, kInt8AsIs}}, kRotation, {}, "0.1"},
};

void PrintTo(const ResampleCase &c, std::ostream *os) { *os << c.label; }

class Resample : public testing::TestWithParam<std::tuple<ResampleCase, const char *>> {};

TEST_P(Resample, MatchesTheRulesVoxelByVoxel)
{
    const auto &[c, program] = GetParam();
    const bool nearest = std::string(program) == "cormast";
    TempDir base;
    const Series s = WriteSeries(base / "org", c.slices);
    const std::string out = base / "new";
    std::filesystem::create_directory(out);
    std::vector<std::string> args = {s.dir, "-"};
    for (const std::string &w : Words(c.m))
        args.push_back(w);
    Grid g = AutomaticGrid(s.W, s.H, s.D, c.m);
    if (!c.grid.empty()) {
        g = {std::atof(c.grid[0].c_str()), std::atof(c.grid[1].c_str()), std::atof(c.grid[2].c_str()), s.W, s.H, s.D};
        if (c.grid.size() == 6)
            g.Nh = std::stoi(c.grid[3]), g.Nv = std::stoi(c.grid[4]), g.Nd = std::stoi(c.grid[5]);
        args.insert(args.end(), c.grid.begin(), c.grid.end());
    }
    args.push_back(c.pv);
    args.push_back(out);
    ASSERT_GT(g.Nh * g.Nv * g.Nd, 0);

    RunResult r = RunProgram(program, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, s.warnings);
    const float pv = static_cast<float>(std::atof(c.pv.c_str()));
    ExpectSlices(r, out, Resampled(VolumeOf(s, pv), c.m, g, pv, nearest), g.Nh);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resample,
                         testing::Combine(testing::ValuesIn(kResampleCases), testing::Values("brandoc", "cormast")),
                         LabelAndProgram());

// Runs the automatic grid on s and returns the written slices (Nh wide).
std::vector<std::vector<float>> RunAutomatic(const char *program, const Series &s, const Matrix &m,
                                             const std::string &out, int *Nh)
{
    std::filesystem::create_directory(out);
    std::vector<std::string> args = {s.dir, "-"};
    for (const std::string &w : Words(m))
        args.push_back(w);
    args.push_back("-9");
    args.push_back(out);
    RunResult r = RunProgram(program, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const Grid g = AutomaticGrid(s.W, s.H, s.D, m);
    *Nh = g.Nh;
    std::vector<std::vector<float>> slices;
    for (int k = 0; k < g.Nd; ++k) {
        auto t = ParseWrittenTiffFile(out + "/" + SliceName(k, g.Nd));
        EXPECT_TRUE(t);
        slices.push_back(t ? t->pixels : std::vector<float>{});
    }
    return slices;
}

class Geometry : public testing::TestWithParam<const char *> {};

// Matrices that only move voxels: every output voxel centre maps onto an
// input voxel centre, so both programs return the input voxels themselves.
TEST_P(Geometry, PermutationsReturnTheInputVoxels)
{
    const char *program = GetParam();
    TempDir base;
    const Series s = WriteSeries(base / "org", {{6, 4}, {6, 4}, {5, 3}});
    const RefVolume v = VolumeOf(s, -9);
    struct Move {
        Matrix m;
        int Nh, Nv, Nd;
        // The input voxel of output voxel (i, j, k).
        std::function<float(int, int, int)> source;
    };
    const std::vector<Move> moves = {
        {kIdentity, 6, 4, 3, [&](int i, int j, int k) { return v.At(i, j, k); }},
        {{-1, 0, 0, 0, 1, 0, 0, 0, 1}, 6, 4, 3, [&](int i, int j, int k) { return v.At(5 - i, j, k); }},
        {{0, 1, 0, 1, 0, 0, 0, 0, 1}, 4, 6, 3, [&](int i, int j, int k) { return v.At(j, i, k); }},
        {{1, 0, 0, 0, 1, 0, 0, 0, -1}, 6, 4, 3, [&](int i, int j, int k) { return v.At(i, j, 2 - k); }},
        {{0, 0, 1, 1, 0, 0, 0, 1, 0}, 3, 6, 4, [&](int i, int j, int k) { return v.At(j, k, i); }},
    };
    for (size_t n = 0; n < moves.size(); ++n) {
        const Move &mv = moves[n];
        int Nh = 0;
        const auto slices = RunAutomatic(program, s, mv.m, base / std::to_string(n), &Nh);
        ASSERT_EQ(Nh, mv.Nh) << n;
        ASSERT_EQ(slices.size(), static_cast<size_t>(mv.Nd)) << n;
        for (int k = 0; k < mv.Nd; ++k) {
            std::vector<float> want;
            for (int j = 0; j < mv.Nv; ++j)
                for (int i = 0; i < mv.Nh; ++i)
                    want.push_back(mv.source(i, j, k));
            ExpectSamePixels(slices[k], want, mv.Nh, "move " + std::to_string(n) + " slice " + std::to_string(k));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Geometry, testing::Values("brandoc", "cormast"));

// A scale by 2 of two voxels holding 0 and 4: the outer columns lie within
// half a voxel of the edge and take the edge voxel, the inner ones lie a
// quarter and three quarters of the way; every output row and slice lies
// within half a voxel of the single input row and slice.
TEST(Brandoc, ScaleBy2InterpolatesBetweenCentres)
{
    TempDir base;
    const Series s = WriteValues(base / "org", 2, 1, {0, 4});
    for (const auto &[program, row] : {std::pair{"brandoc", std::vector<float>{0, 1, 3, 4}},
                                       std::pair{"cormast", std::vector<float>{0, 0, 4, 4}}}) {
        int Nh = 0;
        const auto slices = RunAutomatic(program, s, {2, 0, 0, 0, 2, 0, 0, 0, 2}, base / program, &Nh);
        ASSERT_EQ(Nh, 4);
        ASSERT_EQ(slices.size(), 2u);
        for (const auto &slice : slices)
            ExpectSamePixels(slice, {row[0], row[1], row[2], row[3], row[0], row[1], row[2], row[3]}, 4, program);
    }
}

// Against the trilinear weighting of the eight voxels, which the polynomial
// must equal up to rounding.
TEST(Brandoc, RotationAgreesWithTrilinearWeights)
{
    TempDir base;
    const Series s = WriteSeries(base / "org", Same(6, {9, 7}));
    const RefVolume v = VolumeOf(s, -9);
    int Nh = 0;
    const auto slices = RunAutomatic("brandoc", s, kRotation, base / "new", &Nh);
    const Grid g = AutomaticGrid(s.W, s.H, s.D, kRotation);
    // The inverse of a rotation is its transpose.
    const Matrix &m = kRotation;
    int inside = 0;
    for (int k = 0; k < g.Nd; ++k)
        for (int j = 0; j < g.Nv; ++j)
            for (int i = 0; i < g.Nh; ++i) {
                const double h = g.h0 + i + 0.5, vv = g.v0 + j + 0.5, d = g.d0 + k + 0.5;
                const double c[3] = {m.hx * h + m.vx * vv + m.dx * d, m.hy * h + m.vy * vv + m.dy * d,
                                     m.hz * h + m.vz * vv + m.dz * d};
                // Skip points too near a boundary for the rounding to decide.
                const int N[3] = {v.W, v.H, v.D};
                bool clear = true, out = false;
                for (int a = 0; a < 3; ++a) {
                    clear = clear && std::fabs(c[a]) > 1e-4 && std::fabs(c[a] - N[a]) > 1e-4;
                    out = out || c[a] < 0 || c[a] >= N[a];
                }
                if (!clear)
                    continue;
                const float got = slices[k][static_cast<size_t>(j) * g.Nh + i];
                if (out) {
                    EXPECT_EQ(got, -9.0f) << "voxel (" << i << ", " << j << ", " << k << ")";
                    continue;
                }
                const RefBracket b[3] = {RefEnclose(c[0], v.W), RefEnclose(c[1], v.H), RefEnclose(c[2], v.D)};
                double want = 0;
                for (int corner = 0; corner < 8; ++corner) {
                    double w = 1;
                    int at[3];
                    for (int a = 0; a < 3; ++a) {
                        const bool up = corner >> a & 1;
                        const double f = std::clamp(b[a].lower == b[a].upper ? 0.0 : b[a].f, 0.0, 1.0);
                        w *= up ? f : 1 - f;
                        at[a] = up ? b[a].upper : b[a].lower;
                    }
                    want += w * v.At(at[0], at[1], at[2]);
                }
                EXPECT_NEAR(got, want, 1e-4) << "voxel (" << i << ", " << j << ", " << k << ")";
                ++inside;
            }
    EXPECT_GT(inside, 100);
}

TEST(Brandoc, OneVoxelAlongX)
{
    TempDir base;
    const Series s = WriteValues(base / "org", 5, 1, kRowValues);
    for (const PointOnRow &p : kPointsOnRow) {
        const char *program = p.nearest ? "cormast" : "brandoc";
        const std::string out = base / (std::string(program) + p.h0);
        std::filesystem::create_directory(out);
        RunResult r = RunProgram(program, Args(s.dir, "-", Id({p.h0, "0", "0", "1", "1", "1", "-1", out})));
        ASSERT_EQ(r.status, 0) << r.err;
        auto t = ParseWrittenTiffFile(out + "/0.tif");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixels, std::vector<float>{p.want}) << program << " h0 " << p.h0;
    }
}

// A corner that is not a number makes every mapped coordinate NaN: it passes
// the outside test; brandoc's interpolation gives NaN, cormast gives PV.
TEST(Brandoc, CoordinateNotANumber)
{
    TempDir base;
    const Series s = WriteSeries(base / "org", Same(2, {3, 2}));
    for (const auto &[program, want] :
         {std::pair{"brandoc", std::numeric_limits<float>::quiet_NaN()}, std::pair{"cormast", 5.0f}}) {
        const std::string out = base / program;
        std::filesystem::create_directory(out);
        RunResult r = RunProgram(program, {s.dir, "-", "1", "0", "0", "0", "1", "0", "0", "0", "1", "nan", "0", "0",
                                           "5", out});
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectSlices(r, out, std::vector<std::vector<float>>(2, std::vector<float>(6, want)), 3);
    }
}

struct PrintCase {
    const char *label;
    std::vector<SliceShape> slices;
    Matrix m;
    std::string line;
};

const std::vector<PrintCase> kPrintCases = {
    {"Identity", Same(5, {64, 32}), kIdentity, "0.000000\t0.000000\t0.000000\t64\t32\t5\n"},
    {"MirrorX", Same(5, {64, 32}), {-1, 0, 0, 0, 1, 0, 0, 0, 1}, "-64.000000\t0.000000\t0.000000\t64\t32\t5\n"},
    {"ExtentOfHalfRoundsUp", Same(1, {19, 1}), {0.5, 0, 0, 0, 1, 0, 0, 0, 1}, "0.000000\t0.000000\t0.000000\t10\t1\t1\n"},
    {"ExtentBelowHalfRoundsDown", Same(1, {1, 1}), {9.49, 0, 0, 0, 1, 0, 0, 0, 1},
     "0.000000\t0.000000\t0.000000\t9\t1\t1\n"},
    {"IntegerSlicesGiveNoWarning", {{4, 3, kInt16}, {4, 3, kInt8}}, kIdentity, "0.000000\t0.000000\t0.000000\t4\t3\t2\n"},
    {"Rotation", Same(7, {11, 9}), kRotation, ""},
    {"Shear", Same(3, {10, 20}), {1, 0.5, 0.25, -0.5, 2, 0, 0.125, 0, -1}, ""},
    // Sizes of 0 (an extent below half a voxel) are printed as they come; the
    // writing forms refuse them (Fails).
    {"AutomaticNhZeroIsPrinted", Same(3, {4, 3}), {0.1, 0, 0, 0, 1000, 0, 0, 0, 1},
     "0.000000\t0.000000\t0.000000\t0\t3000\t3\n"},
    {"AutomaticNvZeroIsPrinted", Same(3, {4, 3}), {1000, 0, 0, 0, 0.1, 0, 0, 0, 1},
     "0.000000\t0.000000\t0.000000\t4000\t0\t3\n"},
    {"AutomaticZeroSizeKeepsItsCorner", Same(3, {4, 3}), {-0.1, 0, 0, 0, 1000, 0, 0, 0, 1},
     "-0.400000\t0.000000\t0.000000\t0\t3000\t3\n"},
    {"AutomaticNhAndNdZeroArePrinted", Same(1, {1, 1}), {0.4, 0, 0, 0, 100, 0, 0, 0, 0.4},
     "0.000000\t0.000000\t0.000000\t0\t100\t0\n"},
};

void PrintTo(const PrintCase &c, std::ostream *os) { *os << c.label; }

class PrintGrid : public testing::TestWithParam<std::tuple<PrintCase, const char *>> {};

TEST_P(PrintGrid, OneLineAndNothingElse)
{
    const auto &[c, program] = GetParam();
    TempDir base;
    const Series s = WriteSeries(base / "org", c.slices);
    std::vector<std::string> args = {s.dir, "-"};
    for (const std::string &w : Words(c.m))
        args.push_back(w);
    RunResult r = RunProgram(program, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.line.empty() ? GridLine(AutomaticGrid(s.W, s.H, s.D, c.m)) : c.line);
    EXPECT_EQ(EntryCount(base.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintGrid,
                         testing::Combine(testing::ValuesIn(kPrintCases), testing::Values("brandoc", "cormast")),
                         LabelAndProgram());

TEST(Brandoc, SliceNamesHaveTheDigitsOfTheLastIndex)
{
    TempDir base;
    const Series s = WriteSeries(base / "org", Same(2, {2, 2}));
    for (int Nd : {1, 10, 11}) {
        const std::string out = base / std::to_string(Nd);
        std::filesystem::create_directory(out);
        RunResult r = RunProgram("brandoc", {s.dir, "-", "1", "0", "0", "0", "1", "0", "0", "0", "1", "0", "0", "0", "1",
                                             "1", std::to_string(Nd), "3", out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(out))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::vector<std::string> want;
        for (int k = 0; k < Nd; ++k)
            want.push_back(SliceName(k, Nd));
        EXPECT_EQ(names, want) << Nd;
        EXPECT_EQ(want.back(), Nd == 11 ? "10.tif" : Nd == 10 ? "9.tif" : "0.tif");
    }
}

// One output slice of 1 x 1 voxel through m (W = H = D = 1).
RunResult OneVoxel(const char *program, const TempDir &base, const Matrix &m)
{
    const Series s = WriteValues(base / "one", 1, 1, {3});
    std::filesystem::create_directories(base / "out");
    std::vector<std::string> args = {s.dir, "-"};
    for (const std::string &w : Words(m))
        args.push_back(w);
    args.insert(args.end(), {"0", "0", "0", "1", "1", "1", "0", base / "out"});
    return RunProgram(program, args);
}

TEST(Brandoc, VolumeTestAtHalfAVoxel)
{
    struct Det {
        Matrix m;
        bool accepted;
    };
    const std::vector<Det> dets = {
        {{0.5, 0, 0, 0, 1, 0, 0, 0, 1}, true},   {{0.4, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {{-0.5, 0, 0, 0, 1, 0, 0, 0, 1}, true},  {{1, 0, 0, 0, 1, 0, 0, 0, -0.4}, false},
        {{1, 2, 3, 0, 0, 0, 4, 5, 6}, false},    {{1, 2, 3, 2, 4, 6, 0, 0, 1}, false},
        {{0, 0, 0.5, 1, 0, 0, 0, 1, 0}, true},
    };
    for (const char *program : {"brandoc", "cormast"})
        for (size_t n = 0; n < dets.size(); ++n) {
            TempDir base;
            RunResult r = OneVoxel(program, base, dets[n].m);
            if (dets[n].accepted) {
                EXPECT_EQ(r.status, 0) << program << " " << n << r.err;
                EXPECT_EQ(r.out.substr(0, 2), "0\t") << program << " " << n;
            } else {
                EXPECT_EQ(r.status, 1) << program << " " << n;
                EXPECT_EQ(r.err, "bad transfer matrix.\n") << program << " " << n;
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(EntryCount(base / "out"), 0u);
            }
        }
}

struct FailCase {
    const char *label;
    std::vector<std::string> rest;  // after org/ NF; "OUT" is the output directory
    std::string err;                // "W" stands for the warnings of the series
};

const std::vector<FailCase> kFailCases = {
    {"ZeroMatrixBeforeSizes", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "1", "1", "1", "OUT"},
     "bad transfer matrix.\n"},
    {"GivenNhZero", Id({"0", "0", "0", "0", "1", "1", "1", "OUT"}), "bad image size.\n"},
    {"GivenNvNegative", Id({"0", "0", "0", "5", "-1", "1", "1", "OUT"}), "bad image size.\n"},
    {"GivenNdZero", Id({"0", "0", "0", "5", "1", "0", "1", "OUT"}), "bad image size.\n"},
    {"GivenNhNotANumber", Id({"0", "0", "0", "x", "1", "1", "1", "OUT"}), "bad image size.\n"},
    // An extent below half a voxel on h: 0.1 * W = 0.4. The print-only form
    // prints these sizes (PrintGrid).
    {"AutomaticNhZero", {"0.1", "0", "0", "0", "1000", "0", "0", "0", "1", "1", "OUT"}, "bad image size.\n"},
    {"AutomaticNvZero", {"1000", "0", "0", "0", "0.1", "0", "0", "0", "1", "1", "OUT"}, "bad image size.\n"},
    {"AutomaticExtentBeyondInt", {"1e9", "0", "0", "0", "1", "0", "0", "0", "1", "1", "OUT"}, "bad image size.\n"},
    {"AutomaticExtentInfinite", {"1e308", "1e308", "0", "0", "1", "0", "0", "0", "1", "1", "OUT"},
     "bad image size.\n"},
    {"AutomaticExtentBeyondIntPrintOnly", {"1", "0", "0", "0", "1", "0", "0", "0", "1e9"}, "bad image size.\n"},
    {"GivenSlicesBeyondTheWriter", Id({"0", "0", "0", "100000", "100000", "1", "1", "OUT"}),
     "memory allocation error.\n"},
    {"TooLongOutputDirectory", Id({"1", std::string(2045, 'd')}), "Wtoo long file name.\n"},
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.label; }

class Fails : public testing::TestWithParam<std::tuple<FailCase, const char *>> {};

// Every check ends the run before anything is written; the PV warnings show
// which checks come after the slices are read.
TEST_P(Fails, WithItsMessageAndNoOutput)
{
    const auto &[c, program] = GetParam();
    TempDir base;
    const Series s = WriteSeries(base / "org", {{4, 3, kInt16}, {4, 3}, {3, 2, kInt8}});
    const std::string out = base / "out";
    std::filesystem::create_directory(out);
    std::vector<std::string> rest = c.rest;
    for (std::string &a : rest)
        if (a == "OUT")
            a = out;
    std::string err = c.err;
    if (err[0] == 'W')
        err = s.warnings + err.substr(1);
    EXPECT_TRUE(FailedWith(RunProgram(program, Args(s.dir, "-", rest)), err));
    EXPECT_EQ(EntryCount(out), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Fails,
                         testing::Combine(testing::ValuesIn(kFailCases), testing::Values("brandoc", "cormast")),
                         LabelAndProgram());

TEST(Brandoc, UsageOnAnyOtherArgumentCount)
{
    for (const char *program : {"brandoc", "cormast"})
        ExpectUsageOnOtherCounts(program, {11, 13, 16, 19}, 21, Usage(program));
}

// Listing reads every header first: a missing slice ends the run before the
// matrix is looked at.
TEST(Brandoc, ListingComesBeforeTheMatrix)
{
    TempDir base;
    const Series s = WriteSeries(base / "org", Same(2, {3, 3}));
    WriteText(base / "names", "s00.tif\nmissing.tif\ns01.tif\n");
    RunResult r = RunProgram("brandoc", Args(s.dir, base / "names", {"0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    EXPECT_TRUE(FailedWith(r, s.dir + "/missing.tif : file not found.\n"));
}

// A slice whose header reads but whose pixels do not ends the run while the
// volume is read, before anything is written.
TEST(Brandoc, UnreadablePixelsEndTheRunBeforeOutput)
{
    TempDir base;
    const Series s = WriteSeries(base / "org", {{3, 3, kInt16}, {3, 3}});
    // An LZW strip that holds no valid code (a strip past the end of the
    // file, or too short for the rows whatever its codes, would be refused as
    // the series is listed).
    TiffBuilder().Image(3, 3, 32, 3).Short(259, 5).Strip(Bytes(16, 0xff)).StripTags().Write(SlicePath(s.dir, 2));
    const std::string out = base / "out";
    std::filesystem::create_directory(out);
    RunResult r = RunProgram("brandoc", Args(s.dir, "-", Id({"1", out})));
    EXPECT_EQ(r.status, 1);
    const std::string prefix = s.warnings + SlicePath(s.dir, 2) + " : ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(EntryCount(out), 0u);
}

// The writer's failure ends the run at the first slice.
TEST(Brandoc, MissingOutputDirectory)
{
    TempDir base;
    const Series s = WriteSeries(base / "org", Same(2, {3, 3}));
    RunResult r = RunProgram("brandoc", Args(s.dir, "-", Id({"1", base / "none"})));
    EXPECT_TRUE(FailedWith(r, base / "none" + "/0.tif : file not stored.\n"));
}

// An automatic Nd of 0: the volume is still read, nothing is written.
TEST(Brandoc, AutomaticSliceCountOfZero)
{
    TempDir base;
    const Series s = WriteSeries(base / "org", {{4, 4, kInt16}});
    const std::string out = base / "out";
    std::filesystem::create_directory(out);
    for (const char *program : {"brandoc", "cormast"}) {
        RunResult r = RunProgram(program, Args(s.dir, "-", {"1", "0", "0", "0", "1", "0", "0", "0", "0.4", "1", out}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, s.warnings);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(EntryCount(out), 0u);
        r = RunProgram(program, Args(s.dir, "-", {"1", "0", "0", "0", "1", "0", "0", "0", "0.4"}));
        EXPECT_EQ(r.out, "0.000000\t0.000000\t0.000000\t4\t4\t0\n");
    }
}

// Opens the FIFO at path for writing as soon as a reader waits on it and
// writes bytes; gives up once stop is set. Returns whether it served.
bool Serve(const std::string &path, const Bytes &bytes, const std::atomic<bool> &stop,
           const std::function<void()> &before = {})
{
    int fd = -1;
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (stop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (before)
        before();
    fcntl(fd, F_SETFL, 0);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

// The name file lists a 3 x 3 slice, a 2 x 2 one and a FIFO. While the lister
// waits on the FIFO it is done with the 2 x 2 slice, which is then replaced
// by a 4 x 4 one: the read of the pixels meets a slice larger than its plane.
TEST(Brandoc, SliceGrownSinceListingIsRefused)
{
    TempDir base;
    const std::string dir = base / "org";
    WriteSeries(dir, {{3, 3}, {2, 2}});
    const std::string sync = dir + "/sync.tif", grown = SlicePath(dir, 1);
    ASSERT_EQ(mkfifo(sync.c_str(), 0600), 0);
    WriteFloatImage(base / "large.tif", 4, 4, 9);
    WriteText(base / "names", "s00.tif\ns01.tif\nsync.tif\n");
    const Bytes slice = TiffBuilder().Image(2, 2, 32, 3).Strip(PackFloats({1, 2, 3, 4}, false)).StripTags().Build();
    const std::string out = base / "out";
    std::filesystem::create_directory(out);

    std::atomic<bool> stop = false;
    std::thread server([&] {
        // A program that missed the grown slice opens the FIFO again; it is
        // served so that the test fails instead of hanging.
        if (Serve(sync, slice, stop, [&] { std::filesystem::rename(base / "large.tif", grown); }))
            Serve(sync, slice, stop);
    });
    RunResult r = RunProgram("brandoc", Args(dir, base / "names", Id({"1", out})));
    stop = true;
    server.join();
    EXPECT_TRUE(FailedWith(r, grown + " : image size not match.\n"));
    EXPECT_EQ(EntryCount(out), 0u);
}

// A float slice whose rows all show one buffer, so that writing the fixture
// costs this process one row: the peak of a child includes the peak of its
// parent before it started.
void WriteFlatSlice(const std::string &path, int w, int h, int seed)
{
    std::vector<Pixel> row(w);
    for (int x = 0; x < w; ++x)
        row[x] = FixtureValue(x, seed);
    const std::vector<Pixel *> rows(h, row.data());
    StoreImageFile_Float(path.c_str(), w, h, const_cast<Pixel **>(rows.data()), nullptr);
}

// The volume is held as floats, once, and the output one slice at a time:
// twelve output slices cost no more than one.
TEST(Brandoc, HoldsTheVolumeAsFloatsAndOneSlice)
{
    if (kPeakMemoryMeaningless)
        GTEST_SKIP() << "the sanitizers' quarantine keeps freed memory";
    TempDir base;
    const int side = 512, depth = 24;
    std::filesystem::create_directory(base / "org");
    for (int k = 0; k < depth; ++k)
        WriteFlatSlice(SlicePath(base / "org", k), side, side, k);
    const size_t volume = size_t{side} * side * depth * sizeof(float), slice = size_t{side} * side * sizeof(float);
    size_t peak[2];
    for (int n = 0; n < 2; ++n) {
        const std::string out = base / std::to_string(n);
        std::filesystem::create_directory(out);
        peak[n] = PeakMemoryOfRun(
            "brandoc", Args(base / "org", "-", Id({"0", "0", "0", "512", "512", n ? "12" : "1", "0", out})), "",
            base.path());
    }
    EXPECT_EQ(EntryCount(base / "1"), 12u);
    EXPECT_GT(peak[0], volume);
    EXPECT_LT(peak[0], volume + 4 * slice + (4 << 20)) << "peak " << peak[0] << " bytes for a volume of " << volume;
    EXPECT_LT(peak[1], peak[0] + slice / 2) << "peak " << peak[1] << " bytes for 12 slices against " << peak[0]
                                            << " for one";
}

} // namespace
