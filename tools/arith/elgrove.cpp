// elgrove: boxes of the slice series named on standard input copied, in list
// order, into a canvas volume filled with one value, written as a numbered
// slice series one plane at a time.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "block_allocator.h"
#include "imagelib.h"
#include "patchlist.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : elgrove PV dir/\n"
                      "        elgrove Nx Ny Nz PV dir/\n"
                      "        elgrove x1 y1 z1 x2 y2 z2 PV dir/";

struct PatchBox {
    // The lister's array; only the paths of slices sz1..sz2 are kept, the
    // others are null.
    char **paths;
    int count;
    int32_t sx1, sy1, sz1, sx2, sy2, sz2;
    int32_t dx, dy, dz;
    PatchBox *next;
};

PatchList<PatchBox> list;

// Appends an entry for the listed series with the settled box p, releasing
// the paths of the slices outside it.
void Append(char **paths, int count, const PatchLine<3> &p)
{
    for (int s = 0; s < count; ++s)
        if (s < p.first[2] || s > p.last[2]) {
            std::free(paths[s]);
            paths[s] = nullptr;
        }
    PatchBox *e = list.Append();
    e->paths = paths;
    e->count = count;
    e->sx1 = p.first[0], e->sy1 = p.first[1], e->sz1 = p.first[2];
    e->sx2 = p.last[0], e->sy2 = p.last[1], e->sz2 = p.last[2];
    e->dx = p.dest[0], e->dy = p.dest[1], e->dz = p.dest[2];
}

// The patch list to the end of standard input. Each series is listed (every
// slice header read) as its line is, so that a box is checked against the
// series before anything is copied.
void ReadPatchList()
{
    char line[kPlacementLine];
    PlacementFields<2, 9> f;
    while (const int fields = NextPatchLine(stdin, line, f)) {
        PatchLine<3> p;
        if (fields < 2 || !PatchNumbers(f.number, fields - 2, p))
            ListError("bad number of parameters :", line);
        int extent[3];
        char **paths = CheckSliceImages_Float(f.word[0], f.word[1], &extent[0], &extent[1], &extent[2], nullptr);
        if (!PatchInside(p, extent))
            ListError("bad image area :", line);
        Append(paths, extent[2], p);
    }
}

// The canvas volume: the plane's area and slices z1..z2.
struct CanvasVolume {
    CanvasArea area;
    int64_t z1, z2;
};

// The rectangle that e's box takes from each of its slices.
SourceRect Rect(const PatchBox *e) { return {e->sx1, e->sy1, e->sx2, e->sy2, e->dx, e->dy}; }

// The canvas volume of the two-argument form: the union box of the
// destination boxes, from the first entry on. "no image." for an empty list,
// "empty image volume." when reversed boxes leave it without a voxel.
CanvasVolume UnionBox()
{
    if (!list.first)
        Error("no image.");
    BoxAxis x, y, z;
    for (const PatchBox *e = list.first; e; e = e->next) {
        const bool first = e == list.first;
        x.Take(first, e->dx, int64_t{e->sx2} - e->sx1 + 1);
        y.Take(first, e->dy, int64_t{e->sy2} - e->sy1 + 1);
        z.Take(first, e->dz, int64_t{e->sz2} - e->sz1 + 1);
    }
    if (x.min > x.max || y.min > y.max || z.min > z.max)
        Error("empty image volume.");
    return {{x.min, y.min, x.max, y.max}, z.min, z.max};
}

// The canvas volume: the one given or, without one, the union box. "too many
// slices." when its slices cannot all be numbered as int.
CanvasVolume SettleVolume(const CopyCommand<3> &cmd)
{
    const CanvasVolume v =
        cmd.unionBox ? UnionBox()
                     : CanvasVolume{{cmd.first[0], cmd.first[1], cmd.last[0], cmd.last[1]}, cmd.first[2], cmd.last[2]};
    // Slice numbers are ints, as in every series the suite lists.
    if (v.z2 - v.z1 + 1 > INT_MAX)
        Error("too many slices.");
    return v;
}

// Fills the plane for destination slice z: PV, then what every entry that
// reaches it brings, in list order. Each entry reads the one slice of its
// box that lands on z, if any.
void FillPlane(Pixel **plane, const CanvasArea &c, int64_t z, double pv)
{
    FillCanvas(plane, c, pv);
    for (const PatchBox *e = list.first; e; e = e->next) {
        const SourceRect r = Rect(e);
        const int64_t m = z - e->dz;
        if (!Reaches(r, c) || m < 0 || e->sz1 + m > e->sz2)
            continue;
        const char *path = e->paths[e->sz1 + m];
        int width, height;
        Pixel **rows;
        double offset, scale;
        Read(path, &width, &height, &rows, &offset, &scale);
        if (width <= r.sx2 || height <= r.sy2)
            std::fprintf(stderr, "%s : bad image size (warning).\n", path);
        CopyRect(r, rows, width, height, plane, c, offset, scale);
        FreeImageRows(rows, height);
    }
}

// Refuses a run whose numbered slices 0 ... D - 1 have names too long or
// would replace a source slice before the plane that reads it.
void CheckOverwrites(const CanvasVolume &v, int D, const char *output)
{
    OverwriteCheck check;
    for (const PatchBox *e = list.first; e; e = e->next) {
        if (!Reaches(Rect(e), v.area))
            continue;
        for (int64_t s = e->sz1; s <= e->sz2; ++s) {
            const int64_t k = s - e->sz1 + e->dz - v.z1;
            if (k >= 0 && k < D)
                check.Input(e->paths[s], k);
        }
    }
    check.NumberedOutputs(output, D);
    check.Check();
}

// Frees every entry with what is left of its slice list.
void FreeEntries()
{
    while (PatchBox *e = list.Take()) {
        FreeSliceList(e->paths, e->count);
        std::free(e);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const CopyCommand<3> cmd = ParseCopyCommand<3>(argc, argv, kUsage);
    CheckOutputDirectory(cmd.output);
    ReadPatchList();
    const CanvasVolume v = SettleVolume(cmd);
    const CanvasArea &c = v.area;
    const int D = static_cast<int>(v.z2 - v.z1 + 1);
    Pixel **plane = AllocCanvas(c, "image memory allocation error.");

    // Names too long, and outputs over inputs still to be read, are refused
    // before anything is written.
    CheckOverwrites(v, D, cmd.output);
    char name[kPathBuffer];

    for (int k = 0; k < D; ++k) {
        FillPlane(plane, c, v.z1 + k, cmd.pv);
        NumberedSliceName(name, sizeof name, cmd.output, k, D);
        StoreImageFile_Float(name, static_cast<int>(c.Width()), static_cast<int>(c.Height()), plane, SIF_F_desc);
    }

    FreePlane(plane, c.Height());
    FreeEntries();
    return 0;
}
