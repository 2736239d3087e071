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

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3) {
        CONVERTER(argv[1], argv[2]);
        return 0;
    }
    if (argc != 4) {
        std::fputs(Usage, stderr);
        return 1;
    }

    const char *inDir = argv[1], *outDir = argv[3];
    CheckOutputDirectory(outDir);
    int count = 0;
    char **paths = CheckSliceImages_Float(inDir, argv[2], nullptr, nullptr, &count, nullptr);
    // Each listed path is the input directory, "/" and the name as listed.
    size_t nameOffset = std::strlen(inDir) + 1;
    char output[2048];
    // Slice k is written after it is read, over itself when in place, but
    // over no slice still to be read.
    OverwriteCheck check;
    for (int k = 0; k < count; ++k) {
        const char *name = paths[k] + nameOffset;
        if (!SameSliceName(output, sizeof output, outDir, name))
            continue; // refused below, when its turn comes
        check.Input(paths[k], k);
        check.Output(output, k);
    }
    check.Check();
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
    return 0;
}
