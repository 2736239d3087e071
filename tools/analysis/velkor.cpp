// velkor: map of root-mean-square deviations between two images (or two
// slice series) over a box of integer displacements, by 3D FFT; prints the
// best displacement and a sub-pixel estimate, optionally writes the map.
// Built with VELKOR_NO_SUBPIXEL the sub-pixel line is left out.

#include <climits>
#include <cstdint>
#include <cstdio>

#include "block_allocator.h"
#include "imagelib.h"
#include "rmsd.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : velkor TIFF1 TIFF2 {Dx1 Dy1 Dx2 Dy2} {RMSD.tif}\n"
                      "        velkor dir1/ NF1 dir2/ NF2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2} {RMSD/}\n";
const char kNoMemory[] = "memory allocation error.\n";

// What the command line asks for: the two inputs as RMSD takes them, the
// range of displacements (64-bit, so that no bound arithmetic overflows) and
// where the map goes.
struct Comparison {
    bool series;                          // slice series, else single images
    const char *output;                   // the map's TIFF or directory; null: no map
    char **list1, **list2;                // images: their argument entries (not owned)
    int w1, h1, d1, w2, h2, d2;
    int64_t Dx1, Dy1, Dz1, Dx2, Dy2, Dz2;  // z: 0 ... 0 for images
    int64_t nx() const { return Dx2 - Dx1 + 1; }
    int64_t ny() const { return Dy2 - Dy1 + 1; }
    int64_t nz() const { return Dz2 - Dz1 + 1; }
};

// The sizes of the two inputs, first input first: an image is a one-slice
// series listed by its own argument entry and asked for its size only (no
// pixel is read); a series goes through the lister. An unreadable input
// ends the run with the reader's or the lister's message.
void ReadSizes(Comparison &c, char **argv)
{
    c.d1 = c.d2 = 1;
    if (!c.series) {
        ReadImageFile_Float(argv[1], &c.w1, &c.h1, nullptr, nullptr);
        ReadImageFile_Float(argv[2], &c.w2, &c.h2, nullptr, nullptr);
        c.list1 = &argv[1];
        c.list2 = &argv[2];
        return;
    }
    c.list1 = CheckSliceImages_Float(argv[1], argv[2], &c.w1, &c.h1, &c.d1, nullptr);
    c.list2 = CheckSliceImages_Float(argv[3], argv[4], &c.w2, &c.h2, &c.d2, nullptr);
}

// Every displacement at which the inputs overlap by at least one pixel.
void DefaultRange(Comparison &c)
{
    c.Dx1 = 1 - int64_t(c.w2);
    c.Dx2 = int64_t(c.w1) - 1;
    c.Dy1 = 1 - int64_t(c.h2);
    c.Dy2 = int64_t(c.h1) - 1;
    if (c.series) {
        c.Dz1 = 1 - int64_t(c.d2);
        c.Dz2 = int64_t(c.d1) - 1;
    }
}

// The bounds as given, the lower corner then the upper one (x, y and, for
// series, z), read as by atoi and clamped to int; text that is no number
// reads as 0.
void GivenRange(Comparison &c, char **bounds)
{
    int64_t *lower[3] = {&c.Dx1, &c.Dy1, &c.Dz1}, *upper[3] = {&c.Dx2, &c.Dy2, &c.Dz2};
    const int axes = c.series ? 3 : 2;
    for (int a = 0; a < axes; ++a)
        *lower[a] = ClampedInt(bounds[a]);
    for (int a = 0; a < axes; ++a)
        *upper[a] = ClampedInt(bounds[axes + a]);
}

// Ends the run with "bad range of displacement." unless every displacement
// of the range leaves an overlap on each axis (x, then y, then z).
void CheckRange(const Comparison &c)
{
    if (!(c.Dx1 > -int64_t(c.w2) && c.Dx2 < c.w1 && c.Dx1 <= c.Dx2) ||
        !(c.Dy1 > -int64_t(c.h2) && c.Dy2 < c.h1 && c.Dy1 <= c.Dy2) ||
        !(c.Dz1 > -int64_t(c.d2) && c.Dz1 <= c.Dz2 && c.Dz2 < c.d1))
        RawError("bad range of displacement.\n");
}

// Picks the form by the argument count (the usage text on any other, before
// anything is read), refuses an empty output directory, then obtains the
// sizes and settles and checks the range, in that order.
Comparison ParseCommandLine(int argc, char **argv)
{
    Comparison c{};
    c.series = argc == 5 || argc == 6 || argc == 11 || argc == 12;
    const bool image = argc == 3 || argc == 4 || argc == 7 || argc == 8;
    if (!c.series && !image)
        RawError(kUsage);
    const bool writes = argc == 4 || argc == 8 || argc == 6 || argc == 12;
    c.output = writes ? argv[argc - 1] : nullptr;
    if (writes && c.series)
        CheckOutputDirectory(c.output);
    ReadSizes(c, argv);
    if (argc >= 7)
        GivenRange(c, argv + (c.series ? 5 : 3));
    else
        DefaultRange(c);
    CheckRange(c);
    return c;
}

// The RMSD map of the range, x fastest, owned by the caller; the run ends
// with the allocation message when the engine cannot have its blocks.
double *ComputeMap(const Comparison &c)
{
    double *map = RMSD(c.list1, c.w1, c.h1, c.d1, c.list2, c.w2, c.h2, c.d2, int(c.Dx1), int(c.Dy1), int(c.Dz1),
                       int(c.Dx2), int(c.Dy2), int(c.Dz2));
    if (!map)
        RawError(kNoMemory);
    return map;
}

