// brandoc: a slice series resampled through a 3 x 3 transfer matrix onto a
// new voxel grid, trilinear; written as a numbered slice series. Built with
// CORMAST it is cormast, which takes the voxel containing the mapped point.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "block_allocator.h"
#include "imagelib.h"
#include "resample.h"
#include "tool_support.h"

static_assert(std::is_same_v<Pixel, float>, "the volume programs link the single-precision library");

namespace {

#ifdef CORMAST
#define PROGRAM "cormast"
#else
#define PROGRAM "brandoc"
#endif
const char kUsage[] = "usage :\n" PROGRAM " org/ NF hx hy hz vx vy vz dx dy dz\n" PROGRAM
                      " org/ NF hx hy hz vx vy vz dx dy dz PV new/\n" PROGRAM
                      " org/ NF hx hy hz vx vy vz dx dy dz h0 v0 d0 PV new/\n" PROGRAM
                      " org/ NF hx hy hz vx vy vz dx dy dz h0 v0 d0 Nh Nv Nd PV new/";

// a, b, c: one output axis's components of the three edges of the input box.
// min receives the smallest output coordinate of the box's corners; returns
// the extent rounded, halves upward (fatal beyond an int).
int Range(double a, double b, double c, double *min)
{
    const double corners[7] = {a, b, c, a + b, b + c, a + c, (a + b) + c};
    return AutomaticSize(CornerExtent(corners, 7, min));
}

// The input volume: W x H x D cells in one block, x fastest; row r of slice
// s is rows[s * H + r], slice s is slices[s].
struct Volume {
    int W, H, D;
    Pixel ***slices;
    Pixel **rows;
    Pixel *cells;
};

// The three allocations of the volume, in this order; false when one fails
// (what was taken stays, the run ends anyway).
bool AllocVolume(Volume &v)
{
    const size_t W = v.W, H = v.H, D = v.D;
    size_t cells;
    if (!(v.slices = static_cast<Pixel ***>(AllocBlock(D, sizeof(Pixel **)))))
        return false;
    if (!(v.rows = static_cast<Pixel **>(AllocBlock(D * H, sizeof(Pixel *)))))
        return false;
    if (__builtin_mul_overflow(W * H, D, &cells) || !(v.cells = static_cast<Pixel *>(AllocBlock(cells, sizeof(Pixel)))))
        return false;
    for (size_t s = 0; s < D; ++s)
        v.slices[s] = v.rows + s * H;
    for (size_t r = 0; r < D * H; ++r)
        v.rows[r] = v.cells + r * W;
    return true;
}

// Frees what AllocVolume took.
void FreeVolume(Volume &v)
{
    FreeBlock(v.cells);
    FreeBlock(v.rows);
    FreeBlock(v.slices);
}

// Slice s of the list into plane s: raw * scale + offset rounded to float,
// PV beyond the slice's own width and height. A slice larger than the plane
// (it grew since it was listed) is fatal.
void ReadSlice(const char *path, Pixel **plane, int W, int H, Pixel pv)
{
    int w, h;
    Pixel **rows;
    double offset, scale;
    Read(path, &w, &h, &rows, &offset, &scale);
    if (w > W || h > H)
        ImageSizeNotMatch(path);
    for (int y = 0; y < h; ++y)
        ConvertedRow(plane[y], rows[y], w, W, scale, offset, pv);
    for (int y = h; y < H; ++y)
        ConvertedRow<Pixel, Pixel>(plane[y], nullptr, 0, W, scale, offset, pv);
    FreeImageRows(rows, h);
}

// The inverse of the transfer matrix: Ixh is the change of x per unit of h,
// and so on.
struct Inverse {
    double xh, xv, xd, yh, yv, yd, zh, zv, zd;
};

// The column parts of the mapping: entry i holds Pxh, Pyh, Pzh of output
// column i. Every row starts them from Iah * h0' and adds Iah voxel by voxel,
// so they are carried once and serve every row.
struct Columns {
    double *x, *y, *z;
};

// One block of 3 x Nh doubles, filled; false when it cannot be had.
bool AllocColumns(Columns &c, const Inverse &I, double h0p, int Nh)
{
    if (!(c.x = static_cast<double *>(AllocBlock(3 * static_cast<size_t>(Nh), sizeof(double)))))
        return false;
    c.y = c.x + Nh;
    c.z = c.y + Nh;
    double Pxh = I.xh * h0p, Pyh = I.yh * h0p, Pzh = I.zh * h0p;
    for (int i = 0; i < Nh; ++i) {
        c.x[i] = Pxh, c.y[i] = Pyh, c.z[i] = Pzh;
        Pxh = Pxh + I.xh;
        Pyh = Pyh + I.yh;
        Pzh = Pzh + I.zh;
    }
    return true;
}

// The row and slice parts of the current output row.
struct RowSums {
    double xv, yv, zv, xd, yd, zd;
};

// True when (x, y, z) lies outside [0, W) x [0, H) x [0, D); a coordinate
// that is not a number passes every comparison.
inline bool Outside(double x, double y, double z, double W, double H, double D)
{
    return x < 0 || x >= W || y < 0 || y >= H || z < 0 || z >= D;
}

#ifdef CORMAST
// One output row, each voxel the cell that contains its mapped point; PV
// outside the volume and for a coordinate that is not a number, which names
// no cell.
void ResampleRow(const Volume &v, const Columns &c, const RowSums &r, Pixel *row, int Nh, Pixel pv)
{
    const double W = v.W, H = v.H, D = v.D;
    for (int i = 0; i < Nh; ++i) {
        const double x = (c.x[i] + r.xv) + r.xd, y = (c.y[i] + r.yv) + r.yd, z = (c.z[i] + r.zv) + r.zd;
        if (Outside(x, y, z, W, H, D) || x != x || y != y || z != z)
            row[i] = pv;
        else
            row[i] = v.slices[static_cast<int>(z)][static_cast<int>(y)][static_cast<int>(x)];
    }
}
#else
// A piece of a row: for each voxel inside the volume, the eight cells whose
// centres enclose its mapped point (index zyx: 0 lower, 1 upper on that
// axis), its three fractions and its column. Held as arrays so that the
// polynomial runs over them two voxels at a time.
constexpr int kPiece = 256;
struct Gathered {
    float p[8][kPiece];
    double fx[kPiece], fy[kPiece], fz[kPiece];
    int column[kPiece];
    Pixel value[kPiece];
};
Gathered gathered;

// Columns [i0, i0 + n) of the output row out (n <= kPiece): outside voxels
// get PV there, inside ones go into g. Returns how many went into g.
int Gather(const Volume &v, const Columns &c, const RowSums &r, int i0, int n, Pixel *out, Pixel pv, Gathered &g)
{
    const int W = v.W, H = v.H, D = v.D;
    const double Wd = W, Hd = H, Dd = D;
    const size_t row = W, plane = row * H;
    int m = 0;
    for (int i = i0; i < i0 + n; ++i) {
        const double x = (c.x[i] + r.xv) + r.xd, y = (c.y[i] + r.yv) + r.yd, z = (c.z[i] + r.zv) + r.zd;
        if (Outside(x, y, z, Wd, Hd, Dd)) {
            out[i] = pv;
            continue;
        }
        const Enclosing ex = Enclose(x, W), ey = Enclose(y, H), ez = Enclose(z, D);
        const Pixel *p = v.cells + ez.lower * plane + ey.lower * row + ex.lower;
        const size_t ox = ex.upper - ex.lower, oy = (ey.upper - ey.lower) * row, oz = (ez.upper - ez.lower) * plane;
        g.p[0][m] = p[0], g.p[1][m] = p[ox], g.p[2][m] = p[oy], g.p[3][m] = p[oy + ox];
        g.p[4][m] = p[oz], g.p[5][m] = p[oz + ox], g.p[6][m] = p[oz + oy], g.p[7][m] = p[oz + oy + ox];
        g.fx[m] = ex.f, g.fy[m] = ey.f, g.fz[m] = ez.f;
        g.column[m++] = i;
    }
    return m;
}

// The trilinear polynomial of the first m gathered voxels into g.value.
void Trilinear(Gathered &g, int m)
{
    for (int q = 0; q < m; ++q) {
        const double p000 = g.p[0][q], p001 = g.p[1][q], p010 = g.p[2][q], p011 = g.p[3][q];
        const double p100 = g.p[4][q], p101 = g.p[5][q], p110 = g.p[6][q], p111 = g.p[7][q];
        const double fx = g.fx[q], fy = g.fy[q], fz = g.fz[q];
        const double ax = p001 - p000, ay = p010 - p000, az = p100 - p000;
        const double axy = ((p011 - ax) - ay) - p000;
        const double ayz = ((p110 - ay) - az) - p000;
        const double axz = ((p101 - az) - ax) - p000;
        const double axyz = ((((((p111 - axy) - ayz) - axz) - ax) - ay) - az) - p000;
        double s = ((axyz * fx) * fy) * fz + (axy * fx) * fy;
        s = s + (ayz * fy) * fz;
        s = s + (axz * fz) * fx;
        s = s + fx * ax;
        s = s + fy * ay;
        g.value[q] = static_cast<Pixel>(p000 + (fz * az + s));
    }
}

// One output row, trilinear; PV outside the volume.
void ResampleRow(const Volume &v, const Columns &c, const RowSums &r, Pixel *row, int Nh, Pixel pv)
{
    for (int i0 = 0; i0 < Nh; i0 += kPiece) {
        const int m = Gather(v, c, r, i0, Nh - i0 < kPiece ? Nh - i0 : kPiece, row, pv, gathered);
        Trilinear(gathered, m);
        for (int q = 0; q < m; ++q)
            row[gathered.column[q]] = gathered.value[q];
    }
}
#endif

// One output slice: the slice parts (Pxd, Pyd, Pzd) come in; the row parts
// start from Iav * v0' and are carried row by row.
void ResampleSlice(const Volume &v, const Inverse &I, const Columns &c, double v0p, double Pxd, double Pyd,
                   double Pzd, Pixel **out, int Nh, int Nv, Pixel pv)
{
    RowSums r = {I.xv * v0p, I.yv * v0p, I.zv * v0p, Pxd, Pyd, Pzd};
    for (int j = 0; j < Nv; ++j) {
        ResampleRow(v, c, r, out[j], Nh, pv);
        r.xv = r.xv + I.xv;
        r.yv = r.yv + I.yv;
        r.zv = r.zv + I.zv;
    }
}

// The transfer matrix, row by row.
struct Matrix {
    double hx, hy, hz, vx, vy, vz, dx, dy, dz;
};

// The determinant from its six pair products, each times a third factor.
double Determinant(const Matrix &m)
{
    const double hxvy = m.hx * m.vy, vxdy = m.vx * m.dy, hydx = m.hy * m.dx;
    const double vydx = m.vy * m.dx, hyvx = m.hy * m.vx, hxdy = m.hx * m.dy;
    return ((((hxvy * m.dz + vxdy * m.hz) + hydx * m.vz) - vydx * m.hz) - hyvx * m.dz) - hxdy * m.vz;
}

// Each element of the inverse its cofactor divided by det.
Inverse Invert(const Matrix &m, double det)
{
    return {(m.vy * m.dz - m.vz * m.dy) / det, (m.dy * m.hz - m.hy * m.dz) / det, (m.hy * m.vz - m.vy * m.hz) / det,
            (m.dx * m.vz - m.vx * m.dz) / det, (m.dz * m.hx - m.hz * m.dx) / det, (m.hz * m.vx - m.vz * m.hx) / det,
            (m.vx * m.dy - m.vy * m.dx) / det, (m.hy * m.dx - m.hx * m.dy) / det, (m.hx * m.vy - m.hy * m.vx) / det};
}

// What the command line asks for. outDir is null in the print-only form,
// which uses no PV.
struct Job {
    Volume vol;  // its sizes from the listing; its blocks not yet taken
    char **paths;
    Matrix m;
    double det;
    Grid<3> grid;  // h, v, d
    Pixel pv;
    const char *outDir;
};

// The automatic grid: on each output axis the corner and the size of the
// mapped input box (an extent beyond an int ends the run in Range).
Grid<3> AutomaticGrid(const Matrix &m, int W, int H, int D)
{
    Grid<3> g;
    g.size[0] = Range(W * m.hx, H * m.hy, D * m.hz, &g.corner[0]);
    g.size[1] = Range(W * m.vx, H * m.vy, D * m.vz, &g.corner[1]);
    g.size[2] = Range(W * m.dx, H * m.dy, D * m.dz, &g.corner[2]);
    return g;
}

// The form by the argument count (else the usage text), then in this order:
// the output directory's name, the listing (every slice header read), the
// matrix and its volume test ("bad transfer matrix."), the grid. The writing
// forms refuse an automatic plane without pixels; the print-only form prints
// whatever sizes the grid has.
Job ParseCommandLine(int argc, char **argv)
{
    if (argc != 12 && argc != 14 && argc != 17 && argc != 20)
        Error(kUsage);
    Job job = {};
    if (argc != 12) {
        job.outDir = argv[argc - 1];
        CheckOutputDirectory(job.outDir);
    }
    job.paths = CheckSliceImages_Float(argv[1], argv[2], &job.vol.W, &job.vol.H, &job.vol.D, nullptr);
    job.m = {std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),  std::atof(argv[6]), std::atof(argv[7]),
             std::atof(argv[8]), std::atof(argv[9]), std::atof(argv[10]), std::atof(argv[11])};
    job.det = Determinant(job.m);
    const double p = job.det * ((static_cast<double>(job.vol.W) * job.vol.H) * job.vol.D);
    if (-0.5 < p && p < 0.5)
        Error("bad transfer matrix.");
    const Volume &v = job.vol;
    if (argc <= 14) {
        job.grid = AutomaticGrid(job.m, v.W, v.H, v.D);
        if (job.outDir)
            CheckAutomaticPlane(job.grid.size[0], job.grid.size[1]);
    } else {
        job.grid = GivenGrid<3>(argv + 12, argc == 20, {v.W, v.H, v.D});
    }
    if (job.outDir)
        job.pv = static_cast<Pixel>(std::atof(argv[argc - 2]));
    return job;
}

