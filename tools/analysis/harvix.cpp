// harvix: the total weight, weighted centre and the oval (image) or ovoid
// (series) with the same second moments, every pixel weighing its converted
// value. In a series the major axis is found by a search over integer
// directions on a subdivided octahedron, the two others in the plane
// perpendicular to it. Units per axis scale the moments, so that axes and
// angles are in those units; the centre stays in pixel units.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imagelib.h"
#include "moments.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : harvix TIFF {Ux Uy}\n"
                      "        harvix directory nameFile {Ux Uy Uz}";

const double kPi = 3.141592653589793;
// The double nearest 3 pi / 4.
const double kThreeQuarterPi = 2.356194490192345;

// The fit needs a total weight clearly off zero; NaN fails.
bool Weighty(double S) { return std::fabs(S) > kNearZero; }

// The axis angle in degrees, in [0, 180), of the axis whose half-difference
// of the variances is h and whose mixed term is c.
double AxisAngle(double h, double c) { return std::fmod(kThreeQuarterPi - std::atan2(h, c) * 0.5, kPi) * 180 / kPi; }

// Prints the weight line, then, for a weighty image, the centre, the angle
// of the major axis from the image's top towards increasing column, and the
// minor and major semi-axes of the uniform oval with the same moments.
void OvalFitting(const char *path, double Ux, double Uy)
{
    const Moments s = ImageMoments<kOval>(path);
    const double S = s.S;
    std::printf("%lf\n", S);
    if (!Weighty(S))
        return;

    const double cx = s.Sx / S, cy = s.Sy / S;
    // S times the variances of the weights spread over each pixel's square
    // (whose own variance along an axis is 1/12), and S times the covariance.
    const double Vx = (s.Sxx - cx * (cx * S) + S / 12) * (Ux * Ux);
    const double Vy = (s.Syy - cy * (cy * S) + S / 12) * (Uy * Uy);
    const double Cxy = (s.Sxy - cy * (cx * S)) * (Ux * Uy);

    const double h = (Vx - Vy) * 0.5;
    const double m = 0.5 * (Vx + Vy);
    const double r = std::sqrt(h * h + Cxy * Cxy);
    // A uniform ellipse has the variance a^2 / 4 along its semi-axis a.
    const double minor = 2 * std::sqrt((m - r) / S);
    const double major = 2 * std::sqrt((m + r) / S);
    std::printf("%lg\t%lg\n%lg\n%lg\t%lg\n", cx + 0.5, cy + 0.5, AxisAngle(h, Cxy), minor, major);
}

// The series fit: the unit-scaled quadratic form (S times the second moments,
// cross terms doubled), the best quotient so far and the best direction and
// triangle of the search. One fit per run.
double XX, YY, ZZ, XY, YZ, ZX;
double L0_Lc;
int32_t X0, Y0, Z0;
int32_t X1, Y1, Z1, X2, Y2, Z2, X3, Y3, Z3;

// Keeps the triangle when the quotient of its direction (the plain sum of
// its vertices) is at least the best so far: a tie replaces the best, a NaN
// is never kept.
void Test(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2, int32_t x3, int32_t y3, int32_t z3)
{
    const int32_t ix = x1 + x2 + x3, iy = y1 + y2 + y3, iz = z1 + z2 + z3;
    const double X = ix, Y = iy, Z = iz;
    const double q = (XX * (X * X) + YY * (Y * Y) + ZZ * (Z * Z) + XY * X * Y + YZ * Y * Z + ZX * Z * X) /
                     (X * X + Y * Y + Z * Z);
    if (q >= L0_Lc) {
        L0_Lc = q;
        X0 = ix, Y0 = iy, Z0 = iz;
        X1 = x1, Y1 = y1, Z1 = z1;
        X2 = x2, Y2 = y2, Z2 = z2;
        X3 = x3, Y3 = y3, Z3 = z3;
    }
}

// Tests each of the 4^n triangles of n subdivisions, depth first: the three
// corner triangles (each with its corner first, doubled so that every vertex
// stays integral) and then the middle one. The vertices of the subdivision
// are 2^n times those given.
void Recursion(int n, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2, int32_t x3, int32_t y3,
               int32_t z3)
{
    if (n == 0) {
        Test(x1, y1, z1, x2, y2, z2, x3, y3, z3);
        return;
    }
    Recursion(n - 1, 2 * x1, 2 * y1, 2 * z1, x1 + x2, y1 + y2, z1 + z2, x1 + x3, y1 + y3, z1 + z3);
    Recursion(n - 1, 2 * x2, 2 * y2, 2 * z2, x2 + x3, y2 + y3, z2 + z3, x1 + x2, y1 + y2, z1 + z2);
    Recursion(n - 1, 2 * x3, 2 * y3, 2 * z3, x1 + x3, y1 + y3, z1 + z3, x2 + x3, y2 + y3, z2 + z3);
    Recursion(n - 1, x1 + x2, y1 + y2, z1 + z2, x2 + x3, y2 + y3, z2 + z3, x1 + x3, y1 + y3, z1 + z3);
}

