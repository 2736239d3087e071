#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"
#include "shape_reference.h"
#include "tiff_builder.h"

namespace {

const char kUsage[] = "usage : harvix TIFF {Ux Uy}\n        harvix directory nameFile {Ux Uy Uz}\n";
const long double kDegrees = 180 / 3.141592653589793238462643383279502884L;

std::vector<double> OnePixel(int w, int h, int x, int y, double t)
{
    std::vector<double> v(static_cast<size_t>(w) * h, 0.0);
    v[static_cast<size_t>(y) * w + x] = t;
    return v;
}

// Weight 1 on the listed pixels of a w x h image.
std::vector<double> Pixels(int w, int h, const std::vector<std::pair<int, int>> &at)
{
    std::vector<double> v(static_cast<size_t>(w) * h, 0.0);
    for (auto [x, y] : at)
        v[static_cast<size_t>(y) * w + x] = 1;
    return v;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Eigenvalues (descending) and unit eigenvectors (columns) of a symmetric
// matrix, by cyclic Jacobi rotations.
template <int n> void Eigen(const long double (&in)[3][3], long double value[n], long double vector[n][n])
{
    long double a[n][n];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[i][j] = in[i][j], vector[i][j] = i == j;
    for (int sweep = 0; sweep < 60; ++sweep)
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                if (std::fabs(a[p][q]) < 1e-30L)
                    continue;
                const long double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const long double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const long double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const long double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq, a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < n; ++k) {
                    const long double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk, a[q][k] = s * pk + c * qk;
                }
                for (int k = 0; k < n; ++k) {
                    const long double kp = vector[k][p], kq = vector[k][q];
                    vector[k][p] = c * kp - s * kq, vector[k][q] = s * kp + c * kq;
                }
            }
    for (int i = 0; i < n; ++i)
        value[i] = a[i][i];
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (value[j] > value[i]) {
                std::swap(value[i], value[j]);
                for (int k = 0; k < n; ++k)
                    std::swap(vector[k][i], vector[k][j]);
            }
}

// Angles of axes, which have no sign, differ modulo 180 degrees.
long double AxisAngleGap(long double a, long double b)
{
    long double d = std::fmod(std::fabs(a - b), 180.0L);
    return d > 90 ? 180 - d : d;
}

// ---- Images ----

TEST(Harvix, UsageOnAnyOtherArgumentCount)
{
    ExpectUsageOn("harvix", {0, 4, 6, 7}, kUsage);
}

struct OvalCase {
    const char *label;
    int w, h;
    std::vector<double> values;
    std::vector<std::string> units;  // none, or Ux Uy
    const char *out;
};

void PrintTo(const OvalCase &c, std::ostream *os) { *os << c.label; }

const std::vector<OvalCase> kOvalCases = {
    {"OnePixel", 5, 4, OnePixel(5, 4, 3, 2, 7), {}, "5\t4\n7.000000\n3.5\t2.5\n135\n0.57735\t0.57735\n"},
    {"OnePixelWithUnits", 5, 4, OnePixel(5, 4, 3, 2, 7), {"2", "1"}, "5\t4\n7.000000\n3.5\t2.5\n90\n0.57735\t1.1547\n"},
    // Units read as atof: no number is 0, so the oval has no width along x.
    {"UnitThatIsNoNumber", 5, 4, OnePixel(5, 4, 3, 2, 7), {"mm", "1"}, "5\t4\n7.000000\n3.5\t2.5\n0\n0\t0.57735\n"},
    {"Block3x3", 3, 3, std::vector<double>(9, 1.0), {}, "3\t3\n9.000000\n1.5\t1.5\n135\n1.73205\t1.73205\n"},
    {"AllZero", 4, 3, std::vector<double>(12, 0.0), {}, "4\t3\n0.000000\n"},
    {"CancellingWeights", 2, 1, {1.5, -1.5}, {}, "2\t1\n0.000000\n"},
};

class HarvixOval : public testing::TestWithParam<OvalCase> {};