// The nx x ny plane that every map slice passes through on its way to the
// writer, taken before anything is printed. The writer takes int sizes, so
// a wider plane counts as one that cannot be had: the allocation message.
Pixel **OutputPlane(const Comparison &c)
{
    if (c.nx() > INT_MAX || c.ny() > INT_MAX)
        RawError(kNoMemory);
    Pixel **plane = AllocPlane<Pixel>(static_cast<size_t>(c.nx()), static_cast<size_t>(c.ny()));
    if (!plane)
        RawError(kNoMemory);
    return plane;
}

// The smallest map entry: its index, its place in the range and its
// displacement.
struct Minimum {
    int64_t index, bx, by, bz;
    int Dx, Dy, Dz;
    double value;
};

// The first smallest entry in storage order: an entry replaces the best only
// when the best is strictly greater, so ties keep the earliest, a NaN never
// wins and a NaN first entry is never replaced.
Minimum FindMinimum(const Comparison &c, const double *map)
{
    const int64_t nx = c.nx(), ny = c.ny(), total = nx * ny * c.nz();
    int64_t best = 0;
    for (int64_t i = 1; i < total; ++i)
        if (map[best] > map[i])
            best = i;
    Minimum m;
    m.index = best;
    m.bx = best % nx, m.by = (best / nx) % ny, m.bz = best / (nx * ny);
    m.Dx = int(c.Dx1 + m.bx), m.Dy = int(c.Dy1 + m.by), m.Dz = int(c.Dz1 + m.bz);
    m.value = map[best];
    return m;
}

// The integer result line.
void PrintMinimum(const Comparison &c, const Minimum &m)
{
    if (c.series)
        std::printf("%d\t%d\t%d\t%le\n", m.Dx, m.Dy, m.Dz, m.value);
    else
        std::printf("%d\t%d\t%le\n", m.Dx, m.Dy, m.value);
}

#ifndef VELKOR_NO_SUBPIXEL
// The sub-pixel line: the parabola estimate around a minimum strictly inside
// the range on every axis of the form (images: x and y). A minimum on a
// border, or an axis of one value, prints nothing: its neighbours on that
// axis are not all in the map.
void PrintSubPixel(const Comparison &c, const double *map, const Minimum &m)
{
    const int64_t nx = c.nx(), ny = c.ny(), nz = c.nz();
    const bool insideZ = !c.series || (0 < m.bz && m.bz < nz - 1);
    if (!(0 < m.bx && m.bx < nx - 1 && 0 < m.by && m.by < ny - 1 && insideZ))
        return;
    const int64_t strides[3] = {1, nx, nx * ny};
    const int axes = c.series ? 3 : 2;
    double fm[3], fp[3], t[3];
    for (int a = 0; a < axes; ++a) {
        fm[a] = map[m.index - strides[a]];
        fp[a] = map[m.index + strides[a]];
    }
    const double value = SubPixel(fm, m.value, fp, axes, t);
    if (c.series)
        std::printf("%lf\t%lf\t%lf\t%le\n", m.Dx + t[0], m.Dy + t[1], m.Dz + t[2], value);
    else
        std::printf("%lf\t%lf\t%le\n", m.Dx + t[0], m.Dy + t[1], value);
}
#endif

void CopyPlane(Pixel **plane, const double *map, int64_t nx, int64_t ny)
{
    for (int64_t j = 0; j < ny; ++j)
        for (int64_t i = 0; i < nx; ++i)
            plane[j][i] = static_cast<Pixel>(map[j * nx + i]);
}

// Writes the map through plane after the result lines, which are flushed
// first (an image map may go to standard output): images one TIFF, series
// one numbered slice per z of the range. A failed store, or a slice name
// that does not fit, ends the run; slices stored before it stay.
void WriteMap(const Comparison &c, const double *map, Pixel **plane)
{
    const int64_t nx = c.nx(), ny = c.ny(), nz = c.nz();
    std::fflush(stdout);
    if (!c.series) {
        CopyPlane(plane, map, nx, ny);
        StoreImageFile_Float(c.output, int(nx), int(ny), plane, SIF_F_desc);
        return;
    }
    char name[kPathBuffer];
    for (int64_t k = 0; k < nz; ++k) {
        if (!NumberedSliceName(name, sizeof name, c.output, int(k), int(nz))) {
            std::fprintf(stderr, "%s : file not stored.\n", c.output);
            FatalExit();
        }
        CopyPlane(plane, map + k * ny * nx, nx, ny);
        StoreImageFile_Float(name, int(nx), int(ny), plane, SIF_F_desc);
    }
}

// Frees what the run holds: the second list, then the first (series only),
// the plane (may be null), the map.
void Release(const Comparison &c, double *map, Pixel **plane)
{
    if (c.series) {
        FreeSliceList(c.list2, c.d2);
        FreeSliceList(c.list1, c.d1);
    }
    if (plane)
        FreePlane(plane, static_cast<size_t>(c.ny()));
    FreeBlock(map);
}

} // namespace

int main(int argc, char **argv)
{
    const Comparison c = ParseCommandLine(argc, argv);
    double *map = ComputeMap(c);
    Pixel **plane = c.output ? OutputPlane(c) : nullptr;
    const Minimum best = FindMinimum(c, map);
    PrintMinimum(c, best);
#ifndef VELKOR_NO_SUBPIXEL
    PrintSubPixel(c, map, best);
#endif
    if (c.output)
        WriteMap(c, map, plane);
    Release(c, map, plane);
    return 0;
}
