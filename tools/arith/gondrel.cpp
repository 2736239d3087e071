// gondrel: mean of slice series placed at integer 3D offsets, written as a
// numbered slice series one output slice at a time; voxels that no series
// covers take the none value. The volume is never held: two planes are
// reused for every output slice, and each input slice is read, at most once,
// by the output slice that it lies on.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imagelib.h"
#include "placement.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : gondrel {(dir/ NF Ox Oy Oz) ...} none {x1 y1 z1 x2 y2 z2} dir/";

struct PlacedVolume {
    char **paths;
    int ox, oy, oz;
    int nx, ny, nz;
    PlacedVolume *next;
};

PlacedVolume *list = nullptr;

BoxAxis box[3];

typedef MeanCommand<5, 3> Command;

// Lists one series (every slice header is read) at the head of the list and
// widens the union box. Allocation and lister failures end the run.
void List(const char *directory, const char *sliceList, int ox, int oy, int oz)
{
    PlacedVolume *e = static_cast<PlacedVolume *>(std::malloc(sizeof(PlacedVolume)));
    if (!e)
        Error("list memory allocation error.");
    e->paths = CheckSliceImages_Float(directory, sliceList, &e->nx, &e->ny, &e->nz, nullptr);
    e->ox = ox;
    e->oy = oy;
    e->oz = oz;
    e->next = list;
    box[0].Take(!list, ox, e->nx);
    box[1].Take(!list, oy, e->ny);
    box[2].Take(!list, oz, e->nz);
    list = e;
}

// Lists the groups of the command line or, without them, the lines of the
// placement list ("%s %s %d %d %d": a directory alone is skipped, a series
// with fewer than three numbers is placed at (0, 0, 0)); "no image." when
// the list gives none.
void ListInputs(const Command &cmd)
{
    ListPlacedInputs<2, 3>(cmd, [](const char *const *word, const int *number) {
        List(word[0], word[1], number[0], number[1], number[2]);
    });
    if (!list)
        Error("no image.");
}

// The slice of e that lies on output slice z, or -1 when e takes no part.
int64_t SliceOn(const PlacedVolume *e, const OutputBox<3> &out, int64_t z)
{
    const int64_t k = z + out.origin[2] - e->oz;
    const bool part = out.Meets(0, e->ox, e->nx) && out.Meets(1, e->oy, e->ny) && 0 <= k && k < e->nz;
    return part ? k : -1;
}

// Ends the run before anything is written when a slice name is too long or
// an output slice would replace an input slice that a later output slice
// reads (each input slice is read by the output slice it lies on).
void CheckOverwrites(const OutputBox<3> &out, const char *output)
{
    const int D = static_cast<int>(out.size[2]);
    OverwriteCheck check;
    for (const PlacedVolume *e = list; e; e = e->next)
        for (int k = 0; k < e->nz; ++k) {
            const int64_t z = int64_t{k} + e->oz - out.origin[2];
            if (z >= 0 && z < D && SliceOn(e, out, z) == k)
                check.Input(e->paths[k], z);
        }
    check.NumberedOutputs(output, D);
    check.Check();
}

// Makes output slice z in the planes: the mean of the series slices on it,
// added in list order. A slice larger than its series' maxima ends the run.
void MeanOfSlice(MeanPlanes<uint16_t> &planes, const OutputBox<3> &out, int z, double none)
{
    int64_t inputs = 0;
    for (const PlacedVolume *e = list; e; e = e->next)
        inputs += SliceOn(e, out, z) >= 0;
    planes.Start(inputs, none);
    for (const PlacedVolume *e = list; e; e = e->next) {
        const int64_t k = SliceOn(e, out, z);
        if (k < 0)
            continue;
        int w, h;
        Pixel **rows;
        double offset, scale;
        Read(e->paths[k], &w, &h, &rows, &offset, &scale);
        if (w > e->nx || h > e->ny)
            ImageSizeNotMatch(e->paths[k]);
        planes.Add(rows, w, h, e->ox, e->oy, offset, scale);
        FreeImageRows(rows, h);
    }
}

// Frees every entry with its slice list.
void FreeList()
{
    while (PlacedVolume *e = list) {
        list = e->next;
        FreeSliceList(e->paths, e->nz);
        std::free(e);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Command cmd = ParseMeanCommand<5, 3>(argc, argv, kUsage);
    CheckOutputDirectory(cmd.output);
    ListInputs(cmd);
    const OutputBox<3> out = SettleOutputBox(box, cmd);
    // Slices are numbered, and their lines printed, as int.
    if (out.size[2] > INT_MAX)
        Error("bad area.");

    MeanPlanes<uint16_t> planes(out.origin[0], out.origin[1], out.size[0], out.size[1]);
    planes.Allocate();
    const int W = static_cast<int>(out.size[0]), H = static_cast<int>(out.size[1]), D = static_cast<int>(out.size[2]);
    // Names too long, and outputs over inputs still to be read, are refused
    // before anything is written.
    CheckOverwrites(out, cmd.output);
    char name[kPathBuffer];

    for (int z = 0; z < D; ++z) {
        MeanOfSlice(planes, out, z, cmd.none);
        NumberedSliceName(name, sizeof name, cmd.output, z, D);
        StoreImageFile_Float(name, W, H, planes.Rows(), SIF_F_desc);
        std::printf("%d\t%s\n", z, SIF_F_desc);
    }

    planes.Free();
    FreeList();
    return 0;
}
