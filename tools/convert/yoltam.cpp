// yoltam: a text image (width, height [, slices], then the values) to one
// float TIFF per slice, named by a pattern formatted with the slice index.
#include <cstdio>

#include "imagelib.h"
#include "textimage.h"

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
