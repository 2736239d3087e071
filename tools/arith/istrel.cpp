// istrel: crops an inclusive rectangle out of an image or out of every slice
// of a series, or an inclusive box out of a series. Values pass through the
// PV conversion; where a slice is smaller than the area, the output takes the
// slice's offset, the value of a stored 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_allocator.h"
#include "imagelib.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : istrel org.tif x1 y1 x2 y2 new.tif\n"
                      "        istrel org/ nameFile x1 y1 x2 y2 new/\n"
                      "        istrel org/ nameFile x1 y1 z1 x2 y2 z2 new/\n";

// The crop area, inclusive, in input pixel coordinates, and the output
// image, reused for every slice.
int x1, y1, x2, y2;
Pixel **Fn;

// This program links no Error: its messages carry their own newline.
[[noreturn]] void Fail(const char *message)
{
    std::fputs(message, stderr);
    FatalExit();
}

// Crops input into Fn and stores Fn at output. Source pixels beyond the
// image read as a stored 0. Reader and writer failures are fatal.
void Istrel(const char *input, const char *output)
{
    int w, h;
    Pixel **rows;
    double offset, scale;
    Read(input, &w, &h, &rows, &offset, &scale);
    const int64_t width = int64_t{x2} - x1 + 1;
    // Output columns that the image reaches, the same on every row it has.
    const int64_t reach = w - int64_t{x1} < 0 ? 0 : w - int64_t{x1} < width ? w - int64_t{x1} : width;
    for (int64_t r = 0; r <= int64_t{y2} - y1; ++r) {
        Pixel *out = Fn[r];
        int64_t c = 0;
        if (y1 + r < h && reach > 0) {
            const Pixel *in = rows[y1 + r] + x1;
            for (; c < reach; ++c)
                out[c] = in[c] * scale + offset;
        }
        for (; c < width; ++c)
            out[c] = offset;
    }
    FreeImageRows(rows, h);
    StoreImageFile_Float(output, static_cast<int>(width), y2 - y1 + 1, Fn, SIF_F_desc);
}

// A slice name that does not fit its buffer ends the run, named in full.
[[noreturn]] void TooLong(const char *directory, const char *name)
{
    std::fprintf(stderr, "%s/%s : too long output path.\n", directory, name);
    FatalExit();
}

} // namespace

int main(int argc, char **argv)
{
    const int args = argc - 1;
    if (args != 6 && args != 7 && args != 9)
        Fail(kUsage);
    if (args != 6)
        CheckOutputDirectory(argv[args]);

    int W, H, D;
    int z1, z2;
    char **paths = nullptr;
    if (args == 6) {
        ReadImageFile_Float(argv[1], &W, &H, nullptr, nullptr);
        D = 1;
        x1 = ClampedInt(argv[2]), y1 = ClampedInt(argv[3]), x2 = ClampedInt(argv[4]), y2 = ClampedInt(argv[5]);
        z1 = z2 = 0;
    } else {
        paths = CheckSliceImages_Float(argv[1], argv[2], &W, &H, &D, nullptr);
        x1 = ClampedInt(argv[3]), y1 = ClampedInt(argv[4]);
        if (args == 7) {
            x2 = ClampedInt(argv[5]), y2 = ClampedInt(argv[6]);
            z1 = 0, z2 = D - 1;
        } else {
            z1 = ClampedInt(argv[5]);
            x2 = ClampedInt(argv[6]), y2 = ClampedInt(argv[7]), z2 = ClampedInt(argv[8]);
        }
    }

    if (!(x1 >= 0 && x2 < W && x2 >= x1 && y1 >= 0 && y2 < H && y2 >= y1 && z1 >= 0 && z2 < D && z2 >= z1))
        Fail("bad triming area.\n");

    // The area lies inside an image the reader accepted, so both extents fit
    // an int; an image the writer could not store is refused here too.
    const int width = x2 - x1 + 1, height = y2 - y1 + 1;
    if (!StorableImageSize(width, height))
        Fail("memory allocation error.\n");
    Fn = AllocPlane<Pixel>(width, height);
    if (!Fn)
        Fail("memory allocation error.\n");

    char name[2048];
    const char *outDir = argv[args];
    // Output slice k is written after the slice it is cut from is read.
    OverwriteCheck check;
    if (args == 6) {
        Istrel(argv[1], argv[6]);
    } else if (args == 7) {
        // Each listed path is the input directory, "/" and the name as listed.
        const size_t nameOffset = std::strlen(argv[1]) + 1;
        // Every name is checked before the first slice is written.
        for (int k = 0; k < D; ++k)
            if (!SameSliceName(name, sizeof name, outDir, paths[k] + nameOffset))
                TooLong(outDir, paths[k] + nameOffset);
        for (int k = 0; k < D; ++k) {
            SameSliceName(name, sizeof name, outDir, paths[k] + nameOffset);
            check.Input(paths[k], k);
            check.Output(name, k);
        }
        check.Check();
        for (int k = 0; k < D; ++k) {
            SameSliceName(name, sizeof name, outDir, paths[k] + nameOffset);
            Istrel(paths[k], name);
        }
    } else {
        const int count = z2 - z1 + 1;
        // Every name has the digits of count - 1, so the longest is the last.
        if (!NumberedSliceName(name, sizeof name, outDir, count - 1, count)) {
            char last[32];
            std::snprintf(last, sizeof last, "%d.tif", count - 1);
            TooLong(outDir, last);
        }
        for (int i = z1; i <= z2; ++i) {
            NumberedSliceName(name, sizeof name, outDir, i - z1, count);
            check.Input(paths[i], i - z1);
            check.Output(name, i - z1);
        }
        check.Check();
        for (int i = z1; i <= z2; ++i) {
            NumberedSliceName(name, sizeof name, outDir, i - z1, count);
            Istrel(paths[i], name);
        }
    }

    if (paths)
        FreeSliceList(paths, D);
    FreePlane(Fn, height);
    return 0;
}
