// Weighted sums over the pixels of one image or of a slice series, for the
// shape tools (harvix, tembrik). Every pixel weighs raw * scale + offset with
// the pair that Read returns; its indices enter the sums as exact doubles.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "imagelib.h"

// Zero-initialised by the callers: a sum not taken stays 0.
struct Moments {
    double S, Sx, Sy, Sz, Sxx, Syy, Szz, Sxy, Syz, Szx;
};

// Which sums are taken, each with its own order of the products:
//   kCentre: S, Sx = x*t, Sy = t*y, Sz = z*t;
//   kOval:   S, Sx, Sy = y*t, Sxx = x*(x*t), Syy = (y*t)*y, Sxy = (x*t)*y;
//   kOvoid:  all ten, the squares and the products of the indices formed
//            first, e.g. Sxx = (x*x)*t, Syz = (y*z)*t.
enum MomentKind { kCentre, kOval, kOvoid };

// Two sums side by side in one SSE2 register. Each lane is a chain of its
// own, added in pixel order, so every sum rounds exactly as the scalar
// chain would; pairing only halves the instructions of the series' sums.
typedef double Pair __attribute__((vector_size(16)));

// Adds one row of width pixels at row index y of slice z, in column order.
// The sums live in registers for the row; 1 * t is t exactly.
template <MomentKind kind>
inline void AddRow(Moments &m, const Pixel *row, int width, int y, int z, double offset, double scale)
{
    const double Y = y, Z = z;
    double X = 0;
    if constexpr (kind == kCentre) {
        Pair s = {m.S, m.Sx}, yz = {m.Sy, m.Sz};
        const Pair YZ = {Y, Z};
        for (int i = 0; i < width; ++i, X += 1) {
            const double t = row[i] * scale + offset;
            const Pair tt = {t, t};
            s += Pair{1, X} * tt;
            yz += YZ * tt;
        }
        m.S = s[0], m.Sx = s[1], m.Sy = yz[0], m.Sz = yz[1];
    } else if constexpr (kind == kOval) {
        double S = m.S, Sx = m.Sx, Sy = m.Sy, Sxx = m.Sxx, Syy = m.Syy, Sxy = m.Sxy;
        for (int i = 0; i < width; ++i, X += 1) {
            const double t = row[i] * scale + offset;
            S += t;
            Sx += X * t;
            Sxx += X * (X * t);
            Sy += Y * t;
            Syy += (Y * t) * Y;
            Sxy += (X * t) * Y;
        }
        m.S = S, m.Sx = Sx, m.Sy = Sy, m.Sxx = Sxx, m.Syy = Syy, m.Sxy = Sxy;
    } else {
        Pair s = {m.S, m.Sx}, yz = {m.Sy, m.Sz}, xx = {m.Sxx, m.Sxy}, yy = {m.Syy, m.Szz}, zz = {m.Syz, m.Szx};
        const Pair YZ = {Y, Z}, YYZZ = {Y * Y, Z * Z}, ZZ = {Z, Z};
        for (int i = 0; i < width; ++i, X += 1) {
            const double t = row[i] * scale + offset;
            const Pair tt = {t, t};
            s += Pair{1, X} * tt;
            yz += YZ * tt;
            xx += (Pair{X, X} * Pair{X, Y}) * tt;
            yy += YYZZ * tt;
            zz += (Pair{Y, X} * ZZ) * tt;
        }
        m.S = s[0], m.Sx = s[1], m.Sy = yz[0], m.Sz = yz[1], m.Sxx = xx[0], m.Sxy = xx[1];
        m.Syy = yy[0], m.Szz = yy[1], m.Syz = zz[0], m.Szx = zz[1];
    }
}

// Adds every row of one image read with Read, then frees it.
template <MomentKind kind>
inline void AddImage(Moments &m, Pixel **rows, int width, int height, int z, double offset, double scale)
{
    for (int y = 0; y < height; ++y)
        AddRow<kind>(m, rows[y], width, y, z, offset, scale);
    FreeImageRows(rows, height);
}

// One image: read it (its PV warning first), print "%d\t%d\n" with its
// size, sum it. A reader failure is fatal before anything is printed.
template <MomentKind kind> inline Moments ImageMoments(const char *path)
{
    int width, height;
    Pixel **rows;
    double offset, scale;
    Read(path, &width, &height, &rows, &offset, &scale);
    std::printf("%d\t%d\n", width, height);
    Moments m{};
    AddImage<kind>(m, rows, width, height, 0, offset, scale);
    return m;
}

// A slice series: list it, print "%d\t%d\t%d\n" with the lister's maximum
// width and height and the slice count before any slice is read, then read
// and sum the slices one at a time in list order, each at its own size
// (smaller slices add only their own pixels). A failure on a slice is fatal
// after the size line.
template <MomentKind kind> inline Moments SeriesMoments(const char *directory, const char *list)
{
    int width, height, count;
    char **paths = CheckSliceImages_Float(directory, list, &width, &height, &count, nullptr);
    std::printf("%d\t%d\t%d\n", width, height, count);
    Moments m{};
    for (int z = 0; z < count; ++z) {
        int w, h;
        Pixel **rows;
        double offset, scale;
        Read(paths[z], &w, &h, &rows, &offset, &scale);
        AddImage<kind>(m, rows, w, h, z, offset, scale);
        std::free(paths[z]);
        paths[z] = nullptr;
    }
    FreeSliceList(paths, count);
    return m;
}