TEST_P(HarvixOval, PrintsTheWorkedValues)
{
    const OvalCase &c = GetParam();
    TempDir dir;
    WriteFloatValues(dir / "in.tif", c.w, c.h, c.values);
    std::vector<std::string> args = {dir / "in.tif"};
    args.insert(args.end(), c.units.begin(), c.units.end());
    RunResult r = RunProgram("harvix", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, HarvixOval, testing::ValuesIn(kOvalCases), CaseLabel());

struct FitCase {
    const char *label;
    int w, h;
    std::vector<double> values;  // empty: random weights
    double ux, uy;
    const char *angle;           // the angle as printed, or null
};

void PrintTo(const FitCase &c, std::ostream *os) { *os << c.label; }

// The printed numbers against the centre, the axis angle and the semi-axes
// of the eigen-decomposed moments taken directly.
void ExpectOval(const std::string &label, const std::string &out, const WeightedSlice &image, double ux, double uy)
{
    const double units[3] = {ux, uy, 1};
    const ReferenceShape ref = ShapeOf({image}, units);
    long double value[2], vector[2][2];
    Eigen<2>(ref.cov, value, vector);
    // From the image's top (decreasing row) towards increasing column.
    const long double angle = std::atan2(vector[0][0], -vector[1][0]) * kDegrees;
    const std::vector<double> n = PrintedNumbers(out);
    ASSERT_EQ(n.size(), 8u) << label << ": " << out;
    EXPECT_TRUE(PrintedAs(n[3], ref.centre[0])) << label << ": cx " << n[3];
    EXPECT_TRUE(PrintedAs(n[4], ref.centre[1])) << label << ": cy " << n[4];
    EXPECT_LT(AxisAngleGap(n[5], angle), 1e-3L) << label << ": angle " << n[5] << " vs " << angle;
    EXPECT_TRUE(n[5] >= 0 && n[5] < 180) << label << ": angle " << n[5];
    EXPECT_TRUE(PrintedAs(n[6], 2 * std::sqrt(value[1]))) << label << ": minor " << n[6];
    EXPECT_TRUE(PrintedAs(n[7], 2 * std::sqrt(value[0]))) << label << ": major " << n[7];
}

const std::vector<FitCase> kFitCases = {
    {"HorizontalLine", 5, 3, Pixels(5, 3, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}), 1, 1, "90"},
    {"VerticalLine", 3, 5, Pixels(3, 5, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}), 1, 1, "0"},
    {"FallingToTheRight", 4, 4, Pixels(4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}), 1, 1, "135"},
    {"RisingToTheRight", 4, 4, Pixels(4, 4, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}), 1, 1, "45"},
    // A square pixel grid stretched along x turns the diagonal towards 90.
    {"RisingStretched", 4, 4, Pixels(4, 4, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}), 3, 0.5, nullptr},
    {"Random", 9, 7, {}, 1, 1, nullptr},
    {"RandomWithUnits", 6, 11, {}, 0.25, 1.75, nullptr},
};

class HarvixFit : public testing::TestWithParam<FitCase> {};

