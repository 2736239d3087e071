// Pieces shared by the resampling programs: the automatic output grid, the
// given grid and the edge rule of the interpolation.
#pragma once

#include <cstdlib>

#include "imagelib.h"
#include "tool_support.h"

// Extent of one output axis over the corners of the input box: start at the
// corner on the input origin (0) and take values[0..n) in order, each the
// output coordinate of one further corner. A value that is not a number
// changes neither end. min receives the smallest; returns largest - smallest,
// never negative (infinite when a corner is).
inline double CornerExtent(const double *values, int n, double *min)
{
    double lo = 0, hi = 0;
    for (int i = 0; i < n; ++i) {
        const double v = values[i];
        if (v < lo)
            lo = v;
        else if (v > hi)
            hi = v;
    }
    *min = lo;
    return hi - lo;
}

// The automatic size of an axis: the extent rounded to the nearest integer,
// halves upward. An extent whose size does not fit an int is fatal.
inline int AutomaticSize(double extent)
{
    const double t = extent + 0.5;
    if (!(t < 2147483648.0))
        Error("bad image size.");
    return static_cast<int>(t);
}

// An automatic grid whose rows would hold no pixel, or that has no rows, is
// refused: the writer stores no empty image.
inline void CheckAutomaticPlane(int Nh, int Nv)
{
    if (Nh < 1 || Nv < 1)
        Error("bad image size.");
}

// A size from the command line (atoi, clamped); below 1 is fatal.
inline int GivenSize(const char *text)
{
    const int n = ClampedInt(text);
    if (n < 1)
        Error("bad image size.");
    return n;
}

// An output grid on N axes (h, v and for a volume d): corner[a] is the
// output coordinate where cell 0 begins on axis a, size[a] the cell count.
template <int N> struct Grid {
    double corner[N];
    int size[N];
};

// The given grid: the corner from args[0..N) (as by atof); with sized the
// sizes from args[N..2N), each read only after the one before it passed
// GivenSize; without, the input's sizes.
template <int N> Grid<N> GivenGrid(char *const *args, bool sized, const int (&input)[N])
{
    Grid<N> g;
    for (int a = 0; a < N; ++a)
        g.corner[a] = std::atof(args[a]);
    for (int a = 0; a < N; ++a)
        g.size[a] = sized ? GivenSize(args[N + a]) : input[a];
    return g;
}

// The two cells whose centres enclose coordinate c on an axis of n cells, and
// the position f of c between those centres. Within half a cell of either
// edge both are the edge cell; a c that is not a number takes the last cell
// and a NaN f. lower and upper always lie in [0, n) for n >= 1.
struct Enclosing {
    int lower, upper;
    double f;
};

inline Enclosing Enclose(double c, int n)
{
    const double t = c + 0.5;
    if (t < 1)
        return {0, 0, t};
    if (t < n) {
        const int upper = static_cast<int>(t);
        return {upper - 1, upper, t - upper};
    }
    return {n - 1, n - 1, t - n};
}
