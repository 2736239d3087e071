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

// One input as Read gives it: raw pixels and the PV pair.
struct Input {
    int w, h;
    Pixel **rows;
    double offset, scale;
};

// Reads path whole with Read (its PV warning included); failures end the run.
Input ReadInput(const char *path)
{
    Input in;
    Read(path, &in.w, &in.h, &in.rows, &in.offset, &in.scale);
    return in;
}

// The output plane of a slice pair: first minus second over the overlap x,
// y, where beyond its own width or height a slice counts as raw 0, i.e. as
// its offset alone.
void DifferencePlane(Pixel **plane, const Input &first, const Input &second, const Span &x, const Span &y)
{
    const int W = x.n;
    const double d = first.offset - second.offset, scale1 = first.scale, scale2 = second.scale;
    // Columns of the output that each slice reaches.
    const int reach1 = first.w - x.a1 < 0 ? 0 : first.w - x.a1 < W ? first.w - x.a1 : W;
    const int reach2 = second.w - x.a2 < 0 ? 0 : second.w - x.a2 < W ? second.w - x.a2 : W;
    for (int r = 0; r < y.n; ++r) {
        const int n1 = r + y.a1 < first.h ? reach1 : 0;
        const int n2 = r + y.a2 < second.h ? reach2 : 0;
        const Pixel *p1 = n1 ? first.rows[r + y.a1] + x.a1 : nullptr;
        const Pixel *p2 = n2 ? second.rows[r + y.a2] + x.a2 : nullptr;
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
}

// The volume form's inputs: the two series' slice lists and their overlap.
struct SeriesPair {
    char **list1, **list2;
    int nz1, nz2;
    Span x, y, z;
};

// Lists the series of argv[1], argv[2] and of argv[3], argv[4] (every slice
// header read), then tests the offsets argv[5] to argv[7] in the order x, y,
// z: "bad offset." for the first that leaves no overlap.
SeriesPair ListPair(char **argv)
{
    SeriesPair p;
    int nx1, ny1, nx2, ny2;
    p.list1 = CheckSliceImages_Float(argv[1], argv[2], &nx1, &ny1, &p.nz1, nullptr);
    p.list2 = CheckSliceImages_Float(argv[3], argv[4], &nx2, &ny2, &p.nz2, nullptr);
    if (!Overlap(nx1, nx2, ClampedInt(argv[5]), p.x) || !Overlap(ny1, ny2, ClampedInt(argv[6]), p.y) ||
        !Overlap(p.nz1, p.nz2, ClampedInt(argv[7]), p.z))
        Error("bad offset.");
    return p;
}

// Ends the run before anything is written when a slice name is too long or
// output slice k would replace a slice that a later output slice reads
// (slice k reads its own pair first).
void CheckOverwrites(const SeriesPair &p, const char *output)
{
    const int D = p.z.n;
    OverwriteCheck check;
    for (int k = 0; k < D; ++k) {
        check.Input(p.list1[k + p.z.a1], k);
        check.Input(p.list2[k + p.z.a2], k);
    }
    check.NumberedOutputs(output, D);
    check.Check();
}

// The volume form: argv[1] to argv[8] as the usage text names them.
void Faskel_3D(char **argv)
{
    const char *output = argv[8];
    CheckOutputDirectory(output);
    const SeriesPair p = ListPair(argv);
    const int W = p.x.n, H = p.y.n, D = p.z.n;
    // A plane the writer could not store is refused before it is allocated.
    Pixel **plane = AllocStorablePlane<Pixel>(W, H);
    if (!plane)
        Error("memory allocation error.");
    // Names too long, and outputs over inputs still to be read, are refused
    // before anything is written.
    CheckOverwrites(p, output);
    char name[kPathBuffer];

    for (int k = 0; k < D; ++k) {
        const Input first = ReadInput(p.list1[k + p.z.a1]), second = ReadInput(p.list2[k + p.z.a2]);
        DifferencePlane(plane, first, second, p.x, p.y);
        NumberedSliceName(name, sizeof name, output, k, D);
        StoreImageFile_Float(name, W, H, plane, SIF_F_desc);
        std::printf("%d\t%s\n", k, SIF_F_desc);
        FreeImageRows(second.rows, second.h);
        FreeImageRows(first.rows, first.h);
    }
    FreePlane(plane, H);
    FreeSliceList(p.list2, p.nz2);
    FreeSliceList(p.list1, p.nz1);
}

// The image form in place: the cell written never lies after the cell read,
// since the starts in the first image are never negative.
void SubtractInPlace(const Input &first, const Input &second, const Span &x, const Span &y)
{
    const double d = first.offset - second.offset, scale1 = first.scale, scale2 = second.scale;
    for (int r = 0; r < y.n; ++r) {
        const Pixel *p1 = first.rows[r + y.a1] + x.a1;
        const Pixel *p2 = second.rows[r + y.a2] + x.a2;
        Pixel *out = first.rows[r];
        for (int c = 0; c < x.n; ++c)
            out[c] = (p1[c] * scale1 + d) - p2[c] * scale2;
    }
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

    // Both images are read, with their warnings, before the offsets are tested.
    const Input first = ReadInput(argv[1]), second = ReadInput(argv[2]);
    Span x, y;
    if (!Overlap(first.w, second.w, ClampedInt(argv[3]), x) || !Overlap(first.h, second.h, ClampedInt(argv[4]), y))
        Error("bad offset.");
    SubtractInPlace(first, second, x, y);

    StoreImageFile_Float(argv[5], x.n, y.n, first.rows, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    FreeImageRows(second.rows, second.h);
    FreeImageRows(first.rows, first.h);
    return 0;
}
