// pelsk: an image resampled through a 2 x 2 transfer matrix onto a new pixel
// grid, bilinear. Built with ROSTIM it is rostim, which takes the pixel
// containing the mapped point.
#include <cstdio>
#include <cstdlib>

#include "block_allocator.h"
#include "imagelib.h"
#include "resample.h"
#include "tool_support.h"

namespace {

#ifdef ROSTIM
#define PROGRAM "rostim"
#else
#define PROGRAM "pelsk"
#endif
const char kUsage[] = "usage : " PROGRAM " org.tif hx hy vx vy\n"
                      "        " PROGRAM " org.tif hx hy vx vy PV new.tif\n"
                      "        " PROGRAM " org.tif hx hy vx vy h0 v0 PV new.tif\n"
                      "        " PROGRAM " org.tif hx hy vx vy h0 v0 Nh Nv PV new.tif";

// The automatic size of one output axis from its components a, b of the two
// edges of the input rectangle; min receives the corner.
int Range(double a, double b, double *min)
{
    const double corners[3] = {a, b, b + a};
    return AutomaticSize(CornerExtent(corners, 3, min));
}

#ifdef ROSTIM
// The pixel containing (x, y), both inside the image; PV for a coordinate
// that is not a number, which names no pixel.
inline double Sample(Pixel *const *rows, int, int, double x, double y, double pv)
{
    if (x != x || y != y)
        return pv;
    return rows[static_cast<int>(y)][static_cast<int>(x)];
}
#else
// Bilinear value at (x, y), both inside the image or not a number: the
// polynomial over the four pixels whose centres enclose the point.
inline double Sample(Pixel *const *rows, int W, int H, double x, double y, double)
{
    const Enclosing ex = Enclose(x, W), ey = Enclose(y, H);
    const Pixel *lower = rows[ey.lower], *upper = rows[ey.upper];
    const double p00 = lower[ex.lower], p01 = lower[ex.upper];
    const double p10 = upper[ex.lower], p11 = upper[ex.upper];
    const double fx = ex.f, fy = ey.f;
    const double ax = p01 - p00, ay = p10 - p00;
    const double axy = ((p11 - ax) - ay) - p00;
    return p00 + ((((axy * fx) * fy) + fx * ax) + fy * ay);
}
#endif

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 8 && argc != 10 && argc != 12)
        Error(kUsage);

    // The print-only form reads the pixels too but leaves them unconverted.
    const char *input = argv[1];
    int W, H;
    Pixel **rows;
    if (argc == 6) {
        char *description;
        const int bits = ReadImageFile_Float(input, &W, &H, &rows, &description);
        PVCoefficients(input, bits, description, nullptr, nullptr);
    } else {
        Read(input, &W, &H, &rows);
    }

    const double hx = std::atof(argv[2]), hy = std::atof(argv[3]);
    const double vx = std::atof(argv[4]), vy = std::atof(argv[5]);
    const double det = hx * vy - hy * vx;
    const double p = det * (static_cast<double>(W) * H);
    if (-0.5 < p && p < 0.5)
        Error("bad transfer matrix.");

    double h0, v0;
    int Nh, Nv;
    if (argc <= 8) {
        Nh = Range(W * hx, H * hy, &h0);
        Nv = Range(W * vx, H * vy, &v0);
        CheckAutomaticPlane(Nh, Nv);
        if (argc == 6) {
            std::printf("%lf\t%lf\t%d\t%d\n", h0, v0, Nh, Nv);
            FreeImageRows(rows, H);
            return 0;
        }
    } else {
        h0 = std::atof(argv[6]);
        v0 = std::atof(argv[7]);
        if (argc == 10) {
            Nh = W, Nv = H;
        } else {
            Nh = GivenSize(argv[8]);
            Nv = GivenSize(argv[9]);
        }
    }

    // An image the writer could not store is refused before the work.
    Pixel **out = StorableImageSize(Nh, Nv) ? AllocPlane<Pixel>(Nh, Nv) : nullptr;
    if (!out)
        Error("memory allocation error.");
    const double pv = std::atof(argv[argc - 2]);

    const double Ixh = vy / det, Ixv = (-hy) / det, Iyh = (-vx) / det, Iyv = hx / det;
    const double h0p = h0 + 0.5, v0p = v0 + 0.5;
    const double Wd = W, Hd = H;
    double Pxv = Ixv * v0p, Pyv = Iyv * v0p;
    for (int j = 0; j < Nv; ++j) {
        double Pxh = Ixh * h0p, Pyh = Iyh * h0p;
        Pixel *row = out[j];
        for (int i = 0; i < Nh; ++i) {
            const double x = Pxv + Pxh, y = Pyv + Pyh;
            if (x < 0 || x >= Wd || y < 0 || y >= Hd)
                row[i] = pv;
            else
                row[i] = Sample(rows, W, H, x, y, pv);
            Pxh = Pxh + Ixh;
            Pyh = Pyh + Iyh;
        }
        Pxv = Pxv + Ixv;
        Pyv = Pyv + Iyv;
    }

    StoreImageFile_Float(argv[argc - 1], Nh, Nv, out, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    FreePlane(out, Nv);
    FreeImageRows(rows, H);
    return 0;
}
