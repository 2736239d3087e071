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

[[noreturn]] void Fail(const char *message)
{
    std::fputs(message, stderr);
    FatalExit();
}

void CopyPlane(Pixel **plane, const double *map, int64_t nx, int64_t ny)
{
    for (int64_t j = 0; j < ny; ++j)
        for (int64_t i = 0; i < nx; ++i)
            plane[j][i] = static_cast<Pixel>(map[j * nx + i]);
}

} // namespace

int main(int argc, char **argv)
{
    const bool series = argc == 5 || argc == 6 || argc == 11 || argc == 12;
    const bool image = argc == 3 || argc == 4 || argc == 7 || argc == 8;
    if (!series && !image)
        Fail(kUsage);
    const bool given = argc >= 7;
    const bool writes = argc == 4 || argc == 8 || argc == 6 || argc == 12;
    if (writes && series)
        CheckOutputDirectory(argv[argc - 1]);

    char **list1, **list2;
    int w1 = 0, h1 = 0, d1 = 1, w2 = 0, h2 = 0, d2 = 1;
    if (image) {
        ReadImageFile_Float(argv[1], &w1, &h1, nullptr, nullptr);
        ReadImageFile_Float(argv[2], &w2, &h2, nullptr, nullptr);
        list1 = &argv[1];
        list2 = &argv[2];
    } else {
        int bits = 0;
        list1 = CheckSliceImages_Float(argv[1], argv[2], &w1, &h1, &d1, &bits);
        list2 = CheckSliceImages_Float(argv[3], argv[4], &w2, &h2, &d2, &bits);
    }

    int64_t Dx1, Dy1, Dz1 = 0, Dx2, Dy2, Dz2 = 0;
    if (!given) {
        Dx1 = 1 - int64_t(w2);
        Dx2 = int64_t(w1) - 1;
        Dy1 = 1 - int64_t(h2);
        Dy2 = int64_t(h1) - 1;
        if (series) {
            Dz1 = 1 - int64_t(d2);
            Dz2 = int64_t(d1) - 1;
        }
    } else if (image) {
        Dx1 = ClampedInt(argv[3]);
        Dy1 = ClampedInt(argv[4]);
        Dx2 = ClampedInt(argv[5]);
        Dy2 = ClampedInt(argv[6]);
    } else {
        Dx1 = ClampedInt(argv[5]);
        Dy1 = ClampedInt(argv[6]);
        Dz1 = ClampedInt(argv[7]);
        Dx2 = ClampedInt(argv[8]);
        Dy2 = ClampedInt(argv[9]);
        Dz2 = ClampedInt(argv[10]);
    }
    if (!(Dx1 > -int64_t(w2) && Dx2 < w1 && Dx1 <= Dx2) || !(Dy1 > -int64_t(h2) && Dy2 < h1 && Dy1 <= Dy2) ||
        !(Dz1 > -int64_t(d2) && Dz1 <= Dz2 && Dz2 < d1))
        Fail("bad range of displacement.\n");

    double *map = RMSD(list1, w1, h1, d1, list2, w2, h2, d2, int(Dx1), int(Dy1), int(Dz1), int(Dx2), int(Dy2),
                       int(Dz2));
    if (!map)
        Fail("memory allocation error.\n");
    const int64_t nx = Dx2 - Dx1 + 1, ny = Dy2 - Dy1 + 1, nz = Dz2 - Dz1 + 1;

    Pixel **plane = nullptr;
    if (writes) {
        // The writer takes int sizes.
        if (nx > INT_MAX || ny > INT_MAX)
            Fail("memory allocation error.\n");
        plane = AllocPlane<Pixel>(static_cast<size_t>(nx), static_cast<size_t>(ny));
        if (!plane)
            Fail("memory allocation error.\n");
    }

    const int64_t total = nx * ny * nz;
    int64_t best = 0;
    for (int64_t i = 1; i < total; ++i)
        if (map[best] > map[i])
            best = i;
    const int64_t bx = best % nx, by = (best / nx) % ny, bz = best / (nx * ny);
    const int Dx = int(Dx1 + bx), Dy = int(Dy1 + by), Dz = int(Dz1 + bz);
    const double f0 = map[best];
    if (image)
        std::printf("%d\t%d\t%le\n", Dx, Dy, f0);
    else
        std::printf("%d\t%d\t%d\t%le\n", Dx, Dy, Dz, f0);

#ifndef VELKOR_NO_SUBPIXEL
    const bool insideZ = image || (0 < bz && bz < nz - 1);
    if (0 < bx && bx < nx - 1 && 0 < by && by < ny - 1 && insideZ) {
        const int64_t strides[3] = {1, nx, nx * ny};
        const int axes = image ? 2 : 3;
        double fm[3], fp[3], t[3];
        for (int a = 0; a < axes; ++a) {
            fm[a] = map[best - strides[a]];
            fp[a] = map[best + strides[a]];
        }
        const double value = SubPixel(fm, f0, fp, axes, t);
        const double estimate[3] = {Dx + t[0], Dy + t[1], image ? 0.0 : Dz + t[2]};
        if (image)
            std::printf("%lf\t%lf\t%le\n", estimate[0], estimate[1], value);
        else
            std::printf("%lf\t%lf\t%lf\t%le\n", estimate[0], estimate[1], estimate[2], value);
    }
#endif

    if (writes) {
        std::fflush(stdout);
        if (image) {
            CopyPlane(plane, map, nx, ny);
            StoreImageFile_Float(argv[argc - 1], int(nx), int(ny), plane, SIF_F_desc);
        } else {
            const char *directory = argv[argc - 1];
            char name[2048];
            for (int64_t k = 0; k < nz; ++k) {
                if (!NumberedSliceName(name, sizeof name, directory, int(k), int(nz))) {
                    std::fprintf(stderr, "%s : file not stored.\n", directory);
                    FatalExit();
                }
                CopyPlane(plane, map + k * ny * nx, nx, ny);
                StoreImageFile_Float(name, int(nx), int(ny), plane, SIF_F_desc);
            }
        }
    }

    if (series) {
        FreeSliceList(list2, d2);
        FreeSliceList(list1, d1);
    }
    if (plane)
        FreePlane(plane, static_cast<size_t>(ny));
    FreeBlock(map);
    return 0;
}
