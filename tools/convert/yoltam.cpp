// yoltam: a text image (width, height [, slices], then the values) to one
// float TIFF per slice, named by a pattern formatted with the slice index.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "block_allocator.h"
#include "imagelib.h"
#include "textimage.h"
#include "tool_support.h"

namespace {

// Refuses a slice name that would replace the text input while slices remain
// to be read from it. Only slices that the file can hold are looked at: a
// value takes at least a character and a separator.
void CheckOverwrites(FILE *in, const NamePattern &pattern, int W, int H, int S)
{
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const long long readable = std::min<long long>(S, (st.st_size + 1) / 2 / (static_cast<long long>(W) * H));
    OverwriteCheck check;
    check.Input(in, std::min<long long>(S - 1, readable));
    char name[kSliceName];
    for (int s = 0; s < readable; ++s)
        if (FormatName(pattern, s, name))
            check.Output(name, s);
    check.Check();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        Error("usage : yoltam image.txt TIFF_format");

    NamePattern pattern;
    if (!ParsePattern(argv[2], pattern))
        Error("bad TIFF_format: only text, %% and one integer conversion such as %03d are allowed.");

    FILE *in = argv[1][0] == '-' ? stdin : std::fopen(argv[1], "r");
    if (!in)
        Error("file not found.");

    int W, H, S;
    if (!ReadTextImageSize(in, W, H, S))
        Error("bad image size.");

    Pixel **rows = AllocPlane<Pixel>(W, H);
    if (!rows)
        Error("memory allocation error.");
    CheckOverwrites(in, pattern, W, H, S);

    double minimum = 0, maximum = 0;
    char name[kSliceName];
    for (int s = 0; s < S; ++s) {
        for (int y = 0; y < H; ++y) {
            Pixel *row = rows[y];
            for (int x = 0; x < W; ++x) {
                double v;
                if (std::fscanf(in, "%lf", &v) != 1)
                    Error("data read error");
                row[x] = static_cast<Pixel>(v);
            }
        }
        if (!FormatName(pattern, s, name))
            Error("too long file name.");
        StoreImageFile_Float(name, W, H, rows, SIF_F_desc);
        if (s == 0) {
            minimum = SIF_F_min;
            maximum = SIF_F_max;
        } else {
            if (minimum > SIF_F_min)
                minimum = SIF_F_min;
            if (SIF_F_max > maximum)
                maximum = SIF_F_max;
        }
    }
    std::printf("%lf\t%lf\n", minimum, maximum);

    if (in != stdin)
        std::fclose(in);
    FreePlane(rows, H);
    return 0;
}