// The volume's blocks and the output slice, in that order; an output slice
// the writer could not store is refused before any of them is taken. A
// failure ends the run with "memory allocation error.".
Pixel **AllocBuffers(Job &job)
{
    const int Nh = job.grid.size[0], Nv = job.grid.size[1];
    if (!StorableImageSize(Nh, Nv) || !AllocVolume(job.vol))
        Error("memory allocation error.");
    Pixel **out = AllocPlane<Pixel>(Nh, Nv);
    if (!out)
        Error("memory allocation error.");
    return out;
}

// Every listed slice into its plane, in list order.
void ReadVolume(const Job &job)
{
    for (int s = 0; s < job.vol.D; ++s)
        ReadSlice(job.paths[s], job.vol.slices[s], job.vol.W, job.vol.H, job.pv);
}

// Resamples the output slices k = 0 to Nd - 1 through out, each stored
// under its numbered name in outDir and followed by its line. Names too long
// for the buffer are refused before the first slice.
void WriteSlices(const Job &job, Pixel **out)
{
    const int Nh = job.grid.size[0], Nv = job.grid.size[1], Nd = job.grid.size[2];
    CheckNumberedSliceNames(job.outDir, Nd);
    char name[kPathBuffer];
    const Inverse I = Invert(job.m, job.det);
    const double h0p = job.grid.corner[0] + 0.5, v0p = job.grid.corner[1] + 0.5, d0p = job.grid.corner[2] + 0.5;
    Columns columns;
    if (!AllocColumns(columns, I, h0p, Nh))
        Error("memory allocation error.");
    double Pxd = I.xd * d0p, Pyd = I.yd * d0p, Pzd = I.zd * d0p;
    for (int k = 0; k < Nd; ++k) {
        ResampleSlice(job.vol, I, columns, v0p, Pxd, Pyd, Pzd, out, Nh, Nv, job.pv);
        NumberedSliceName(name, sizeof name, job.outDir, k, Nd);
        StoreImageFile_Float(name, Nh, Nv, out, SIF_F_desc);
        std::printf("%d\t%s\n", k, SIF_F_desc);
        Pxd = Pxd + I.xd;
        Pyd = Pyd + I.yd;
        Pzd = Pzd + I.zd;
    }
    FreeBlock(columns.x);
}

} // namespace

int main(int argc, char **argv)
{
    Job job = ParseCommandLine(argc, argv);
    if (!job.outDir) {
        const Grid<3> &g = job.grid;
        std::printf("%lf\t%lf\t%lf\t%d\t%d\t%d\n", g.corner[0], g.corner[1], g.corner[2], g.size[0], g.size[1],
                    g.size[2]);
        FreeSliceList(job.paths, job.vol.D);
        return 0;
    }
    Pixel **out = AllocBuffers(job);
    ReadVolume(job);
    WriteSlices(job, out);
    FreePlane(out, job.grid.size[1]);
    FreeVolume(job.vol);
    FreeSliceList(job.paths, job.vol.D);
    return 0;
}
