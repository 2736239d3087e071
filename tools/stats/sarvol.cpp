// sarvol: per-pixel mean and population standard deviation of two or more
// images of one size, one input in memory at a time.
#include <cmath>
#include <cstdio>

#include "block_allocator.h"
#include "imagelib.h"
#include "tool_support.h"
#include "words.h"

namespace {

const char kUsage[] = "usage : sarvol {TIFFs} mean.tif SD.tif";

int S0;      // images added so far
int Nx, Ny;  // the size of the first image
Pixel **S1;  // per pixel, the sum of the values; then the mean
Pixel **S2;  // per pixel, the sum of the squares; then the SD

// Reads path, converts it to pixel values and adds it into the sums. The
// first image fixes the size and brings the sums; any other size ends the
// run with the path and " : image size not match.".
void S012(const char *path)
{
    int width, height;
    Pixel **rows;
    Read(path, &width, &height, &rows);
    ++S0;
    if (S0 == 1) {
        Nx = width;
        Ny = height;
        // Sums the writer could not store are refused before they are taken.
        if (!StorableImageSize(Nx, Ny))
            Error("memory allocation error.");
        S1 = AllocPlane<Pixel>(Nx, Ny, true);
        if (!S1)
            Error("memory allocation error.");
        S2 = AllocPlane<Pixel>(Nx, Ny, true);
        if (!S2)
            Error("memory allocation error.");
    } else if (width != Nx || height != Ny) {
        ImageSizeNotMatch(path);
    }
    for (int y = 0; y < Ny; ++y) {
        const Pixel *in = rows[y];
        Pixel *s1 = S1[y], *s2 = S2[y];
        for (int x = 0; x < Nx; ++x) {
            const Pixel v = in[x];
            s1[x] += v;
            s2[x] += v * v;
        }
    }
    FreeImageRows(rows, height);
}

// The sums of n images into their mean and SD, in place. A variance that
// rounding leaves below 0 has the SD 0; a NaN variance gives a NaN SD.
void MeanAndSD(int n)
{
    const double count = n;
    for (int y = 0; y < Ny; ++y) {
        Pixel *s1 = S1[y], *s2 = S2[y];
        for (int x = 0; x < Nx; ++x) {
            const double m = s1[x] / count;
            const double variance = s2[x] / count - m * m;
            s1[x] = m;
            s2[x] = variance < 0 ? 0 : std::sqrt(variance);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        Error(kUsage);
    if (argc == 3) {
        char word[kWordBuffer];
        while (const char *path = NextPath(word))
            S012(path);
    } else {
        for (int i = 1; i < argc - 2; ++i)
            S012(argv[i]);
    }
    if (S0 < 2)
        Error("too few TIFF.");
    MeanAndSD(S0);
    StoreImageFile_Float(argv[argc - 2], Nx, Ny, S1, SIF_F_desc);
    StoreImageFile_Float(argv[argc - 1], Nx, Ny, S2, SIF_F_desc);
    FreePlane(S2, Ny);
    FreePlane(S1, Ny);
    return 0;
}
