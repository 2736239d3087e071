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

BoxAxis boxX, boxY, boxZ;

// Lists one series (every slice header is read) and puts it at the head.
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
    boxX.Take(!list, ox, e->nx);
    boxY.Take(!list, oy, e->ny);
    boxZ.Take(!list, oz, e->nz);
    list = e;
}

// Lines as by "%s %s %d %d %d": a directory alone is skipped; a series with
// fewer than three numbers is placed at (0, 0, 0).
void ListPlacements()
{
    ReadPlacementList<2, 3>([](const PlacementFields<2, 3> &f, int fields) {
        if (fields == 5)
            List(f.word[0], f.word[1], f.number[0], f.number[1], f.number[2]);
        else if (fields >= 2)
            List(f.word[0], f.word[1], 0, 0, 0);
    });
    if (!list)
        Error("no image.");
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc;
    if (n == 4 || n % 5 == 0 || n % 5 == 1 || n % 5 == 2)
        Error(kUsage);
    const bool box = n % 5 == 4;
    const int j = box ? n - 6 : n;
    const int groups = (j - 3) / 5;
    const char *noneArg = argv[5 * groups + 1];
    const char *output = argv[n - 1];
    CheckOutputDirectory(output);

    if (groups == 0) {
        ListPlacements();
    } else {
        // Last to first, so that the list ends up in argument order.
        for (int g = groups - 1; g >= 0; --g) {
            char **a = argv + 5 * g + 1;
            List(a[0], a[1], ClampedInt(a[2]), ClampedInt(a[3]), ClampedInt(a[4]));
        }
    }

    int64_t x0 = boxX.min, y0 = boxY.min, z0 = boxZ.min;
    int64_t W = boxX.max - boxX.min + 1, H = boxY.max - boxY.min + 1, D = boxZ.max - boxZ.min + 1;
    if (box) {
        char **a = argv + 5 * groups + 2;
        const int64_t x1 = ClampedInt(a[0]), y1 = ClampedInt(a[1]), z1 = ClampedInt(a[2]);
        const int64_t x2 = ClampedInt(a[3]), y2 = ClampedInt(a[4]), z2 = ClampedInt(a[5]);
        if (!boxX.Meets(x1, x2) || !boxY.Meets(y1, y2) || !boxZ.Meets(z1, z2))
            Error("bad area.");
        x0 = x1, y0 = y1, z0 = z1, W = x2 - x1 + 1, H = y2 - y1 + 1, D = z2 - z1 + 1;
    }
    // Slices are numbered, and their lines printed, as int.
    if (D > INT_MAX)
        Error("bad area.");

    MeanPlanes<uint16_t> planes(x0, y0, W, H);
    planes.Allocate();

    const double none = std::atof(noneArg);
    // Every name has the digits of D - 1, so the longest is the last one.
    char name[2048];
    if (!NumberedSliceName(name, sizeof name, output, static_cast<int>(D - 1), static_cast<int>(D)))
        Error("too long file name.");

    // The slice of e that lies on output slice z, or -1 when e takes no part.
    auto sliceOf = [&](const PlacedVolume *e, int z) -> int64_t {
        const int64_t ox = e->ox, oy = e->oy, k = z + z0 - e->oz;
        const bool part = ox < x0 + W && x0 < ox + e->nx && oy < y0 + H && y0 < oy + e->ny && 0 <= k && k < e->nz;
        return part ? k : -1;
    };

    // Each input slice is read by the output slice it lies on; an earlier
    // output slice must not replace it.
    OverwriteCheck check;
    for (const PlacedVolume *e = list; e; e = e->next)
        for (int k = 0; k < e->nz; ++k) {
            const int64_t z = int64_t{k} + e->oz - z0;
            if (z >= 0 && z < D && sliceOf(e, static_cast<int>(z)) == k)
                check.Input(e->paths[k], z);
        }
    for (int z = 0; z < D; ++z) {
        NumberedSliceName(name, sizeof name, output, z, static_cast<int>(D));
        check.Output(name, z);
    }
    check.Check();

    for (int z = 0; z < D; ++z) {
        int64_t inputs = 0;
        for (const PlacedVolume *e = list; e; e = e->next)
            inputs += sliceOf(e, z) >= 0;
        planes.Start(inputs, none);
        for (PlacedVolume *e = list; e; e = e->next) {
            const int64_t k = sliceOf(e, z);
            if (k < 0)
                continue;
            int w, h;
            Pixel **rows;
            double offset, scale;
            Read(e->paths[k], &w, &h, &rows, &offset, &scale);
            if (w > e->nx || h > e->ny) {
                std::fputs(e->paths[k], stderr);
                Error(" : image size not match.");
            }
            planes.Add(rows, w, h, e->ox, e->oy, offset, scale);
            FreeImageRows(rows, h);
        }
        NumberedSliceName(name, sizeof name, output, z, static_cast<int>(D));
        StoreImageFile_Float(name, static_cast<int>(W), static_cast<int>(H), planes.Rows(), SIF_F_desc);
        std::printf("%d\t%s\n", z, SIF_F_desc);
    }

    planes.Free();
    for (PlacedVolume *e = list; e;) {
        PlacedVolume *next = e->next;
        FreeSliceList(e->paths, e->nz);
        std::free(e);
        e = next;
    }
    list = nullptr;
    return 0;
}
