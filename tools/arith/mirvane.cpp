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

BoxAxis box[2];

typedef MeanCommand<3, 2> Command;

// A new entry holding a copy of path, its other fields for the caller to
// set. A failed allocation ends the run.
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

// Lists one image (its header is read) at the head of the list and widens
// the union box. Reader and allocation failures end the run.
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
    box[0].Take(!list, ox, e->width);
    box[1].Take(!list, oy, e->height);
    list = e;
}

// Lists the triplets of the command line or, without them, the lines of the
// placement list ("%s %d %d": a path alone, or with one number, is placed at
// (0, 0)); "no image." when the list gives none.
void ListInputs(const Command &cmd)
{
    ListPlacedInputs<1, 2>(cmd,
                           [](const char *const *word, const int *number) { List(word[0], number[0], number[1]); });
    if (!list)
        Error("no image.");
}

// Whether e lies at least in part on the output box: only then is it read.
bool Meets(const PlacedImage *e, const OutputBox<2> &out)
{
    return out.Meets(0, e->ox, e->width) && out.Meets(1, e->oy, e->height);
}

// Adds every image that meets the output box, in list order, and frees the
// list. One that misses it is not read (mirvane warns). An image whose size
// changed since it was listed ends the run.
void AddInputs(MeanPlanes<Count> &planes, const OutputBox<2> &out, double none)
{
    int64_t inputs = 0;
    for (const PlacedImage *e = list; e; e = e->next)
        inputs += Meets(e, out);
    planes.Start(inputs, none);

    while (PlacedImage *e = list) {
        list = e->next;
        if (Meets(e, out)) {
            int width, height;
            Pixel **rows;
            double offset, scale;
            Read(e->path, &width, &height, &rows, &offset, &scale);
            if (width != e->width || height != e->height)
                ImageSizeNotMatch(e->path);
            planes.Add(rows, width, height, e->ox, e->oy, offset, scale);
            FreeImageRows(rows, height);
        } else {
#ifndef ORVAST
            std::fprintf(stderr, "%s : out of area (warning).\n", e->path);
#endif
        }
        std::free(e->path);
        std::free(e);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Command cmd = ParseMeanCommand<3, 2>(argc, argv, kUsage);
    ListInputs(cmd);
    const OutputBox<2> out = SettleOutputBox(box, cmd);

    MeanPlanes<Count> planes(out.origin[0], out.origin[1], out.size[0], out.size[1]);
    planes.Allocate();
    AddInputs(planes, out, cmd.none);

    StoreImageFile_Float(cmd.output, static_cast<int>(out.size[0]), static_cast<int>(out.size[1]), planes.Rows(),
                         SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    planes.Free();
    return 0;
}