TEST_P(HarvixFit, MatchesDirectMoments)
{
    const FitCase &c = GetParam();
    TempDir dir;
    std::vector<double> values = c.values;
    if (values.empty()) {
        std::mt19937 random(c.w * 100 + c.h);
        std::uniform_real_distribution<double> weight(0, 4);
        for (int i = 0; i < c.w * c.h; ++i)
            values.push_back(weight(random) * (1 + (i % c.w) * (i / c.w) % 5));
    }
    const WeightedSlice image{WriteFloatValues(dir / "in.tif", c.w, c.h, values)};
    RunResult r = RunProgram("harvix", {dir / "in.tif", std::to_string(c.ux), std::to_string(c.uy)});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOval(c.label, r.out, image, c.ux, c.uy);
    if (c.angle) {
        EXPECT_EQ(Lines(r.out)[3], c.angle) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HarvixFit, testing::ValuesIn(kFitCases), CaseLabel());

TEST(Harvix, IntegerImageFitsItsConvertedWeights)
{
    TempDir dir;
    const WeightedSlice image{WriteIntImage(dir / "in.tif", 7, 5, 16, "0\t1", 0, 1.0 / 65535, 3)};
    RunResult r = RunProgram("harvix", {dir / "in.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, dir / "in.tif" + " : converting PV by TIFF image description tag (warning).\n");
    ExpectOval("integer", r.out, image, 1, 1);
}

// Negating every weight keeps the centre, swaps the printed semi-axes and
// turns the angle by 90 degrees.
TEST(Harvix, NegatedWeights)
{
    TempDir dir;
    std::vector<double> values, negated;
    for (int i = 0; i < 8 * 6; ++i) {
        values.push_back(1 + (i % 8) * 0.5 + (i / 8) * (i % 3) * 0.25);
        negated.push_back(-values.back());
    }
    WriteFloatValues(dir / "a.tif", 8, 6, values);
    WriteFloatValues(dir / "b.tif", 8, 6, negated);
    RunResult a = RunProgram("harvix", {dir / "a.tif"});
    RunResult b = RunProgram("harvix", {dir / "b.tif"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<double> na = PrintedNumbers(a.out), nb = PrintedNumbers(b.out);
    ASSERT_EQ(na.size(), 8u);
    ASSERT_EQ(nb.size(), 8u);
    EXPECT_EQ(nb[2], -na[2]);
    EXPECT_TRUE(PrintedAs(nb[3], na[3]) && PrintedAs(nb[4], na[4])) << a.out << b.out;
    EXPECT_LT(AxisAngleGap(nb[5], na[5] + 90), 1e-3L) << a.out << b.out;
    EXPECT_TRUE(PrintedAs(nb[6], na[7]) && PrintedAs(nb[7], na[6])) << a.out << b.out;
    EXPECT_GT(nb[6], nb[7]);
}

// Weights of both signs: a variance below zero has no semi-axis.
TEST(Harvix, IndefiniteFormGivesNotANumber)
{
    TempDir dir;
    WriteFloatValues(dir / "in.tif", 3, 1, {-1, 3, -1});
    RunResult r = RunProgram("harvix", {dir / "in.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> n = PrintedNumbers(r.out);
    ASSERT_EQ(n.size(), 8u) << r.out;
    EXPECT_EQ(n[2], 1);
    EXPECT_TRUE(std::isnan(n[6])) << r.out;
    EXPECT_TRUE(PrintedAs(n[7], 2 * std::sqrt(1 / 12.0L))) << r.out;
}

TEST(Harvix, UnreadableImage)
{
    TempDir dir;
    WriteText(dir / "bad.tif", "no tiff");
    RunResult r = RunProgram("harvix", {dir / "bad.tif", "1", "1"});
    EXPECT_TRUE(FailedWith(r, dir / "bad.tif" + " : bad magic number.\n"));
}

// ---- Series ----

// A w x h x d series of zero weights but at the listed voxels.
std::vector<SliceValues> Voxels(int w, int h, int d, const std::vector<std::array<int, 3>> &at, double t)
{
    std::vector<SliceValues> slices(d, {w, h, std::vector<double>(static_cast<size_t>(w) * h, 0.0)});
    for (auto [x, y, z] : at)
        slices[z].values[static_cast<size_t>(y) * w + x] = t;
    return slices;
}

TEST(HarvixSeries, UsageOnAnyOtherArgumentCount)
{
    for (int n : {4, 6}) {
        RunResult r = RunProgram("harvix", std::vector<std::string>(n, "d"));
        EXPECT_EQ(r.status, 1) << n;
        EXPECT_EQ(r.err, kUsage) << n;
    }
}

TEST(HarvixSeries, OneVoxelIsASphere)
{
    TempDir dir;
    WriteShapeSeries(dir / "s", Voxels(4, 3, 5, {{1, 2, 3}}, 3));
    RunResult r = RunProgram("harvix", {dir / "s", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "4\t3\t5");
    EXPECT_EQ(lines[1], "3.000000");
    EXPECT_EQ(lines[2], "1.5\t2.5\t3.5");
    EXPECT_EQ(lines[4], "0.645497\t0.645497\t0.645497");
}

TEST(HarvixSeries, ZeroWeightStopsAfterTheWeightLine)
{
    TempDir dir;
    WriteShapeSeries(dir / "s", Voxels(2, 2, 2, {}, 0));
    RunResult r = RunProgram("harvix", {dir / "s", "-", "1", "2", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\t2\t2\n0.000000\n");
}

TEST(HarvixSeries, LineAlongOneTwoThree)
{
    TempDir dir;
    WriteShapeSeries(dir / "s", Voxels(5, 9, 13, {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {3, 6, 9}, {4, 8, 12}}, 1));
    RunResult r = RunProgram("harvix", {dir / "s", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> n = PrintedNumbers(r.out);
    ASSERT_EQ(n.size(), 13u) << r.out;
    EXPECT_EQ(n[4], 2.5);
    EXPECT_EQ(n[5], 4.5);
    EXPECT_EQ(n[6], 6.5);
    EXPECT_TRUE(PrintedAs(n[7], std::atan2(2.0L, 1.0L) * kDegrees)) << r.out;
    EXPECT_TRUE(PrintedAs(n[8], std::atan2(3.0L, std::sqrt(5.0L)) * kDegrees)) << r.out;
    EXPECT_EQ(Lines(r.out)[4].substr(0, 18), "0.645497\t0.645497\t") << r.out;
    // Five points 1, 2 steps of sqrt(14) either side: variance 28 + 1/12.
    EXPECT_TRUE(PrintedAs(n[12], std::sqrt(5 * (28 + 1 / 12.0L)))) << r.out;
}

// Every quotient of an exactly round form is exactly 1, so each test keeps
// its triangle: the last one of the first search is the middle-most of the
// fourth top triangle, and each refinement step ends on the third corner.
TEST(HarvixSeries, TiesKeepTheLaterTriangle)
{
    using V = std::array<int64_t, 3>;
    auto add = [](V a, V b) { return V{a[0] + b[0], a[1] + b[1], a[2] + b[2]}; };
    std::array<V, 3> t = {V{0, 0, 1}, V{0, 1, 0}, V{-1, 0, 0}};
    for (int level = 0; level < 7; ++level)
        t = {add(t[0], t[1]), add(t[1], t[2]), add(t[0], t[2])};
    for (int step = 0; step < 17; ++step)
        t = {add(t[2], t[2]), add(t[0], t[2]), add(t[1], t[2])};
    const V d = add(add(t[0], t[1]), t[2]);
    const long double azimuth = std::atan2(static_cast<long double>(d[1]), d[0]) * kDegrees;
    const long double elevation = std::atan2(static_cast<long double>(d[2]), std::hypot(d[0], d[1])) * kDegrees;

    TempDir dir;
    // Weight 12 at the origin: the diagonal of the form is 12 / 12 = 1.
    WriteShapeSeries(dir / "s", {{1, 1, {12}}});
    RunResult r = RunProgram("harvix", {dir / "s", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> n = PrintedNumbers(r.out);
    ASSERT_EQ(n.size(), 13u) << r.out;
    EXPECT_TRUE(PrintedAs(n[7], azimuth)) << r.out << "expected " << azimuth;
    EXPECT_TRUE(PrintedAs(n[8], elevation)) << r.out << "expected " << elevation;
    EXPECT_EQ(Lines(r.out)[4], "0.645497\t0.645497\t0.645497");
}

// An infinite weight makes every quotient NaN: none is kept, and the
// direction stays the zero vector, whose angles atan2 gives as 0.
TEST(HarvixSeries, NotANumberIsNeverKept)
{
    TempDir dir;
    WriteShapeSeries(dir / "s", {{2, 1, {1, std::numeric_limits<double>::infinity()}}});
    RunResult r = RunProgram("harvix", {dir / "s", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[1], "inf");
    EXPECT_EQ(lines[3].substr(0, 4), "0\t0\t") << r.out;
}

struct EllipsoidCase {
    unsigned seed;
    double units[3];
};

// Random ellipsoids, each uniform inside and its slices of their own sizes:
// the major axis that the search finds lies within its resolution of the
// largest eigenvector of the form, and the semi-axes follow the eigenvalues.
TEST(HarvixSeries, SearchFindsTheLargestEigenvector)
{
    const EllipsoidCase cases[] = {
        {1, {1, 1, 1}}, {2, {1, 1, 1}}, {3, {1, 1.25, 0.8}}, {4, {0.5, 1, 2}}, {5, {1, 1, 1}}, {6, {2, 1.5, 1}},
    };
    for (const EllipsoidCase &c : cases) {
        std::mt19937 random(c.seed);
        std::uniform_real_distribution<double> uniform(0, 1);
        const int side = 26;
        // Rotation from a random unit quaternion; semi-axes kept apart.
        double q[4], norm = 0;
        for (double &v : q)
            v = uniform(random) - 0.5, norm += v * v;
        for (double &v : q)
            v /= std::sqrt(norm);
        const double w = q[0], x = q[1], y = q[2], z = q[3];
        const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                                {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                                {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
        const double axes[3] = {9 + 2 * uniform(random), 5.5 + uniform(random), 2.5 + uniform(random)};
        const double centre[3] = {side / 2.0 + uniform(random), side / 2.0 + uniform(random),
                                  side / 2.0 + uniform(random)};
        std::vector<SliceValues> weights;
        for (int k = 0; k < side; ++k) {
            // Slices beyond the ellipsoid's reach may be smaller.
            const int sw = k % 4 == 0 ? side : side - 1, sh = k % 3 == 0 ? side - 2 : side;
            SliceValues s{sw, sh, {}};
            for (int j = 0; j < sh; ++j)
                for (int i = 0; i < sw; ++i) {
                    const double p[3] = {(i + 0.5 - centre[0]) * c.units[0], (j + 0.5 - centre[1]) * c.units[1],
                                         (k + 0.5 - centre[2]) * c.units[2]};
                    double r2 = 0;
                    for (int a = 0; a < 3; ++a) {
                        const double along = R[0][a] * p[0] + R[1][a] * p[1] + R[2][a] * p[2];
                        r2 += along * along / (axes[a] * axes[a]);
                    }
                    s.values.push_back(r2 <= 1 ? 1 + 0.5 * uniform(random) : 0);
                }
            weights.push_back(s);
        }
        TempDir dir;
        const std::vector<WeightedSlice> slices = WriteShapeSeries(dir / "s", weights);
        RunResult r = RunProgram("harvix", {dir / "s", "-", std::to_string(c.units[0]), std::to_string(c.units[1]),
                                            std::to_string(c.units[2])});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> n = PrintedNumbers(r.out);
        ASSERT_EQ(n.size(), 13u) << r.out;

        const ReferenceShape ref = ShapeOf(slices, c.units);
        long double value[3], vector[3][3];
        Eigen<3>(ref.cov, value, vector);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(PrintedAs(n[4 + i], ref.centre[i])) << "seed " << c.seed << " centre " << i << ": " << n[4 + i];
        EXPECT_TRUE(n[8] > 0 && n[8] < 90) << "seed " << c.seed << ": elevation " << n[8];
        const long double az = n[7] / kDegrees, el = n[8] / kDegrees;
        const long double d[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
        const long double dot = std::fabs(d[0] * vector[0][0] + d[1] * vector[1][0] + d[2] * vector[2][0]);
        // The rotation is the middle axis' angle in the plane across d, from
        // (ct cp, ct sp, -st) towards (-sp, cp, 0).
        const long double e1[3] = {-std::sin(az), std::cos(az), 0};
        const long double e2[3] = {std::sin(el) * std::cos(az), std::sin(el) * std::sin(az), -std::cos(el)};
        long double m1 = 0, m2 = 0;
        for (int i = 0; i < 3; ++i)
            m1 += vector[i][1] * e1[i], m2 += vector[i][1] * e2[i];
        EXPECT_LT(AxisAngleGap(n[9], std::atan2(m1, m2) * kDegrees), 0.05L) << "seed " << c.seed << ": " << r.out;
        EXPECT_TRUE(n[9] >= 0 && n[9] < 180) << "seed " << c.seed << ": rotation " << n[9];
        // The refinement narrows the search to about 5e-6 degrees, well below
        // what the printed angles (6 digits, about 0.001 degree) carry.
        EXPECT_LT(std::acos(std::fmin(dot, 1.0L)) * kDegrees, 0.02L) << "seed " << c.seed << ": " << r.out;
        // A direction that close gives the eigenvalues to the printed digits;
        // no quotient exceeds the largest.
        EXPECT_NEAR(n[12], std::sqrt(5 * value[0]), 2e-5 * n[12]) << "seed " << c.seed << ": " << r.out;
        EXPECT_LE(n[12], std::sqrt(5 * value[0]) * (1 + 6e-6)) << "seed " << c.seed;
        EXPECT_NEAR(n[11], std::sqrt(5 * value[1]), 2e-5 * n[11]) << "seed " << c.seed << ": " << r.out;
        EXPECT_NEAR(n[10], std::sqrt(5 * value[2]), 2e-5 * n[10]) << "seed " << c.seed << ": " << r.out;
    }
}

// ---- The series fit, the slow way ----
//
// The fit written a second time, apart from the program: the moment sums,
// the form, the search over the subdivided octahedron with explicit vertex
// triples (every leaf triangle listed in visiting order, then refined), the
// axes and the printed text. Where the search ends shows only in the last
// printed digits, so these are compared as text.

using Vertex = std::array<int64_t, 3>;
using Triangle = std::array<Vertex, 3>;

Vertex Plus(const Vertex &a, const Vertex &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// The four children of a triangle in visiting order: the corner triangles,
// each with its corner (doubled) first, then the middle one.
std::array<Triangle, 4> Children(const Triangle &t)
{
    const Vertex &a = t[0], &b = t[1], &c = t[2];
    return {{{Plus(a, a), Plus(a, b), Plus(a, c)},
             {Plus(b, b), Plus(b, c), Plus(a, b)},
             {Plus(c, c), Plus(a, c), Plus(b, c)},
             {Plus(a, b), Plus(b, c), Plus(a, c)}}};
}

// The quadratic form: S times the unit-scaled second moments, cross terms
// doubled.
struct Form {
    double XX, YY, ZZ, XY, YZ, ZX;
    double Quotient(const Vertex &d) const
    {
        const double X = static_cast<double>(d[0]), Y = static_cast<double>(d[1]), Z = static_cast<double>(d[2]);
        return (XX * (X * X) + YY * (Y * Y) + ZZ * (Z * Z) + XY * X * Y + YZ * Y * Z + ZX * Z * X) /
               (X * X + Y * Y + Z * Z);
    }
};

struct Best {
    double q;
    Vertex d;
    Triangle t;
};

// Keeps t when its direction's quotient is at least the best one.
bool Consider(const Form &f, const Triangle &t, Best &best)
{
    const Vertex d = Plus(Plus(t[0], t[1]), t[2]);
    const double q = f.Quotient(d);
    if (!(q >= best.q))
        return false;
    best = {q, d, t};
    return true;
}

// The direction of the largest quotient: the leaves of 7 subdivisions of
// the four upper faces, each face's children taking its place in the list
// (which lists the leaves in depth-first order), then 17 refinement steps.
Best SearchTheOctahedron(const Form &f)
{
    std::vector<Triangle> faces = {{Vertex{0, 0, 1}, Vertex{-1, 0, 0}, Vertex{0, -1, 0}},
                                   {Vertex{0, 0, 1}, Vertex{0, -1, 0}, Vertex{1, 0, 0}},
                                   {Vertex{0, 0, 1}, Vertex{1, 0, 0}, Vertex{0, 1, 0}},
                                   {Vertex{0, 0, 1}, Vertex{0, 1, 0}, Vertex{-1, 0, 0}}};
    for (int level = 0; level < 7; ++level) {
        std::vector<Triangle> finer;
        for (const Triangle &t : faces)
            for (const Triangle &child : Children(t))
                finer.push_back(child);
        faces = finer;
    }
    Best best{0.0 - (std::fabs(f.XX) + std::fabs(f.YY) + std::fabs(f.ZZ) + std::fabs(f.XY) + std::fabs(f.YZ) +
                     std::fabs(f.ZX)),
              {}, {}};
    for (const Triangle &t : faces)
        Consider(f, t, best);
    for (int step = 0; step < 17; ++step) {
        best.d = Plus(best.d, best.d);
        const std::array<Triangle, 4> children = Children(best.t);
        bool kept = false;
        for (int i = 0; i < 3; ++i)
            kept = Consider(f, children[i], best) || kept;
        if (!kept)
            best.t = children[3];
    }
    return best;
}

// Every line the program prints for a weighty series of float slices
// (their values exact in the sums: then no order of summing rounds).
std::string SlowOvoidFit(const std::vector<WeightedSlice> &slices, const double units[3])
{
    int w = 0, h = 0;
    double S = 0, Sx = 0, Sy = 0, Sz = 0, Sxx = 0, Syy = 0, Szz = 0, Sxy = 0, Syz = 0, Szx = 0;
    for (size_t k = 0; k < slices.size(); ++k) {
        const TestImage &image = slices[k].image;
        w = std::max(w, image.w), h = std::max(h, image.h);
        for (int y = 0; y < image.h; ++y)
            for (int x = 0; x < image.w; ++x) {
                const double t = slices[k].Weight(x, y), X = x, Y = y, Z = static_cast<double>(k);
                S += t, Sx += X * t, Sy += Y * t, Sz += Z * t;
                Sxx += X * X * t, Syy += Y * Y * t, Szz += Z * Z * t;
                Sxy += X * Y * t, Syz += Y * Z * t, Szx += Z * X * t;
            }
    }
    const double Ux = units[0], Uy = units[1], Uz = units[2];
    const double cx = Sx / S, cy = Sy / S, cz = Sz / S;
    const Form f{(Sxx - cx * (cx * S) + S / 12) * (Ux * Ux), (Syy - cy * (cy * S) + S / 12) * (Uy * Uy),
                 (Szz - cz * (cz * S) + S / 12) * (Uz * Uz), 2 * (Sxy - cy * (cx * S)) * (Ux * Uy),
                 2 * (Syz - cz * (cy * S)) * (Uy * Uz), 2 * (Szx - cx * (cz * S)) * (Uz * Ux)};
    const Best best = SearchTheOctahedron(f);

    const double X = static_cast<double>(best.d[0]), Y = static_cast<double>(best.d[1]),
                 Z = static_cast<double>(best.d[2]);
    const double rxy = std::sqrt(X * X + Y * Y), len = std::sqrt(X * X + Y * Y + Z * Z);
    const double cp = X / rxy, sp = Y / rxy, ct = Z / len, st = rxy / len;
    const double M = f.XX * (sp * sp) + f.YY * (cp * cp) - f.XY * cp * sp;
    const double P = ct * ct * (f.XX * (cp * cp) + f.YY * (sp * sp) + f.XY * cp * sp) + f.ZZ * (st * st) -
                     ct * st * (f.YZ * sp + f.ZX * cp);
    const double N = ct * ((f.XX - f.YY) * cp * sp - 0.5 * f.XY * (cp * cp - sp * sp)) +
                     st * (0.5 * f.YZ * cp - 0.5 * f.ZX * sp);
    const double hd = (M - P) * 0.5, m = 0.5 * (P + M), r = std::sqrt(hd * hd + N * N);
    const double pi = 3.141592653589793;
    char text[512];
    std::snprintf(text, sizeof text, "%d\t%d\t%d\n%lf\n%lg\t%lg\t%lg\n%lg\t%lg\t%lg\n%lg\t%lg\t%lg\n", w, h,
                  static_cast<int>(slices.size()), S, cx + 0.5, cy + 0.5, cz + 0.5, std::atan2(Y, X) * 180 / pi,
                  std::atan2(Z, rxy) * 180 / pi, std::fmod(2.356194490192345 - std::atan2(hd, N) * 0.5, pi) * 180 / pi,
                  std::sqrt((m - r) * 5 / S), std::sqrt((m + r) * 5 / S), std::sqrt(5 * best.q / S));
    return text;
}

// A Gaussian ovoid centred in a w x h x d series: standard deviations
// sigma along its own axes, the first of them at the given azimuth and
// elevation, the two others turned by roll about it (degrees).
struct OvoidCase {
    const char *label;
    int w, h, d;
    double sigma[3];
    double azimuth, elevation, roll;
    double units[3];
};

void PrintTo(const OvoidCase &c, std::ostream *os) { *os << c.label; }

// Weights in steps of 1/64 up to 16: every product of indices and weight,
// and every sum of them, is exact in a double.
std::vector<SliceValues> GaussianOvoid(const OvoidCase &c)
{
    const double rad = 3.141592653589793 / 180;
    const double a = c.azimuth * rad, e = c.elevation * rad, roll = c.roll * rad;
    const double axis[3][3] = {
        {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)},
        {-std::sin(a), std::cos(a), 0},
        {-std::sin(e) * std::cos(a), -std::sin(e) * std::sin(a), std::cos(e)},
    };
    double frame[3][3];  // the three axes of the ovoid
    for (int i = 0; i < 3; ++i) {
        frame[0][i] = axis[0][i];
        frame[1][i] = std::cos(roll) * axis[1][i] + std::sin(roll) * axis[2][i];
        frame[2][i] = -std::sin(roll) * axis[1][i] + std::cos(roll) * axis[2][i];
    }
    std::vector<SliceValues> slices;
    for (int k = 0; k < c.d; ++k) {
        SliceValues s{c.w, c.h, {}};
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                const double p[3] = {i + 0.5 - c.w / 2.0, j + 0.5 - c.h / 2.0, k + 0.5 - c.d / 2.0};
                double r2 = 0;
                for (int n = 0; n < 3; ++n) {
                    const double along = frame[n][0] * p[0] + frame[n][1] * p[1] + frame[n][2] * p[2];
                    r2 += along * along / (c.sigma[n] * c.sigma[n]);
                }
                s.values.push_back(std::round(1024 * std::exp(-0.5 * r2)) / 64);
            }
        slices.push_back(s);
    }
    return slices;
}

const std::vector<OvoidCase> kOvoidCases = {
    {"Ovoid12x10x8", 12, 10, 8, {3, 2.5, 2}, 30, 20, 10, {1, 1, 1}},
    {"Steep", 9, 11, 14, {3.5, 2, 1.5}, -120, 65, 40, {1, 1, 1}},
    {"NearlyFlat", 14, 9, 7, {4, 2, 1.25}, 160, 5, 75, {1, 1, 1}},
    {"WithUnits", 10, 12, 9, {3, 2.25, 1.5}, -45, 35, 120, {1.25, 0.75, 2}},
};

class HarvixOvoid : public testing::TestWithParam<OvoidCase> {};

TEST_P(HarvixOvoid, PrintsWhatTheSlowSearchGives)
{
    const OvoidCase &c = GetParam();
    TempDir dir;
    const std::vector<WeightedSlice> slices = WriteShapeSeries(dir / "s", GaussianOvoid(c));
    RunResult r = RunProgram("harvix", {dir / "s", "-", std::to_string(c.units[0]), std::to_string(c.units[1]),
                                        std::to_string(c.units[2])});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, SlowOvoidFit(slices, c.units));
}

INSTANTIATE_TEST_SUITE_P(Cases, HarvixOvoid, testing::ValuesIn(kOvoidCases), CaseLabel());

} // namespace
