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

// What the command line gives besides the area: the form (6, 7 or 9
// arguments), the input and its extent, the slices cropped and the output.
struct Command {
    int form;
    const char *input;   // org.tif, or the series' directory
    char **paths;        // the series' slice paths; null for one image
    int W, H, D;         // the input's greatest width and height, its slice count
    int z1, z2;          // the slices cropped, inclusive
    const char *output;  // new.tif, or the output directory
};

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
        const int64_t n = y1 + r < h ? reach : 0;
        ConvertedRow(Fn[r], n ? rows[y1 + r] + x1 : nullptr, n, width, scale, offset, static_cast<Pixel>(offset));
    }
    FreeImageRows(rows, h);
    StoreImageFile_Float(output, static_cast<int>(width), y2 - y1 + 1, Fn, SIF_F_desc);
}

// The form by the argument count (program name excluded; the usage text for
// a count no form takes), then the input's extent (the image's header, or
// the series listed with every slice header), the area and the slices.
// "bad triming area." when the area does not lie in the input.
Command ParseCommandLine(int args, char **argv)
{
    if (args != 6 && args != 7 && args != 9)
        RawError(kUsage);
    Command cmd = {.form = args, .input = argv[1], .paths = nullptr, .W = 0, .H = 0, .D = 1, .z1 = 0, .z2 = 0,
                   .output = argv[args]};
    if (args != 6)
        CheckOutputDirectory(cmd.output);
    if (args == 6) {
        ReadImageFile_Float(cmd.input, &cmd.W, &cmd.H, nullptr, nullptr);
        x1 = ClampedInt(argv[2]), y1 = ClampedInt(argv[3]), x2 = ClampedInt(argv[4]), y2 = ClampedInt(argv[5]);
    } else {
        cmd.paths = CheckSliceImages_Float(cmd.input, argv[2], &cmd.W, &cmd.H, &cmd.D, nullptr);
        x1 = ClampedInt(argv[3]), y1 = ClampedInt(argv[4]);
        if (args == 7) {
            x2 = ClampedInt(argv[5]), y2 = ClampedInt(argv[6]);
            cmd.z2 = cmd.D - 1;
        } else {
            cmd.z1 = ClampedInt(argv[5]);
            x2 = ClampedInt(argv[6]), y2 = ClampedInt(argv[7]), cmd.z2 = ClampedInt(argv[8]);
        }
    }
    if (!(x1 >= 0 && x2 < cmd.W && x2 >= x1 && y1 >= 0 && y2 < cmd.H && y2 >= y1 && cmd.z1 >= 0 && cmd.z2 < cmd.D &&
          cmd.z2 >= cmd.z1))
        RawError("bad triming area.\n");
    return cmd;
}

// A slice name that does not fit its buffer ends the run, named in full.
[[noreturn]] void TooLong(const char *directory, const char *name)
{
    std::fprintf(stderr, "%s/%s : too long output path.\n", directory, name);
    FatalExit();
}

// The name of the slice's own file: the listed path less the input
// directory and the "/" after it.
const char *ListedName(const Command &cmd, int k) { return cmd.paths[k] + std::strlen(cmd.input) + 1; }

// The name of output slice k (from 0) of a series form into name: the
// same-name slice name of listed slice k, or the numbered slice name of k.
// False when it does not fit.
bool OutputName(const Command &cmd, int k, char (&name)[kPathBuffer])
{
    if (cmd.form == 7)
        return SameSliceName(name, sizeof name, cmd.output, ListedName(cmd, k));
    const int count = cmd.z2 - cmd.z1 + 1;
    return NumberedSliceName(name, sizeof name, cmd.output, k, count);
}

// Crops slices z1..z2 of a series into output slices 0, 1, ... Every name
// is checked before the first slice is written: in the same-name form each
// in turn, in the numbered form the last one, the longest. Then an output
// that would replace a slice that a later output slice reads is refused.
void CropSeries(const Command &cmd)
{
    const int count = cmd.z2 - cmd.z1 + 1;
    char name[kPathBuffer];
    if (cmd.form == 7) {
        for (int k = 0; k < count; ++k)
            if (!OutputName(cmd, k, name))
                TooLong(cmd.output, ListedName(cmd, k));
    } else if (!OutputName(cmd, count - 1, name)) {
        char last[32];
        std::snprintf(last, sizeof last, "%d.tif", count - 1);
        TooLong(cmd.output, last);
    }
    // Output slice k is written after the slice it is cut from is read.
    OverwriteCheck check;
    for (int k = 0; k < count; ++k) {
        OutputName(cmd, k, name);
        check.Input(cmd.paths[cmd.z1 + k], k);
        check.Output(name, k);
    }
    check.Check();
    for (int k = 0; k < count; ++k) {
        OutputName(cmd, k, name);
        Istrel(cmd.paths[cmd.z1 + k], name);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Command cmd = ParseCommandLine(argc - 1, argv);

    // The area lies inside an image the reader accepted, so both extents fit
    // an int; an image the writer could not store is refused here too.
    const int width = x2 - x1 + 1, height = y2 - y1 + 1;
    Fn = AllocStorablePlane<Pixel>(width, height);
    if (!Fn)
        RawError("memory allocation error.\n");

    if (cmd.form == 6)
        Istrel(cmd.input, cmd.output);
    else
        CropSeries(cmd);

    if (cmd.paths)
        FreeSliceList(cmd.paths, cmd.D);
    FreePlane(Fn, height);
    return 0;
}
