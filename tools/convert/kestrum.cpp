// kestrum: every pixel value v of an image or a slice series becomes exp(-v).
// Built with LORNET it is lornet, the inverse: v becomes -ln(v).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib.h"
#include "tool_support.h"

namespace {

#ifdef LORNET
const char Usage[] = "usage : lornet XT.tif XP.tif\n        lornet XT/ nameFile XP/\n";
// No logarithm for v <= 0 or NaN: those give negative zero.
inline double Formula(double v) { return v > 0 ? -std::log(v) : -0.0; }
#define CONVERTER Lornet
#else
const char Usage[] = "usage : kestrum XP.tif XT.tif\n        kestrum XP/ nameFile XT/\n";
inline double Formula(double v) { return std::exp(-v); }
#define CONVERTER Kestrum
#endif

// The image at input to the image at output, of the same size: every value,
// converted to its pixel value (raw * scale + offset), through the formula.
void CONVERTER(const char *input, const char *output)
{
    int width, height;
    Pixel **rows;
    char *description;
    int bits = ReadImageFile_Float(input, &width, &height, &rows, &description);
    double offset, scale;
    PVCoefficients(input, bits, description, &offset, &scale);
    for (int y = 0; y < height; ++y) {
        Pixel *row = rows[y];
        for (int x = 0; x < width; ++x) {
            double v = row[x] * scale + offset;
            row[x] = static_cast<Pixel>(Formula(v));
        }
    }
    StoreImageFile_Float(output, width, height, rows, SIF_F_desc);
    FreeImageRows(rows, height);
}

// Refuses, before any slice is converted, an output that would replace a
// slice still to be read: slice k is written after it is read, over itself
// when in place, but over no later slice. A name too long for the path
// buffer is left to its turn.
void CheckSeriesOverwrites(char **paths, int count, size_t nameOffset, const char *outDir)
{
    char output[kPathBuffer];
    OverwriteCheck check;
    for (int k = 0; k < count; ++k) {
        if (!SameSliceName(output, sizeof output, outDir, paths[k] + nameOffset))
            continue;
        check.Input(paths[k], k);
        check.Output(output, k);
    }
    check.Check();
}

// Every slice of the series inDir and list, in list order, to the slice of
// the same name in outDir. A name too long for the path buffer ends the run
// at its turn; the slices before it stay written.
void ConvertSeries(const char *inDir, const char *list, const char *outDir)
{
    CheckOutputDirectory(outDir);
    int count = 0;
    char **paths = CheckSliceImages_Float(inDir, list, nullptr, nullptr, &count, nullptr);
    // Each listed path is the input directory, "/" and the name as listed.
    const size_t nameOffset = std::strlen(inDir) + 1;
    CheckSeriesOverwrites(paths, count, nameOffset, outDir);
    char output[kPathBuffer];
    for (int k = 0; k < count; ++k) {
        const char *name = paths[k] + nameOffset;
        if (!SameSliceName(output, sizeof output, outDir, name)) {
            std::fprintf(stderr, "%s/%s : too long output path.\n", outDir, name);
            FatalExit();
        }
        CONVERTER(paths[k], output);
        std::free(paths[k]);
    }
    std::free(paths);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3)
        CONVERTER(argv[1], argv[2]);
    else if (argc == 4)
        ConvertSeries(argv[1], argv[2], argv[3]);
    else
        RawError(Usage);
    return 0;
}
