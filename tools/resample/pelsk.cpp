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

// What the command line asks for. output is null in the print-only form,
// which uses no PV and leaves the rows unconverted.
struct Job {
    int W, H;
    Pixel **rows;
    double hx, hy, vx, vy, det;
    Grid<2> grid;  // h, v
    double pv;
    const char *output;
};

// The automatic grid: on each output axis the corner and the size of the
// mapped input rectangle (an extent beyond an int ends the run in Range).
Grid<2> AutomaticGrid(const Job &job)
{
    Grid<2> g;
    g.size[0] = Range(job.W * job.hx, job.H * job.hy, &g.corner[0]);
    g.size[1] = Range(job.W * job.vx, job.H * job.vy, &g.corner[1]);
    return g;
}

// The form by the argument count (else the usage text), then in this order:
// the image, read whole in every form and converted in place unless only the
// grid is printed (the PV warning either way); the matrix and its area test
// ("bad transfer matrix."); the grid. The writing forms refuse an automatic
// image without pixels; the print-only form prints whatever sizes the grid
// has.
Job ParseCommandLine(int argc, char **argv)
{
    if (argc != 6 && argc != 8 && argc != 10 && argc != 12)
        Error(kUsage);
    Job job = {};
    const char *input = argv[1];
    if (argc == 6) {
        char *description;
        const int bits = ReadImageFile_Float(input, &job.W, &job.H, &job.rows, &description);
        PVCoefficients(input, bits, description, nullptr, nullptr);
    } else {
        Read(input, &job.W, &job.H, &job.rows);
        job.output = argv[argc - 1];
    }
    job.hx = std::atof(argv[2]), job.hy = std::atof(argv[3]);
    job.vx = std::atof(argv[4]), job.vy = std::atof(argv[5]);
    job.det = job.hx * job.vy - job.hy * job.vx;
    const double p = job.det * (static_cast<double>(job.W) * job.H);
    if (-0.5 < p && p < 0.5)
        Error("bad transfer matrix.");
    if (argc <= 8) {
        job.grid = AutomaticGrid(job);
        if (job.output)
            CheckAutomaticPlane(job.grid.size[0], job.grid.size[1]);
    } else {
        job.grid = GivenGrid<2>(argv + 6, argc == 12, {job.W, job.H});
    }
    if (job.output)
        job.pv = std::atof(argv[argc - 2]);
    return job;
}

// The output image; one the writer could not store is refused before it is
// taken. A failure ends the run with "memory allocation error.".
Pixel **AllocOutput(const Job &job)
{
    const int Nh = job.grid.size[0], Nv = job.grid.size[1];
    Pixel **out = AllocStorablePlane<Pixel>(Nh, Nv);
    if (!out)
        Error("memory allocation error.");
    return out;
}

// Every pixel of out from its centre mapped back into the image: PV outside,
// else the sample there. The job's numbers are copied first, as the stores
// into out could otherwise alias them.
void Resample(const Job &job, Pixel **out)
{
    const int W = job.W, H = job.H, Nh = job.grid.size[0], Nv = job.grid.size[1];
    Pixel *const *rows = job.rows;
    const double pv = job.pv, det = job.det;
    const double Ixh = job.vy / det, Ixv = (-job.hy) / det, Iyh = (-job.vx) / det, Iyv = job.hx / det;
    const double h0p = job.grid.corner[0] + 0.5, v0p = job.grid.corner[1] + 0.5;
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
}

} // namespace

int main(int argc, char **argv)
{
    const Job job = ParseCommandLine(argc, argv);
    const Grid<2> &g = job.grid;
    if (!job.output) {
        std::printf("%lf\t%lf\t%d\t%d\n", g.corner[0], g.corner[1], g.size[0], g.size[1]);
        FreeImageRows(job.rows, job.H);
        return 0;
    }
    Pixel **out = AllocOutput(job);
    Resample(job, out);
    StoreImageFile_Float(job.output, g.size[0], g.size[1], out, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    FreePlane(out, g.size[1]);
    FreeImageRows(job.rows, job.H);
    return 0;
}
