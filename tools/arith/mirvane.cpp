// mirvane (and, built with ORVAST, orvast): mean of 2D images placed at
// integer offsets on one plane; pixels that no image covers take the none
// value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib.h"
#include "placement.h"
#include "tool_support.h"

namespace {

#ifdef ORVAST
typedef uint16_t Count;
const char kUsage[] = "usage : orvast {(TIFF Ox Oy) ...} none {x1 y1 x2 y2} TIFF";
#else
typedef int32_t Count;
const char kUsage[] = "usage : mirvane {(TIFF Ox Oy) ...} none {x1 y1 x2 y2} TIFF";
#endif

struct PlacedImage {
    char *path;
    int ox, oy;
    int width, height;
    PlacedImage *next;
};

PlacedImage *list = nullptr;

BoxAxis boxX, boxY;

PlacedImage *NewEntry(const char *path)
{
    PlacedImage *e = static_cast<PlacedImage *>(std::malloc(sizeof(PlacedImage)));
    if (!e)
        Error("list memory allocation error.");
    e->path = strdup(path);
    if (!e->path)
        Error("list memory allocation error.");
    return e;
}

void List(const char *path, int ox, int oy)
{
    // The two programs differ in which comes first: the entry or the header.
#ifdef ORVAST
    PlacedImage *e = NewEntry(path);
    ReadImageFile_Float(path, &e->width, &e->height, nullptr, nullptr);
#else
    int width, height;
    ReadImageFile_Float(path, &width, &height, nullptr, nullptr);
    PlacedImage *e = NewEntry(path);
    e->width = width;
    e->height = height;
#endif
    e->ox = ox;
    e->oy = oy;
    e->next = list;
    boxX.Take(!list, ox, e->width);
    boxY.Take(!list, oy, e->height);
    list = e;
}

// Lines as by "%s %d %d": a path alone, or with one number, is placed at
// (0, 0).
void ListPlacements()
{
    ReadPlacementList<1, 2>([](const PlacementFields<1, 2> &f, int fields) {
        if (fields == 3)
            List(f.word[0], f.number[0], f.number[1]);
        else if (fields > 0)
            List(f.word[0], 0, 0);
    });
    if (!list)
        Error("no image.");
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc;
    if (n % 3 == 2 || n == 1 || n == 4)
        Error(kUsage);
    const bool area = n % 3 == 1;
    const int j = n - 4 * (n % 3);
    const int triplets = (j - 3) / 3;
    const char *noneArg = argv[3 * triplets + 1];
    const char *output = argv[n - 1];

    if (triplets == 0) {
        ListPlacements();
    } else {
        // Last to first, so that the list ends up in argument order.
        for (int t = triplets - 1; t >= 0; --t)
            List(argv[3 * t + 1], ClampedInt(argv[3 * t + 2]), ClampedInt(argv[3 * t + 3]));
    }

    int64_t x0 = boxX.min, y0 = boxY.min, W = boxX.max - boxX.min + 1, H = boxY.max - boxY.min + 1;
    if (area) {
        const int64_t x1 = ClampedInt(argv[3 * triplets + 2]), y1 = ClampedInt(argv[3 * triplets + 3]);
        const int64_t x2 = ClampedInt(argv[3 * triplets + 4]), y2 = ClampedInt(argv[3 * triplets + 5]);
        if (!boxX.Meets(x1, x2) || !boxY.Meets(y1, y2))
            Error("bad area.");
        x0 = x1, y0 = y1, W = x2 - x1 + 1, H = y2 - y1 + 1;
    }

    MeanPlanes<Count> planes(x0, y0, W, H);
    planes.Allocate();

    auto meets = [&](const PlacedImage *e) {
        const int64_t ox = e->ox, oy = e->oy;
        return ox < x0 + W && x0 < ox + e->width && oy < y0 + H && y0 < oy + e->height;
    };
    int64_t inputs = 0;
    for (const PlacedImage *e = list; e; e = e->next)
        inputs += meets(e);
    planes.Start(inputs, std::atof(noneArg));

    for (PlacedImage *e = list; e;) {
        PlacedImage *next = e->next;
        const int64_t ox = e->ox, oy = e->oy;
        if (meets(e)) {
            int width, height;
            Pixel **rows;
            double offset, scale;
            Read(e->path, &width, &height, &rows, &offset, &scale);
            if (width != e->width || height != e->height) {
                std::fputs(e->path, stderr);
                Error(" : image size not match.");
            }
            planes.Add(rows, width, height, ox, oy, offset, scale);
            FreeImageRows(rows, height);
        } else {
#ifndef ORVAST
            std::fprintf(stderr, "%s : out of area (warning).\n", e->path);
#endif
        }
        std::free(e->path);
        std::free(e);
        e = next;
    }
    list = nullptr;

    StoreImageFile_Float(output, static_cast<int>(W), static_cast<int>(H), planes.Rows(), SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    planes.Free();
    return 0;
}
