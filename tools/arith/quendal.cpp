// quendal (and, built with NOBREL, nobrel): rectangles of the images named on
// standard input copied, in list order, into a canvas filled with one value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_allocator.h"
#include "imagelib.h"
#include "patchlist.h"

namespace {

#ifdef NOBREL
const char kUsage[] = "usage : nobrel PV TIFF\n"
                      "        nobrel Nx Ny PV TIFF\n"
                      "        nobrel x1 y1 x2 y2 PV TIFF";
const char kCanvasError[] = "image memory allocation error.";
#else
const char kUsage[] = "usage : quendal PV TIFF\n"
                      "        quendal Nx Ny PV TIFF\n"
                      "        quendal x1 y1 x2 y2 PV TIFF";
const char kCanvasError[] = "cell memory allocation error.";
#endif

struct PatchRect {
    char *path;
    int32_t sx1, sy1, sx2, sy2;
    int32_t dx, dy;
    PatchRect *next;
};

PatchList<PatchRect> list;

// Appends an entry for path with the settled rectangle p.
void Append(const char *path, const PatchLine<2> &p)
{
    PatchRect *e = list.Append();
    e->path = strdup(path);
    if (!e->path)
        Error("list memory allocation error.");
    e->sx1 = p.first[0], e->sy1 = p.first[1];
    e->sx2 = p.last[0], e->sy2 = p.last[1];
    e->dx = p.dest[0], e->dy = p.dest[1];
}

// The patch list to the end of standard input. Each image's header is read
// as its line is, so that a rectangle is checked against the image's size
// before anything is copied.
void ReadPatchList()
{
    char line[kPlacementLine];
    PlacementFields<1, 6> f;
    while (const int fields = NextPatchLine(stdin, line, f)) {
        PatchLine<2> p;
        if (!PatchNumbers(f.number, fields - 1, p))
            ListError("bad number of parameters :", line);
        int extent[2];
        ReadImageFile_Float(f.word[0], &extent[0], &extent[1], nullptr, nullptr);
        if (!PatchInside(p, extent))
            ListError("bad image area :", line);
        Append(f.word[0], p);
    }
}

SourceRect Rect(const PatchRect *e) { return {e->sx1, e->sy1, e->sx2, e->sy2, e->dx, e->dy}; }

// The union box of the destination rectangles, from the first entry on.
CanvasArea UnionBox()
{
    BoxAxis x, y;
    for (const PatchRect *e = list.first; e; e = e->next) {
        const SourceRect r = Rect(e);
        x.Take(e == list.first, r.dx, r.sx2 - r.sx1 + 1);
        y.Take(e == list.first, r.dy, r.sy2 - r.sy1 + 1);
    }
    return {x.min, y.min, x.max, y.max};
}

// Copies every entry in list order (a later one overwrites an earlier one)
// and frees it. The image of an entry that misses the canvas is not read.
void CopyEntries(Pixel **canvas, const CanvasArea &c)
{
    while (PatchRect *e = list.Take()) {
        const SourceRect r = Rect(e);
        if (Reaches(r, c)) {
            int width, height;
            Pixel **rows;
            double offset, scale;
            Read(e->path, &width, &height, &rows, &offset, &scale);
            if (r.sx2 >= width || r.sy2 >= height) {
                std::fputs(e->path, stderr);
                Error(" : bad image size.");
            }
            CopyRect(r, rows, width, height, canvas, c, offset, scale);
            FreeImageRows(rows, height);
        }
        std::free(e->path);
        std::free(e);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc - 1;
    if (n != 2 && n != 4 && n != 6)
        Error(kUsage);

    CanvasArea c = {};
    if (n != 2) {
        int64_t first[2], last[2];
        CanvasFromArguments<2>(n, argv, first, last);
        c = {first[0], first[1], last[0], last[1]};
    }
    const double pv = std::atof(argv[argc - 2]);
    const char *output = argv[argc - 1];

    ReadPatchList();
    if (n == 2) {
        if (!list.first)
            Error("no image.");
        c = UnionBox();
        // Reversed rectangles can leave the box without a pixel.
        if (c.x1 > c.x2 || c.y1 > c.y2)
            Error("empty image area.");
    }

    Pixel **canvas = AllocCanvas(c, kCanvasError);
    FillCanvas(canvas, c, pv);
    CopyEntries(canvas, c);
    StoreImageFile_Float(output, static_cast<int>(c.Width()), static_cast<int>(c.Height()), canvas, SIF_F_desc);
    FreePlane(canvas, c.Height());
    return 0;
}
