// velkor: the plan table, then the whole program against a brute-force RMSD
// map computed here voxel by voxel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/rmsd.h"
#include "files.h"
#include "imagelib.h"
#include "run.h"
#include "run_check.h"
#include "sanitizer_notes.h"
#include "tiff_builder.h"
#include "tiff_check.h"

namespace {

// ---------------------------------------------------------------- plan

struct PlanCase {
    int64_t e1, e2, d1, d2;
    AxisPlan want;
};

TEST(VelkorPlan, TableOfRules)
{
    const PlanCase cases[] = {
        {4, 4, -3, -1, {3, 3, 0, 1, -2, 0, 3, 8}},   // all below 0
        {4, 4, -3, 3, {4, 4, 0, 0, -3, 3, 4, 8}},    // across 0
        {4, 4, 1, 3, {3, 3, 1, 0, 0, 2, 3, 8}},      // all above 0
        {5, 3, -2, 4, {5, 3, 0, 0, -2, 4, 5, 16}},   // unequal extents
        {1, 1, 0, 0, {1, 1, 0, 0, 0, 0, 1, 2}},      // z of two single images
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.e1 << " " << c.e2 << " " << c.d1 << ".." << c.d2);
        const AxisPlan p = PlanAxis(c.e1, c.e2, c.d1, c.d2);
        EXPECT_EQ(p.extent1, c.want.extent1);
        EXPECT_EQ(p.extent2, c.want.extent2);
        EXPECT_EQ(p.offset1, c.want.offset1);
        EXPECT_EQ(p.offset2, c.want.offset2);
        EXPECT_EQ(p.first, c.want.first);
        EXPECT_EQ(p.last, c.want.last);
        EXPECT_EQ(p.span, c.want.span);
        EXPECT_EQ(p.length, c.want.length);
    }
}

// Over every admissible box of small extents: windows inside the images,
// lags mapping onto the box, overlaps equal to the whole images' overlap,
// and a length long enough that no lag aliases another lag's support.
TEST(VelkorPlan, InvariantsOverAllSmallBoxes)
{
    for (int64_t e1 = 1; e1 <= 6; ++e1)
        for (int64_t e2 = 1; e2 <= 6; ++e2)
            for (int64_t d1 = 1 - e2; d1 < e1; ++d1)
                for (int64_t d2 = d1; d2 < e1; ++d2) {
                    SCOPED_TRACE(testing::Message() << e1 << " " << e2 << " " << d1 << ".." << d2);
                    const AxisPlan p = PlanAxis(e1, e2, d1, d2);
                    ASSERT_GE(p.extent1, 1);
                    ASSERT_GE(p.extent2, 1);
                    ASSERT_LE(p.offset1 + p.extent1, e1);
                    ASSERT_LE(p.offset2 + p.extent2, e2);
                    ASSERT_EQ(p.last - p.first, d2 - d1);
                    ASSERT_EQ(p.first + p.offset1 - p.offset2, d1);
                    ASSERT_GE(p.length, 2);
                    ASSERT_EQ(p.length & (p.length - 1), 0);
                    for (int64_t l = p.first; l <= p.last; ++l) {
                        const int64_t d = l + p.offset1 - p.offset2;
                        ASSERT_EQ(Overlap(p, l), std::min(e1, e2 + d) - std::max<int64_t>(0, d));
                        // Circular correlation support is (-extent2, extent1).
                        for (int64_t k : {l - p.length, l + p.length})
                            ASSERT_TRUE(k <= -p.extent2 || k >= p.extent1);
                    }
                }
}

TEST(VelkorSubPixel, WorkedExampleAndFlatNeighbourhood)
{
    const double fm[2] = {4, 3}, fp[2] = {2, 3};
    double t[2];
    EXPECT_DOUBLE_EQ(SubPixel(fm, 1, fp, 2, t), 0.875);
    EXPECT_DOUBLE_EQ(t[0], 0.25);
    EXPECT_DOUBLE_EQ(t[1], 0);
    // A flat neighbourhood is not guarded: 0/0.
    const double flat[1] = {1};
    EXPECT_TRUE(std::isnan(SubPixel(flat, 1, flat, 1, t)));
}