// The direction of the largest quotient: the upper half of the octahedron
// subdivided 7 times (d and -d are one axis), then 17 refinement steps
// inside the best triangle. Coordinates reach 2^24, sums of three vertices
// 3 * 2^24: within 32 bits.
void Search()
{
    L0_Lc = 0.0 - (std::fabs(XX) + std::fabs(YY) + std::fabs(ZZ) + std::fabs(XY) + std::fabs(YZ) + std::fabs(ZX));
    Recursion(7, 0, 0, 1, -1, 0, 0, 0, -1, 0);
    Recursion(7, 0, 0, 1, 0, -1, 0, 1, 0, 0);
    Recursion(7, 0, 0, 1, 1, 0, 0, 0, 1, 0);
    Recursion(7, 0, 0, 1, 0, 1, 0, -1, 0, 0);

    for (int step = 0; step < 17; ++step) {
        X0 *= 2, Y0 *= 2, Z0 *= 2;
        const int32_t dx = X0, dy = Y0, dz = Z0;
        const int32_t x1 = X1, y1 = Y1, z1 = Z1, x2 = X2, y2 = Y2, z2 = Z2, x3 = X3, y3 = Y3, z3 = Z3;
        Test(2 * x1, 2 * y1, 2 * z1, x1 + x2, y1 + y2, z1 + z2, x1 + x3, y1 + y3, z1 + z3);
        Test(2 * x2, 2 * y2, 2 * z2, x2 + x3, y2 + y3, z2 + z3, x1 + x2, y1 + y2, z1 + z2);
        Test(2 * x3, 2 * y3, 2 * z3, x1 + x3, y1 + y3, z1 + z3, x2 + x3, y2 + y3, z2 + z3);
        // No corner child won: the middle child, whose direction is the
        // doubled one, becomes the best triangle.
        if (X0 == dx && Y0 == dy && Z0 == dz) {
            X1 = x1 + x2, Y1 = y1 + y2, Z1 = z1 + z2;
            X2 = x2 + x3, Y2 = y2 + y3, Z2 = z2 + z3;
            X3 = x1 + x3, Y3 = y1 + y3, Z3 = z1 + z3;
        }
    }
}

// Prints the weight line, then, for a weighty series, the centre; the
// azimuth and elevation of the major axis and the rotation of the two other
// axes about it, in degrees; and the minor, middle and major semi-axes of
// the uniform ovoid with the same moments.
void OvoidFitting(const char *directory, const char *list, double Ux, double Uy, double Uz)
{
    const Moments s = SeriesMoments<kOvoid>(directory, list);
    const double S = s.S;
    std::printf("%lf\n", S);
    if (!Weighty(S))
        return;

    const double cx = s.Sx / S, cy = s.Sy / S, cz = s.Sz / S;
    XX = (s.Sxx - cx * (cx * S) + S / 12) * (Ux * Ux);
    YY = (s.Syy - cy * (cy * S) + S / 12) * (Uy * Uy);
    ZZ = (s.Szz - cz * (cz * S) + S / 12) * (Uz * Uz);
    XY = 2 * (s.Sxy - cy * (cx * S)) * (Ux * Uy);
    YZ = 2 * (s.Syz - cz * (cy * S)) * (Uy * Uz);
    ZX = 2 * (s.Szx - cx * (cz * S)) * (Uz * Ux);

    Search();

    const double X = X0, Y = Y0, Z = Z0;
    const double rxy = std::sqrt(X * X + Y * Y);
    const double len = std::sqrt(X * X + Y * Y + Z * Z);
    const double cp = X / rxy, sp = Y / rxy, ct = Z / len, st = rxy / len;
    // The form on the unit vectors (-sp, cp, 0) and (ct cp, ct sp, -st),
    // both perpendicular to the axis, and the mixed term between them with
    // its sign reversed.
    const double M = XX * (sp * sp) + YY * (cp * cp) - XY * cp * sp;
    const double P = ct * ct * (XX * (cp * cp) + YY * (sp * sp) + XY * cp * sp) + ZZ * (st * st) -
                     ct * st * (YZ * sp + ZX * cp);
    const double N = ct * ((XX - YY) * cp * sp - 0.5 * XY * (cp * cp - sp * sp)) + st * (0.5 * YZ * cp - 0.5 * ZX * sp);

    const double h = (M - P) * 0.5;
    const double m = 0.5 * (P + M);
    const double r = std::sqrt(h * h + N * N);
    // A uniform ellipsoid has the variance a^2 / 5 along its semi-axis a.
    const double major = std::sqrt(5 * L0_Lc / S);
    const double middle = std::sqrt((m + r) * 5 / S);
    const double minor = std::sqrt((m - r) * 5 / S);
    const double azimuth = std::atan2(Y, X) * 180 / kPi;
    const double elevation = std::atan2(Z, rxy) * 180 / kPi;
    std::printf("%lg\t%lg\t%lg\n%lg\t%lg\t%lg\n%lg\t%lg\t%lg\n", cx + 0.5, cy + 0.5, cz + 0.5, azimuth, elevation,
                AxisAngle(h, N), minor, middle, major);
}

} // namespace

int main(int argc, char **argv)
{
    switch (argc) {
    case 2: OvalFitting(argv[1], 1, 1); break;
    case 4: OvalFitting(argv[1], std::atof(argv[2]), std::atof(argv[3])); break;
    case 3: OvoidFitting(argv[1], argv[2], 1, 1, 1); break;
    case 6: OvoidFitting(argv[1], argv[2], std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5])); break;
    default: Error(kUsage);
    }
    return 0;
}
