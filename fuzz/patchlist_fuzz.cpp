// Fuzz target for the patch list of the copy programs. The first byte
// chooses the program (bit 0: quendal and nobrel, "%s" and six numbers on
// two axes, or elgrove, "%s %s" and nine numbers on three axes), the size
// of the slice that elgrove copies from (bit 1: the series' greatest, or
// smaller) and the canvas (bits 2 and 3); the rest is the list. Each line is
// read as the programs read it, its fields and its box checked against
// sscanf over the same line, and an accepted box copied into the canvas as
// the programs copy it, the canvas compared with a copy pixel by pixel.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arith/patchlist.h"
#include "fuzz_support.h"
#include "list_check.h"

namespace {

fuzz::MemoryFile *file;
FILE *in;
char line[kPlacementLine];

// The series every line names: its extent on each axis. elgrove may read a
// slice smaller than the series' greatest width and height.
constexpr int kExtent[3] = {7, 5, 4};
constexpr int kSmallSlice[2] = {5, 3};
constexpr double kOffset = 0.5, kScale = 2, kPV = -1;

// An image of kExtent[0] x kExtent[1] distinct values.
Pixel **image;

// Canvases: the image's own area, one around it, one over its top left
// corner from outside, and a small one inside it.
constexpr CanvasArea kCanvases[4] = {{0, 0, 6, 4}, {-3, -2, 20, 11}, {-4, -3, 2, 1}, {2, 1, 3, 2}};
Pixel **canvas[4];
std::vector<Pixel> expected;

// The input's lines as ReadPatchLine makes them: without their newline,
// the last one without a newline only when not empty. tooLong is the index
// of the first line of kPlacementLine - 1 bytes or more, where the list must
// end.
std::vector<std::string> lines;
size_t tooLong;
size_t next;

void SplitLines(const uint8_t *data, size_t size)
{
    lines.clear();
    tooLong = SIZE_MAX;
    std::string l;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(l);
            l.clear();
        } else {
            l += static_cast<char>(data[i]);
        }
    }
    if (!l.empty())
        lines.push_back(l);
    for (size_t i = 0; i < lines.size() && tooLong == SIZE_MAX; ++i)
        if (lines[i].size() >= kPlacementLine - 1)
            tooLong = i;
}

// The next line that holds a field, by the reference: its fields in r.
template <int kWords, int kNumbers> int NextReference(PlacementFields<kWords, kNumbers> &r)
{
    for (; next < lines.size() && next < tooLong; ++next)
        if (const int n = fuzz::ScanFields(lines[next].c_str(), r)) {
            ++next;
            return n;
        }
    return 0;
}

// Whether the reference, too, has no line with a field left.
template <int kWords, int kNumbers> bool ReferenceDone()
{
    static PlacementFields<kWords, kNumbers> r;
    return NextReference(r) == 0;
}
bool (*referenceDone)();

// The canvas after the copy of box (a source rectangle inclusive, its corner
// at dx, dy) from a width x height image: every source pixel inside the
// image whose destination lies on the canvas.
void ExpectedCopy(const int *first, const int *last, const int *dest, int width, int height, const CanvasArea &c)
{
    const int64_t W = c.Width();
    for (int64_t sy = first[1]; sy <= last[1] && sy < height; ++sy)
        for (int64_t sx = first[0]; sx <= last[0] && sx < width; ++sx) {
            const int64_t x = dest[0] + sx - first[0], y = dest[1] + sy - first[1];
            if (x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2)
                expected[(y - c.y1) * W + (x - c.x1)] = image[sy][sx] * kScale + kOffset;
        }
}

template <int kWords, int kNumbers, int kDims> void Run(bool smallSlice, int which)
{
    const CanvasArea &c = kCanvases[which];
    Pixel **plane = canvas[which];
    const int width = kDims == 3 && smallSlice ? kSmallSlice[0] : kExtent[0];
    const int height = kDims == 3 && smallSlice ? kSmallSlice[1] : kExtent[1];
    PlacementFields<kWords, kNumbers> f;
    static PlacementFields<kWords, kNumbers> r;
    referenceDone = ReferenceDone<kWords, kNumbers>;
    while (const int fields = NextPatchLine(in, line, f)) {
        if (fields != NextReference(r) || !fuzz::SameFields(f, r, fields))
            std::abort();
        // By the table of forms: no numbers, a destination, a box, or both.
        const int count = fields - kWords;
        const bool form = count == 0 || count == kDims || count == 2 * kDims || count == 3 * kDims;
        PatchLine<kDims> p;
        if ((fields >= kWords && PatchNumbers(f.number, count, p)) != form)
            std::abort();
        if (!form)
            continue; // the programs end here; the rest of the list is read on
        const bool whole = count == 0 || count == kDims;
        bool inside = true;
        for (int a = 0; a < kDims; ++a) {
            const int first = whole ? 0 : f.number[a], last = whole ? kExtent[a] - 1 : f.number[kDims + a];
            const int dest = count == kDims ? f.number[a] : count == 3 * kDims ? f.number[2 * kDims + a] : 0;
            if (p.dest[a] != dest || (!whole && (p.first[a] != first || p.last[a] != last)))
                std::abort();
            inside = inside && first >= 0 && last < kExtent[a];
        }
        if (PatchInside(p, kExtent) != inside)
            std::abort();
        if (!inside)
            continue;
        for (int a = 0; a < kDims; ++a)
            if (whole && (p.first[a] != 0 || p.last[a] != kExtent[a] - 1))
                std::abort();
        FillCanvas(plane, c, kPV);
        const SourceRect rect = {p.first[0], p.first[1], p.last[0], p.last[1], p.dest[0], p.dest[1]};
        if (Reaches(rect, c))
            CopyRect(rect, image, width, height, plane, c, kOffset, kScale);
        expected.assign(static_cast<size_t>(c.Width() * c.Height()), kPV);
        ExpectedCopy(p.first, p.last, p.dest, width, height, c);
        if (std::memcmp(plane[0], expected.data(), expected.size() * sizeof(Pixel)) != 0)
            std::abort();
    }
    // A list read to its end has no line left, and none too long.
    if (!ReferenceDone<kWords, kNumbers>() || tooLong != SIZE_MAX)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    file = new fuzz::MemoryFile("patches");
    image = AllocPlane<Pixel>(kExtent[0], kExtent[1]);
    for (int y = 0; y < kExtent[1]; ++y)
        for (int x = 0; x < kExtent[0]; ++x)
            image[y][x] = 1 + x + 10 * y;
    for (int k = 0; k < 4; ++k)
        canvas[k] = AllocCanvas(kCanvases[k], "canvas memory allocation error.");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    file->Hold(data + 1, size - 1);
    SplitLines(data + 1, size - 1);
    next = 0;
    in = file->Open("r");
    if (setjmp(fuzz::back)) {
        // Only a too long line ends the list, with its first characters.
        std::fclose(in);
        if (tooLong == SIZE_MAX || !referenceDone() ||
            std::memcmp(line, lines[tooLong].data(), kPlacementLine - 1) != 0 || line[kPlacementLine - 1] != '\0')
            std::abort();
        return 0;
    }
    if (data[0] % 2 == 0)
        Run<1, 6, 2>(false, data[0] >> 2 & 3);
    else
        Run<2, 9, 3>(data[0] >> 1 & 1, data[0] >> 2 & 3);
    std::fclose(in);
    return 0;
}
