// faskel: the first image minus the second, the second displaced by an
// integer offset, over their overlap; the volume form does the same slice
// pair by slice pair and writes a numbered slice series.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "block_allocator.h"
#include "imagelib.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : faskel TIFF1 TIFF2 Ox Oy TIFF\n"
                      "        faskel dir1/ NF1 dir2/ NF2 Ox Oy Oz dir/";

// The overlap on one axis: where it starts in each input and its extent.
struct Span {
    int a1, a2, n;
};

// m1, m2: the extents of the two inputs; o: the offset. False when the
// offset leaves no overlap, i.e. outside (-m2, m1).
bool Overlap(int m1, int m2, int o, Span &s)
{
    if (!(-int64_t{m2} < o && o < m1))
        return false;
    const int64_t start = o > 0 ? o : 0;
    const int64_t end = int64_t{m2} + o < m1 ? int64_t{m2} + o : m1;
    s.a1 = static_cast<int>(start);
    s.a2 = o < 0 ? -o : 0;
    s.n = static_cast<int>(end - start);
    return true;
}

void Faskel_3D(char **argv)
{
    CheckOutputDirectory(argv[8]);
    int nx1, ny1, nz1, nx2, ny2, nz2;
    char **list1 = CheckSliceImages_Float(argv[1], argv[2], &nx1, &ny1, &nz1, nullptr);
    char **list2 = CheckSliceImages_Float(argv[3], argv[4], &nx2, &ny2, &nz2, nullptr);

    Span x, y, z;
    if (!Overlap(nx1, nx2, ClampedInt(argv[5]), x) || !Overlap(ny1, ny2, ClampedInt(argv[6]), y) ||
        !Overlap(nz1, nz2, ClampedInt(argv[7]), z))
        Error("bad offset.");
    const int W = x.n, H = y.n, D = z.n;

    // A plane the writer could not store is refused before it is allocated.
    if (!StorableImageSize(W, H))
        Error("memory allocation error.");
    Pixel **plane = AllocPlane<Pixel>(W, H);
    if (!plane)
        Error("memory allocation error.");

    // Every name has the digits of D - 1, so the longest is the last one.
    char name[2048];
    if (!NumberedSliceName(name, sizeof name, argv[8], D - 1, D))
        Error("too long file name.");
    // Output slice k is written after the pair it is made of is read.
    OverwriteCheck check;
    for (int k = 0; k < D; ++k) {
        check.Input(list1[k + z.a1], k);
        check.Input(list2[k + z.a2], k);
        NumberedSliceName(name, sizeof name, argv[8], k, D);
        check.Output(name, k);
    }
    check.Check();

    for (int k = 0; k < D; ++k) {
        int w1, h1, w2, h2;
        Pixel **rows1, **rows2;
        double offset1, scale1, offset2, scale2;
        Read(list1[k + z.a1], &w1, &h1, &rows1, &offset1, &scale1);
        Read(list2[k + z.a2], &w2, &h2, &rows2, &offset2, &scale2);
        const double d = offset1 - offset2;

        // Columns of the output that each slice reaches; beyond them the
        // slice counts as raw 0, i.e. as its offset alone.
        const int reach1 = w1 - x.a1 < 0 ? 0 : w1 - x.a1 < W ? w1 - x.a1 : W;
        const int reach2 = w2 - x.a2 < 0 ? 0 : w2 - x.a2 < W ? w2 - x.a2 : W;
        for (int r = 0; r < H; ++r) {
            const int n1 = r + y.a1 < h1 ? reach1 : 0;
            const int n2 = r + y.a2 < h2 ? reach2 : 0;
            const Pixel *p1 = n1 ? rows1[r + y.a1] + x.a1 : nullptr;
            const Pixel *p2 = n2 ? rows2[r + y.a2] + x.a2 : nullptr;
            Pixel *out = plane[r];
            const int both = n1 < n2 ? n1 : n2;
            int c = 0;
            for (; c < both; ++c)
                out[c] = (p1[c] * scale1 + d) - p2[c] * scale2;
            for (; c < n1; ++c)
                out[c] = p1[c] * scale1 + d;
            for (; c < n2; ++c)
                out[c] = d - p2[c] * scale2;
            for (; c < W; ++c)
                out[c] = d;
        }

        NumberedSliceName(name, sizeof name, argv[8], k, D);
        StoreImageFile_Float(name, W, H, plane, SIF_F_desc);
        std::printf("%d\t%s\n", k, SIF_F_desc);
        FreeImageRows(rows2, h2);
        FreeImageRows(rows1, h1);
    }

    FreePlane(plane, H);
    FreeSliceList(list2, nz2);
    FreeSliceList(list1, nz1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 9)
        Error(kUsage);
    if (argc == 9) {
        Faskel_3D(argv);
        return 0;
    }

    int w1, h1, w2, h2;
    Pixel **rows1, **rows2;
    double offset1, scale1, offset2, scale2;
    Read(argv[1], &w1, &h1, &rows1, &offset1, &scale1);
    Read(argv[2], &w2, &h2, &rows2, &offset2, &scale2);
    const double d = offset1 - offset2;

    Span x, y;
    if (!Overlap(w1, w2, ClampedInt(argv[3]), x) || !Overlap(h1, h2, ClampedInt(argv[4]), y))
        Error("bad offset.");
    const int W = x.n, H = y.n;

    // In place: the cell written never lies after the cell read, since the
    // starts in the first image are never negative.
    for (int r = 0; r < H; ++r) {
        const Pixel *p1 = rows1[r + y.a1] + x.a1;
        const Pixel *p2 = rows2[r + y.a2] + x.a2;
        Pixel *out = rows1[r];
        for (int c = 0; c < W; ++c)
            out[c] = (p1[c] * scale1 + d) - p2[c] * scale2;
    }

    StoreImageFile_Float(argv[5], W, H, rows1, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    FreeImageRows(rows2, h2);
    FreeImageRows(rows1, h1);
    return 0;
}
