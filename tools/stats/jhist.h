// The joint histogram of two (jalbort) or three (drumvel) slice series: one
// axis per series, x from the first, y from the second, z from the third,
// counted slice index by slice index over the part that the slices share.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "block_allocator.h"
#include "imagelib.h"
#include "tool_support.h"

constexpr int kMaxAxes = 3;

// The counters; the block goes to the writer as it is.
typedef Pixel Counter;

// One axis: its series and its bins, from the five arguments dir, list,
// base, step, bins.
struct HistAxis {
    const char *dir, *list, *baseArg, *stepArg, *binsArg;
    char **paths;
    int width, height, count;  // the series' maxima and slice count
    int bins;
    double step, lower;        // bin i: [lower + i * step, lower + (i + 1) * step)
};

// Counters of bins (i, j, k) at planes[k][j][i]: one block, yBins * zBins
// row pointers into it, and plane k pointing at row k * yBins.
struct Histogram {
    int xBins, yBins, zBins;
    Counter ***planes;  // three axes only, else null
    Counter **rows;
};

// Lists the series of axes x, y, z (argv holds five arguments per axis) and
// warns once, without a path, when their maxima or slice counts differ.
inline void ListSeries(HistAxis *axes, int n, char **argv)
{
    for (int a = 0; a < n; ++a) {
        HistAxis &x = axes[a];
        char **arg = argv + 5 * a;
        x.dir = arg[0], x.list = arg[1], x.baseArg = arg[2], x.stepArg = arg[3], x.binsArg = arg[4];
        x.paths = CheckSliceImages_Float(x.dir, x.list, &x.width, &x.height, &x.count, nullptr);
    }
    for (int a = 1; a < n; ++a)
        if (axes[a].width != axes[0].width || axes[a].height != axes[0].height || axes[a].count != axes[0].count) {
            std::fputs("image size not match (warning).\n", stderr);
            break;
        }
}

// The bins, then the steps, of the axes in order: bins below 1 or a step
// below kNearZero end the run. A NaN step is not below and passes.
inline void CheckBinsAndSteps(HistAxis *axes, int n)
{
    static const char *const kBadBins[kMaxAxes] = {"bad number of bins along x.", "bad number of bins along y.",
                                                   "bad number of bins along z."};
    static const char *const kBadStep[kMaxAxes] = {"bad value of step along x.", "bad value of step along y.",
                                                   "bad value of step along z."};
    for (int a = 0; a < n; ++a) {
        axes[a].bins = ClampedInt(axes[a].binsArg);
        if (axes[a].bins < 1)
            Error(kBadBins[a]);
    }
    for (int a = 0; a < n; ++a) {
        axes[a].step = std::atof(axes[a].stepArg);
        if (axes[a].step < kNearZero)
            Error(kBadStep[a]);
    }
}

// The zeroed counters for the bins of the axes: the plane pointers (three
// axes), the row pointers, the block. A plane the writer could not store,
// or any allocation that fails, ends the run with "memory allocation error.".
inline Histogram AllocHistogram(const HistAxis *axes, int n)
{
    Histogram hg = {axes[0].bins, axes[1].bins, n == 3 ? axes[2].bins : 1, nullptr, nullptr};
    if (!StorableImageSize(hg.xBins, hg.yBins))
        Error("memory allocation error.");
    if (n == 3) {
        hg.planes = static_cast<Counter ***>(AllocBlock(static_cast<size_t>(hg.zBins), sizeof(Counter **)));
        if (!hg.planes)
            Error("memory allocation error.");
    }
    const size_t rowCount = static_cast<size_t>(hg.yBins) * static_cast<size_t>(hg.zBins);
    hg.rows = AllocPlane<Counter>(static_cast<size_t>(hg.xBins), rowCount, true);
    if (!hg.rows)
        Error("memory allocation error.");
    if (hg.planes)
        for (int k = 0; k < hg.zBins; ++k)
            hg.planes[k] = hg.rows + static_cast<size_t>(k) * hg.yBins;
    return hg;
}

// Frees the counters and their pointers; hg holds none afterwards.
inline void FreeHistogram(Histogram &hg)
{
    FreePlane(hg.rows, static_cast<size_t>(hg.yBins) * hg.zBins);
    FreeBlock(hg.planes);
    hg.rows = nullptr;
    hg.planes = nullptr;
}

// Each axis's lower edge, base - step * 0.5.
inline void SetLowerEdges(HistAxis *axes, int n)
{
    for (int a = 0; a < n; ++a)
        axes[a].lower = std::atof(axes[a].baseArg) - axes[a].step * 0.5;
}

// The bin of v on one axis, or false when v is dropped: below the lower edge,
// NaN, or at or past the last bin (a q beyond the int range included).
inline bool Bin(double v, double lower, double step, double bins, int &index)
{
    if (!(v >= lower))
        return false;
    const double q = (v - lower) / step;
    if (!(q >= 0 && q < bins))
        return false;
    index = static_cast<int>(q);
    return true;
}

// Counts rows 0 to h - 1, columns 0 to w - 1 of one slice per axis into the
// block of counters. Once an axis drops a pixel, the later ones are not
// looked at.
template <int N> void CountSlices(const HistAxis *axes, Pixel **const *slices, int w, int h, Counter *counts)
{
    double lower[N], step[N], bins[N];
    size_t stride[N];
    size_t s = 1;
    for (int a = 0; a < N; ++a) {
        lower[a] = axes[a].lower, step[a] = axes[a].step, bins[a] = axes[a].bins;
        stride[a] = s;
        s *= static_cast<size_t>(axes[a].bins);
    }
    for (int r = 0; r < h; ++r) {
        const Pixel *p[N];
        for (int a = 0; a < N; ++a)
            p[a] = slices[a][r];
        for (int c = 0; c < w; ++c) {
            size_t index = 0;
            int a = 0;
            for (int i; a < N && Bin(p[a][c], lower[a], step[a], bins[a], i); ++a)
                index += static_cast<size_t>(i) * stride[a];
            if (a == N)
                counts[index] += 1.0;
        }
    }
}

// Walks slice indexes 0 to the smallest count minus 1: reads slice k of every
// axis in order, counts their common part and frees them. Then frees the
// slice lists.
template <int N> void CountSeries(HistAxis *axes, Histogram &hg)
{
    int n = axes[0].count;
    for (int a = 1; a < N; ++a)
        if (axes[a].count < n)
            n = axes[a].count;
    for (int k = 0; k < n; ++k) {
        Pixel **slices[N];
        int width[N], height[N];
        for (int a = 0; a < N; ++a)
            Read(axes[a].paths[k], &width[a], &height[a], &slices[a]);
        int w = width[0], h = height[0];
        for (int a = 1; a < N; ++a) {
            if (width[a] < w)
                w = width[a];
            if (height[a] < h)
                h = height[a];
        }
        CountSlices<N>(axes, slices, w, h, hg.rows[0]);
        for (int a = 0; a < N; ++a)
            FreeImageRows(slices[a], height[a]);
    }
    for (int a = 0; a < N; ++a) {
        FreeSliceList(axes[a].paths, axes[a].count);
        axes[a].paths = nullptr;
    }
}

// Every counter above 0 becomes log2(counter) + 1; a 0 stays 0.
inline void LogScale(Counter **rows, int width, int height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (rows[y][x] > 0)
                rows[y][x] = std::log2(rows[y][x]) + 1;
}
