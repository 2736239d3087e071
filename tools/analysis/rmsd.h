// RMSD map engine of velkor: the per-axis plan (read windows, lags and
// transform lengths), the map itself, its windowing read and the sub-pixel
// estimate of the command line.
#pragma once

#include <algorithm>
#include <cstdint>

struct AxisPlan {
    int64_t extent1, extent2;  // samples read from image 1 and image 2
    int64_t offset1, offset2;  // first sample read from each image
    int64_t first, last;       // lag l stands for displacement l + offset1 - offset2
    int64_t span;              // transform indices the lags need
    int64_t length;            // transform length, a power of two
};

// e1, e2: the images' extents on the axis; d1 ... d2: its displacements.
// 64-bit throughout, so no sum of 32-bit inputs can overflow.
inline AxisPlan PlanAxis(int64_t e1, int64_t e2, int64_t d1, int64_t d2)
{
    AxisPlan p;
    p.extent1 = std::min(e1, e2 + d2);
    p.extent2 = std::min(e2, e1 - d1);
    if (d2 < 0) {
        p.offset1 = 0;
        p.offset2 = -d2;
        p.extent2 -= p.offset2;
        p.first = d1 - d2;
        p.last = 0;
        p.span = d2 - d1 + 1;
    } else if (d1 <= 0) {
        p.offset1 = p.offset2 = 0;
        p.first = d1;
        p.last = d2;
        p.span = std::max(1 - d1, 1 + d2);
    } else {
        p.offset1 = d1;
        p.extent1 -= d1;
        p.offset2 = 0;
        p.first = 0;
        p.last = d2 - d1;
        p.span = d2 - d1 + 1;
    }
    const int64_t need = p.span + std::max(p.extent1, p.extent2);
    p.length = 1;
    while (p.length < need)
        p.length <<= 1;
    return p;
}

// Samples of the axis where both windows meet at a lag.
inline int64_t Overlap(const AxisPlan &p, int64_t lag)
{
    if (lag < 0)
        return lag < p.extent1 - p.extent2 ? p.extent2 + lag : p.extent1;
    return lag < p.extent1 - p.extent2 ? p.extent2 : p.extent1 - lag;
}

// Transform index of a lag.
inline int64_t LagIndex(const AxisPlan &p, int64_t lag) { return lag < 0 ? p.length + lag : lag; }

// Sub-pixel estimate around a minimum f0 from its neighbours fm[a] (one less)
// and fp[a] (one more) on each axis: t[a] is the vertex offset of the
// parabola through the three values; the result is the estimated value, f0
// less the parabolas' drops. No guard on a flat neighbourhood.
inline double SubPixel(const double *fm, double f0, const double *fp, int axes, double *t)
{
    double drop = 0;
    for (int a = 0; a < axes; ++a) {
        t[a] = 0.5 * (fm[a] - fp[a]) / (fm[a] + fp[a] - 2 * f0);
        drop += (fm[a] - fp[a]) * t[a];
    }
    return f0 - 0.25 * drop;
}

// The RMSD map over the box (Dx1, Dy1, Dz1) ... (Dx2, Dy2, Dz2), x fastest,
// of image 2 (list2: its slice paths, w2 x h2 x d2) placed on image 1 at
// every displacement; null when a block cannot be obtained (the blocks
// taken before it are freed) or the box leaves no overlap. The caller checks
// the box and frees the map with FreeBlock.
double *RMSD(char **list1, int w1, int h1, int d1, char **list2, int w2, int h2, int d2, int Dx1, int Dy1, int Dz1,
             int Dx2, int Dy2, int Dz2);

// Windowing read: the converted values of the window (x0, y0, columns, rows)
// of one slice into destination; cells outside the slice get the converted
// value of raw 0.
void Read(const char *path, int64_t x0, int64_t y0, int64_t columns, int64_t rows, double **destination);
