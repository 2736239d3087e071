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

// The rectangle of e and its destination.
SourceRect Rect(const PatchRect *e) { return {e->sx1, e->sy1, e->sx2, e->sy2, e->dx, e->dy}; }

// The canvas of the two-argument form: the union box of the destination
// rectangles, from the first entry on. "no image." for an empty list,
// "empty image area." when reversed rectangles leave the box without a pixel.
CanvasArea UnionBox()
{
    if (!list.first)
        Error("no image.");
    BoxAxis x, y;
    for (const PatchRect *e = list.first; e; e = e->next) {
        const SourceRect r = Rect(e);
        x.Take(e == list.first, r.dx, r.sx2 - r.sx1 + 1);
        y.Take(e == list.first, r.dy, r.sy2 - r.sy1 + 1);
    }
    if (x.min > x.max || y.min > y.max)
        Error("empty image area.");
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
    const CopyCommand<2> cmd = ParseCopyCommand<2>(argc, argv, kUsage);
    ReadPatchList();
    const CanvasArea c = cmd.unionBox ? UnionBox() : CanvasArea{cmd.first[0], cmd.first[1], cmd.last[0], cmd.last[1]};

    Pixel **canvas = AllocCanvas(c, kCanvasError);
    FillCanvas(canvas, c, cmd.pv);
    CopyEntries(canvas, c);

    StoreImageFile_Float(cmd.output, static_cast<int>(c.Width()), static_cast<int>(c.Height()), canvas, SIF_F_desc);
    FreePlane(canvas, c.Height());
    return 0;
}