// ---------------------------------------------------------------- fixtures

// A volume of converted values at the series maxima: cells beyond a smaller
// slice hold that slice's offset.
struct Volume {
    int w = 0, h = 0, d = 0;
    std::vector<double> v;
    double At(int x, int y, int z) const { return v[(static_cast<size_t>(z) * h + y) * w + x]; }
};

// One slice on disk and what it holds once converted.
struct Slice {
    int w, h;
    std::vector<double> values;  // converted, w x h
    double offset = 0;           // converted value of raw 0
};

// Float slice of the given values through the suite's writer; they must be
// exact in float.
Slice StoreSlice(const std::string &path, int w, int h, std::vector<Pixel> block)
{
    std::vector<Pixel *> rows(h);
    for (int y = 0; y < h; ++y)
        rows[y] = block.data() + static_cast<size_t>(y) * w;
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), nullptr);
    return Slice{w, h, std::vector<double>(block.begin(), block.end()), 0};
}

// Values are multiples of 1/8, so float storage keeps them exactly.
Slice WriteFloatSlice(const std::string &path, int w, int h, unsigned seed)
{
    std::vector<Pixel> block(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<double>(static_cast<int>((i * 7919u + seed * 104729u) % 97u) - 40) / 8.0;
    return StoreSlice(path, w, h, block);
}

// 16-bit integer slice with a 3-word PV description: value = raw * 0.5 + 10.
Slice WriteIntSlice(const std::string &path, int w, int h, unsigned seed)
{
    Slice s{w, h, {}, 10.0};
    std::vector<uint32_t> raw(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = (i * 31u + seed * 17u) % 50u;
        s.values.push_back(raw[i] * 0.5 + 10.0);
    }
    TiffBuilder().Image(w, h, 16).Ascii(270, "pv 10 0.5").Strip(PackInts(raw, 2, false)).StripTags().Write(path);
    return s;
}

Volume Assemble(const std::vector<Slice> &slices)
{
    Volume vol;
    vol.d = static_cast<int>(slices.size());
    for (const Slice &s : slices) {
        vol.w = std::max(vol.w, s.w);
        vol.h = std::max(vol.h, s.h);
    }
    for (const Slice &s : slices)
        for (int y = 0; y < vol.h; ++y)
            for (int x = 0; x < vol.w; ++x)
                vol.v.push_back(x < s.w && y < s.h ? s.values[static_cast<size_t>(y) * s.w + x] : s.offset);
    return vol;
}

struct Box {
    int x1, y1, z1, x2, y2, z2;
    int nx() const { return x2 - x1 + 1; }
    int ny() const { return y2 - y1 + 1; }
    int nz() const { return z2 - z1 + 1; }
};

// RMSD map by its definition: A(p) against B(p - d) over the overlap.
std::vector<double> BruteForce(const Volume &a, const Volume &b, const Box &box)
{
    std::vector<double> map;
    for (int dz = box.z1; dz <= box.z2; ++dz)
        for (int dy = box.y1; dy <= box.y2; ++dy)
            for (int dx = box.x1; dx <= box.x2; ++dx) {
                long double sum = 0;
                long n = 0;
                for (int z = std::max(0, dz); z < std::min(a.d, b.d + dz); ++z)
                    for (int y = std::max(0, dy); y < std::min(a.h, b.h + dy); ++y)
                        for (int x = std::max(0, dx); x < std::min(a.w, b.w + dx); ++x) {
                            const long double diff = a.At(x, y, z) - b.At(x - dx, y - dy, z - dz);
                            sum += diff * diff;
                            ++n;
                        }
                map.push_back(static_cast<double>(std::sqrt(sum / n)));
            }
    return map;
}

double Energy(const Volume &v)
{
    double e = 0;
    for (double x : v.v)
        e += x * x;
    return e;
}

// The map is stored as float: a relative error of 2^-24 in each value. The
// FFT sums carry an absolute error of a few ulps of the total energy, which
// the square root turns into sqrt(error / n) near a zero deviation. So the
// squares are compared, against both bounds.
void ExpectMapNear(const std::vector<float> &got, const std::vector<double> &want, double energy, const Box &box,
                   size_t offset = 0)
{
    for (size_t i = 0; i < want.size(); ++i) {
        const double g = got[offset + i], w = want[i];
        const double tolerance = 4e-7 * w * w + 1e-12 * energy + 1e-30;
        ASSERT_NEAR(g * g, w * w, tolerance) << "map element " << i << " (box from " << box.x1 << "," << box.y1
                                             << "," << box.z1 << ")";
    }
}

std::vector<std::string> Ints(const Box &b, bool series)
{
    if (!series)
        return {std::to_string(b.x1), std::to_string(b.y1), std::to_string(b.x2), std::to_string(b.y2)};
    return {std::to_string(b.x1), std::to_string(b.y1), std::to_string(b.z1),
            std::to_string(b.x2), std::to_string(b.y2), std::to_string(b.z2)};
}

// Result lines parsed: the integer line and, when present, the sub-pixel one.
struct Result {
    int dx = 0, dy = 0, dz = 0;
    double value = 0;
    bool sub = false;
    double sx = 0, sy = 0, sz = 0, svalue = 0;
    int lines = 0;
};

Result Parse(const std::string &out, bool series)
{
    Result r;
    for (char c : out)
        r.lines += c == '\n';
    const char *p = out.c_str();
    int used = 0;
    if (series)
        EXPECT_EQ(std::sscanf(p, "%d\t%d\t%d\t%le\n%n", &r.dx, &r.dy, &r.dz, &r.value, &used), 4) << out;
    else
        EXPECT_EQ(std::sscanf(p, "%d\t%d\t%le\n%n", &r.dx, &r.dy, &r.value, &used), 3) << out;
    p += used;
    if (*p) {
        r.sub = true;
        if (series)
            EXPECT_EQ(std::sscanf(p, "%lf\t%lf\t%lf\t%le\n", &r.sx, &r.sy, &r.sz, &r.svalue), 4) << out;
        else
            EXPECT_EQ(std::sscanf(p, "%lf\t%lf\t%le\n", &r.sx, &r.sy, &r.svalue), 3) << out;
    }
    return r;
}

// Expected result lines from a reference map: the first strict minimum in
// storage order, and the parabola vertex on each axis when it is inside.
void ExpectResult(const Result &r, const std::vector<double> &ref, const Box &b, bool series, bool withSub = true)
{
    size_t best = 0;
    for (size_t i = 1; i < ref.size(); ++i)
        if (ref[best] > ref[i])
            best = i;
    const int ix = static_cast<int>(best % b.nx()), iy = static_cast<int>(best / b.nx() % b.ny()),
              iz = static_cast<int>(best / (b.nx() * b.ny()));
    EXPECT_EQ(r.dx, b.x1 + ix);
    EXPECT_EQ(r.dy, b.y1 + iy);
    if (series) {
        EXPECT_EQ(r.dz, b.z1 + iz);
    }
    EXPECT_NEAR(r.value, ref[best], 1e-5 * (1 + ref[best]));
    const bool inside = ix > 0 && ix < b.nx() - 1 && iy > 0 && iy < b.ny() - 1 &&
                        (!series || (iz > 0 && iz < b.nz() - 1));
    EXPECT_EQ(r.lines, withSub && inside ? 2 : 1);
    if (!withSub || !inside)
        return;
    const size_t strides[3] = {1, static_cast<size_t>(b.nx()), static_cast<size_t>(b.nx() * b.ny())};
    const double at[3] = {double(r.dx), double(r.dy), double(r.dz)};
    const double got[3] = {r.sx, r.sy, r.sz};
    double drop = 0;
    for (int a = 0; a < (series ? 3 : 2); ++a) {
        const double fm = ref[best - strides[a]], fp = ref[best + strides[a]], f0 = ref[best];
        const double t = 0.5 * (fm - fp) / (fm + fp - 2 * f0);
        EXPECT_NEAR(got[a], at[a] + t, 1e-5) << "axis " << a;
        drop += (fm - fp) * t;
    }
    EXPECT_NEAR(r.svalue, ref[best] - 0.25 * drop, 1e-5 * (1 + ref[best]));
}

std::vector<float> ReadMap(const std::string &path, int w, int h)
{
    auto t = ParseWrittenTiffFile(path);
    EXPECT_TRUE(t.has_value()) << path;
    if (!t)
        return {};
    EXPECT_EQ(t->width, static_cast<uint32_t>(w));
    EXPECT_EQ(t->height, static_cast<uint32_t>(h));
    return t->pixels;
}

// ---------------------------------------------------------------- images

TEST(Velkor, WorkedExampleOfTheEngine)
{
    TempDir dir;
    std::vector<Pixel> a = {1, 2, 3}, b = {1, 2};
    Pixel *ra = a.data(), *rb = b.data();
    StoreImageFile_Float((dir / "a.tif").c_str(), 3, 1, &ra, nullptr);
    StoreImageFile_Float((dir / "b.tif").c_str(), 2, 1, &rb, nullptr);
    RunResult r = RunProgram("velkor", {dir / "a.tif", dir / "b.tif", "-1", "0", "2", "0", dir / "m.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Result res = Parse(r.out, false);
    EXPECT_EQ(res.lines, 1);  // a single y value: no sub-pixel line
    EXPECT_EQ(res.dx, 0);
    EXPECT_EQ(res.dy, 0);
    EXPECT_LT(res.value, 1e-6);
    EXPECT_GE(res.value, 0);
    const std::vector<float> map = ReadMap(dir / "m.tif", 4, 1);
    ASSERT_EQ(map.size(), 4u);
    const double want[4] = {1, 0, 1, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(map[i], want[i], 1e-6) << i;
    EXPECT_GE(map[1], 0.0f);
}

struct ImageCase {
    int w1, h1, w2, h2;
    bool given;
    Box box;  // z ignored
};

// Boxes below, across and above zero on each axis, against brute force.
TEST(Velkor, ImageMapsMatchBruteForce)
{
    const ImageCase cases[] = {
        {3, 2, 4, 5, false, {-3, -4, 0, 2, 1, 0}},  // default range: every overlap
        {9, 7, 6, 8, true, {-4, -6, 0, -1, -2, 0}}, // both axes below 0
        {9, 7, 6, 8, true, {-3, -2, 0, 4, 3, 0}},   // both across 0
        {9, 7, 6, 8, true, {2, 1, 0, 8, 6, 0}},     // both above 0, up to the edges
        {9, 7, 6, 8, true, {-5, 2, 0, -2, 5, 0}},   // x below, y above
        {12, 1, 5, 1, true, {-2, 0, 0, 7, 0, 0}},   // one row
        {1, 6, 1, 4, false, {0, -3, 0, 0, 5, 0}},   // one column
        {7, 6, 7, 6, true, {3, -1, 0, 3, -1, 0}},   // one displacement
        {16, 13, 11, 9, true, {-5, -4, 0, 6, 5, 0}},
    };
    TempDir dir;
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w1 << "x" << c.h1 << " vs " << c.w2 << "x" << c.h2);
        Volume a = Assemble({WriteFloatSlice(dir / "a.tif", c.w1, c.h1, 1)});
        Volume b = Assemble({WriteFloatSlice(dir / "b.tif", c.w2, c.h2, 2)});
        std::vector<std::string> args = {dir / "a.tif", dir / "b.tif"};
        if (c.given)
            for (const std::string &s : Ints(c.box, false))
                args.push_back(s);
        args.push_back(dir / "m.tif");
        RunResult r = RunProgram("velkor", args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // floating-point inputs: no warnings
        const std::vector<double> ref = BruteForce(a, b, c.box);
        ExpectMapNear(ReadMap(dir / "m.tif", c.box.nx(), c.box.ny()), ref, Energy(a) + Energy(b), c.box);
        ExpectResult(Parse(r.out, false), ref, c.box, false);

        // The same run without a map file, and the build without the
        // sub-pixel line: the same integer line, nothing more.
        args.pop_back();
        RunResult plain = RunProgram("velkor", args), nosub = RunProgram("velkor_nosub", args);
        EXPECT_EQ(plain.out, r.out);
        ASSERT_EQ(nosub.status, 0) << nosub.err;
        EXPECT_EQ(nosub.out, r.out.substr(0, r.out.find('\n') + 1));
    }
}

// A minimum inside the range: a shifted copy, so the sub-pixel line appears.
TEST(Velkor, SubPixelLineAtAnInteriorMinimum)
{
    TempDir dir;
    Slice a = WriteFloatSlice(dir / "a.tif", 10, 9, 5);
    // b is a's window from (2, 1) on, with the lower corner nudged so that the
    // neighbourhood is not symmetric.
    std::vector<Pixel> block;
    for (int y = 1; y < 9; ++y)
        for (int x = 2; x < 10; ++x)
            block.push_back(a.values[y * 10 + x] + (x + y) % 3 * 0.125);
    const Slice b = StoreSlice(dir / "b.tif", 8, 8, block);
    const Box box{-1, -2, 0, 5, 4, 0};
    RunResult r = RunProgram("velkor", {dir / "a.tif", dir / "b.tif", "-1", "-2", "5", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result res = Parse(r.out, false);
    EXPECT_EQ(res.dx, 2);
    EXPECT_EQ(res.dy, 1);
    EXPECT_TRUE(res.sub);
    ExpectResult(res, BruteForce(Assemble({a}), Assemble({b}), box), box, false);
    RunResult nosub = RunProgram("velkor_nosub", {dir / "a.tif", dir / "b.tif", "-1", "-2", "5", "4"});
    EXPECT_EQ(nosub.out, r.out.substr(0, r.out.find('\n') + 1));
}

// Integer images: converted by their PV pair, one warning per read, two
// reads per image.
TEST(Velkor, IntegerImagesAreConvertedAndWarnTwice)
{
    TempDir dir;
    Volume a = Assemble({WriteIntSlice(dir / "a.tif", 7, 5, 3)});
    // 8-bit, min/max pair -1 and 1: value = raw * 2/255 - 1.
    std::vector<uint32_t> raw;
    Slice s{5, 6, {}, -1.0};
    for (int i = 0; i < 30; ++i) {
        raw.push_back((i * 53) % 256);
        s.values.push_back(raw.back() * (2.0 / 255.0) - 1.0);
    }
    TiffBuilder().Image(5, 6, 8).Ascii(270, "-1 1").Strip(PackInts(raw, 1, false)).StripTags().Write(dir / "b.tif");
    Volume b = Assemble({s});
    const Box box{-3, -4, 0, 5, 3, 0};
    RunResult r = RunProgram("velkor", {dir / "a.tif", dir / "b.tif", "-3", "-4", "5", "3", dir / "m.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wa = dir / "a.tif" + " : converting PV by TIFF image description tag (warning).\n";
    const std::string wb = dir / "b.tif" + " : converting PV by TIFF image description tag (warning).\n";
    EXPECT_EQ(r.err, wa + wb + wa + wb);
    const std::vector<double> ref = BruteForce(a, b, box);
    ExpectMapNear(ReadMap(dir / "m.tif", box.nx(), box.ny()), ref, Energy(a) + Energy(b), box);
    ExpectResult(Parse(r.out, false), ref, box, false);
}

// A map that cannot be stored (a full disk) fails the run; the result lines
// printed before it stay.
TEST(Velkor, MapOnAFullDeviceIsNotStored)
{
    TempDir dir;
    WriteFloatSlice(dir / "a.tif", 6, 5, 1);
    WriteFloatSlice(dir / "b.tif", 4, 4, 2);
    RunResult plain = RunProgram("velkor", {dir / "a.tif", dir / "b.tif"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    RunResult r = RunProgram("velkor", {dir / "a.tif", dir / "b.tif", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/full : file not stored.\n");
    EXPECT_EQ(r.out, plain.out);
}

TEST(Velkor, RangeCheck)
{
    TempDir dir;
    WriteFloatSlice(dir / "a.tif", 3, 2, 1);
    WriteFloatSlice(dir / "b.tif", 4, 5, 2);
    struct {
        std::vector<std::string> range;
        bool accepted;
    } cases[] = {
        {{"-3", "-4", "2", "1"}, true},   {{"-4", "0", "2", "0"}, false}, {{"-3", "0", "3", "0"}, false},
        {{"1", "0", "0", "0"}, false},    {{"0", "-5", "0", "0"}, false}, {{"0", "0", "0", "2"}, false},
        {{"0", "1", "0", "0"}, false},    {{"x", "y", "0", "0"}, true},  // text reads as 0
        {{"-99999999999", "0", "0", "0"}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {dir / "a.tif", dir / "b.tif"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        RunResult r = RunProgram("velkor", args);
        SCOPED_TRACE(c.range[0] + " " + c.range[1] + " " + c.range[2] + " " + c.range[3]);
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(FailedWith(r, "bad range of displacement.\n"));
        }
    }
}

TEST(Velkor, UsageOnOtherArgumentCounts)
{
    const std::string usage = "usage : velkor TIFF1 TIFF2 {Dx1 Dy1 Dx2 Dy2} {RMSD.tif}\n"
                              "        velkor dir1/ NF1 dir2/ NF2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2} {RMSD/}\n";
    for (size_t count : {0, 1, 8, 9, 12}) {
        // Names of files that do not exist: nothing may be read.
        std::vector<std::string> args(count, "/nonexistent/x.tif");
        for (const char *program : {"velkor", "velkor_nosub"}) {
            RunResult r = RunProgram(program, args);
            EXPECT_EQ(r.status, 1) << count;
            EXPECT_EQ(r.err, usage) << count;
            EXPECT_EQ(r.out, "");
        }
    }
}

// Zero images make every map value exactly 0: the first entry is kept.
// A NaN pixel makes every value NaN: the first entry is kept as well.
TEST(Velkor, MinimumKeepsTheFirstOfEqualsAndOfNaN)
{
    TempDir dir;
    std::vector<Pixel> zeros(12, 0.0), nan = zeros;
    nan[5] = std::nan("");
    std::vector<Pixel *> rz = {zeros.data(), zeros.data() + 4, zeros.data() + 8};
    std::vector<Pixel *> rn = {nan.data(), nan.data() + 4, nan.data() + 8};
    StoreImageFile_Float((dir / "z.tif").c_str(), 4, 3, rz.data(), nullptr);
    StoreImageFile_Float((dir / "n.tif").c_str(), 4, 3, rn.data(), nullptr);
    RunResult r = RunProgram("velkor", {dir / "z.tif", dir / "z.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-3\t-2\t0.000000e+00\n");
    r = RunProgram("velkor", {dir / "z.tif", dir / "n.tif", "-2", "-1", "2", "1", dir / "m.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result res = Parse(r.out, false);
    EXPECT_EQ(res.lines, 1);
    EXPECT_EQ(res.dx, -2);
    EXPECT_EQ(res.dy, -1);
    EXPECT_TRUE(std::isnan(res.value)) << r.out;
    for (float v : ReadMap(dir / "m.tif", 5, 3))
        EXPECT_TRUE(std::isnan(v));
}

// TIFFs of huge sizes whose pixels are never read: the size query reads
// none, so the map or the engine's blocks are what fail.
TEST(Velkor, TooLargeBoxesGiveTheAllocationMessage)
{
    TempDir dir;
    WriteHugeListable(dir / "huge.tif", 1u << 30, 1u << 30, 8);
    WriteHugeListable(dir / "wide.tif", 1u << 30, 1u << 14, 8);
    // Sizes that fit size_t but no memory: let the sanitizer's allocator
    // return null as malloc does.
    const char *old = std::getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
    const std::vector<std::vector<std::string>> cases = {
        {dir / "huge.tif", dir / "huge.tif"},                       // map bytes overflow
        {dir / "wide.tif", dir / "wide.tif", "0", "0", "0", "0"},   // read block too large
        {dir / "wide.tif", dir / "wide.tif", "0", "0", "0", "0", dir / "m.tif"},
    };
    for (const auto &args : cases) {
        RunResult r = RunProgram("velkor", args);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(WithoutSanitizerNotes(r.err), "memory allocation error.\n");
        EXPECT_EQ(r.out, "");
    }
    if (old)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_FALSE(FileExists(dir / "m.tif"));
}

// ---------------------------------------------------------------- series

struct SeriesCase {
    std::vector<std::pair<int, int>> slices1, slices2;  // width, height per slice
    bool given;
    Box box;
    bool integer2 = false;  // second series of integer slices
};

// Slice k of a series written here: s00.tif, s01.tif, ... (name order is
// slice order).
std::string SlicePath(const std::string &dir, size_t k)
{
    char name[32];
    std::snprintf(name, sizeof name, "/s%02zu.tif", k);
    return dir + name;
}

std::vector<Slice> WriteSeries(const std::string &dir, const std::vector<std::pair<int, int>> &sizes, unsigned seed,
                               bool integer)
{
    std::vector<Slice> slices;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string path = SlicePath(dir, k);
        slices.push_back(integer ? WriteIntSlice(path, sizes[k].first, sizes[k].second, seed + k)
                                 : WriteFloatSlice(path, sizes[k].first, sizes[k].second, seed + k));
    }
    return slices;
}

// Path of a subdirectory named by a letter and a number.
std::string Sub(const TempDir &dir, char letter, int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "%c%d", letter, index);
    return dir / name;
}

TEST(Velkor, SeriesMapsMatchBruteForce)
{
    using S = std::vector<std::pair<int, int>>;
    const SeriesCase cases[] = {
        {S(4, {5, 4}), S(3, {4, 3}), false, {-3, -2, -2, 4, 3, 3}},          // default: every overlap
        {S(6, {6, 5}), S(5, {5, 6}), true, {-3, -4, -4, -1, -2, -1}},        // all below 0
        {S(6, {6, 5}), S(5, {5, 6}), true, {-2, -1, -2, 2, 1, 3}},           // all across 0
        {S(6, {6, 5}), S(5, {5, 6}), true, {1, 2, 1, 5, 4, 5}},              // all above 0
        {S(6, {6, 5}), S(5, {5, 6}), true, {-2, 1, -1, 3, 3, 0}},            // mixed
        // Slices smaller than the series maxima, integer slices padded with
        // their offset.
        {{{5, 4}, {3, 4}, {5, 2}, {4, 3}}, {{4, 4}, {2, 3}, {4, 1}}, true, {-2, -2, -2, 3, 2, 3}, true},
        {{{1, 1}, {1, 1}, {1, 1}}, {{1, 1}, {1, 1}}, false, {0, 0, -1, 0, 0, 2}},  // 1 x 1 slices
    };
    TempDir dir;
    int index = 0;
    for (const SeriesCase &c : cases) {
        SCOPED_TRACE(index);
        const std::string d1 = Sub(dir, 'a', index), d2 = Sub(dir, 'b', index), out = Sub(dir, 'm', index);
        ++index;
        ASSERT_EQ(RunTool("mkdir", {d1, d2, out}).status, 0);
        const std::vector<Slice> s1 = WriteSeries(d1, c.slices1, 1, false);
        const std::vector<Slice> s2 = WriteSeries(d2, c.slices2, 7, c.integer2);
        Volume a = Assemble(s1), b = Assemble(s2);
        std::vector<std::string> args = {d1, "-", d2, "-"};
        if (c.given)
            for (const std::string &s : Ints(c.box, true))
                args.push_back(s);
        args.push_back(out);
        RunResult r = RunProgram("velkor", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> ref = BruteForce(a, b, c.box);
        const Result res = Parse(r.out, true);
        ExpectResult(res, ref, c.box, true);
        const double energy = Energy(a) + Energy(b);
        for (int k = 0; k < c.box.nz(); ++k) {
            char name[64];
            std::snprintf(name, sizeof name, c.box.nz() > 10 ? "/%02d.tif" : "/%d.tif", k);
            std::vector<double> plane(ref.begin() + k * c.box.nx() * c.box.ny(),
                                      ref.begin() + (k + 1) * c.box.nx() * c.box.ny());
            ExpectMapNear(ReadMap(out + name, c.box.nx(), c.box.ny()), plane, energy, c.box);
        }
        // The integer case's z box reaches every slice of image 2: each warns
        // once per pass, in slice order.
        std::string warnings;
        if (c.integer2)
            for (int pass = 0; pass < 2; ++pass)
                for (size_t k = 0; k < c.slices2.size(); ++k)
                    warnings += SlicePath(d2, k) + " : converting PV by TIFF image description tag (warning).\n";
        EXPECT_EQ(r.err, warnings);
        RunResult nosub = RunProgram("velkor_nosub", args);
        EXPECT_EQ(nosub.out, r.out.substr(0, r.out.find('\n') + 1));
    }
}

// Slice names of the map: digits of nz - 1, at least one.
TEST(Velkor, SeriesMapSliceNames)
{
    TempDir dir;
    ASSERT_EQ(RunTool("mkdir", {dir / "a", dir / "b"}).status, 0);
    WriteSeries(dir / "a", std::vector<std::pair<int, int>>(6, {2, 2}), 1, false);
    WriteSeries(dir / "b", std::vector<std::pair<int, int>>(6, {2, 2}), 2, false);
    struct {
        std::string z1, z2;
        std::vector<std::string> names, absent;
    } cases[] = {
        {"-5", "5", {"00.tif", "05.tif", "10.tif"}, {"0.tif", "11.tif"}},
        {"-5", "4", {"0.tif", "9.tif"}, {"00.tif", "10.tif"}},
        {"0", "0", {"0.tif"}, {"1.tif", "00.tif"}},
    };
    int index = 0;
    for (const auto &c : cases) {
        const std::string out = Sub(dir, 'm', index++);
        ASSERT_EQ(RunTool("mkdir", {out}).status, 0);
        RunResult r = RunProgram("velkor", {dir / "a", "-", dir / "b", "-", "-1", "-1", c.z1, "1", "1", c.z2, out});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &n : c.names)
            EXPECT_TRUE(FileExists(out + "/" + n)) << n;
        for (const std::string &n : c.absent)
            EXPECT_FALSE(FileExists(out + "/" + n)) << n;
    }
}

// A minimum on the first or the last z of the range, with x and y inside:
// one of its z neighbours is not in the map, so no sub-pixel line.
TEST(Velkor, NoSubPixelLineForAMinimumOnAZBorder)
{
    TempDir dir;
    ASSERT_EQ(RunTool("mkdir", {dir / "a", dir / "b"}).status, 0);
    // Random values: the fixture pattern of WriteFloatSlice repeats itself
    // from slice to slice at other displacements.
    std::mt19937 random(17);
    std::vector<Slice> a, b;
    for (int k = 0; k < 5; ++k) {
        std::vector<Pixel> block;
        for (int i = 0; i < 9 * 8; ++i)
            block.push_back(static_cast<int>(random() % 97) / 8.0);
        a.push_back(StoreSlice(SlicePath(dir / "a", k), 9, 8, block));
    }
    // b is a moved by (2, 1, 1): its slice k is a's slice k + 1 from (2, 1) on.
    for (int k = 0; k < 4; ++k) {
        std::vector<Pixel> block;
        for (int y = 1; y < 7; ++y)
            for (int x = 2; x < 8; ++x)
                block.push_back(a[k + 1].values[y * 9 + x]);
        b.push_back(StoreSlice(SlicePath(dir / "b", k), 6, 6, block));
    }
    const Volume va = Assemble(a), vb = Assemble(b);
    const struct {
        const char *label;
        Box box;
    } cases[] = {
        {"minimum on Dz1", {0, -1, 1, 4, 3, 3}},
        {"minimum on Dz2", {0, -1, -1, 4, 3, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {dir / "a", "-", dir / "b", "-"};
        for (const std::string &bound : Ints(c.box, true))
            args.push_back(bound);
        RunResult r = RunProgram("velkor", args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Result res = Parse(r.out, true);
        EXPECT_EQ(res.dx, 2);
        EXPECT_EQ(res.dy, 1);
        EXPECT_EQ(res.dz, 1);
        EXPECT_EQ(res.lines, 1) << r.out;
        ExpectResult(res, BruteForce(va, vb, c.box), c.box, true);
    }
}

} // namespace
