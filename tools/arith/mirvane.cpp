// mirvane (and, built with ORVAST, orvast): mean of 2D images placed at
// integer offsets on one plane; pixels that no image covers take the none
// value.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imagelib.h"

namespace {

#ifdef ORVAST
typedef uint16_t Count;
const char kUsage[] = "usage : orvast {(TIFF Ox Oy) ...} none {x1 y1 x2 y2} TIFF";
const char kTooMany[] = "more than 65535 images cover one pixel: beyond the coverage count.";
#else
typedef int32_t Count;
const char kUsage[] = "usage : mirvane {(TIFF Ox Oy) ...} none {x1 y1 x2 y2} TIFF";
const char kTooMany[] = "more than 2147483647 images cover one pixel: beyond the coverage count.";
#endif
constexpr Count kCountMax = std::numeric_limits<Count>::max();

struct PlacedImage {
    char *path;
    int ox, oy;
    int width, height;
    PlacedImage *next;
};

PlacedImage *list = nullptr;

// The union box, inclusive. 64-bit: Ox + width - 1 need not fit an int.
int64_t minX, maxX, minY, maxY;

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
    const int64_t x1 = ox, x2 = int64_t{ox} + e->width - 1;
    const int64_t y1 = oy, y2 = int64_t{oy} + e->height - 1;
    if (!list) {
        minX = x1, maxX = x2, minY = y1, maxY = y2;
    } else {
        if (x1 < minX)
            minX = x1;
        if (x2 > maxX)
            maxX = x2;
        if (y1 < minY)
            minY = y1;
        if (y2 > maxY)
            maxY = y2;
    }
    list = e;
}

// One line (or piece of a long line) as by "%s %d %d": returns the number of
// fields read. path has room for the whole line.
int ParsePlacement(const char *line, char *path, int &ox, int &oy)
{
    const char *p = line;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return 0;
    size_t n = 0;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)))
        path[n++] = *p++;
    path[n] = '\0';
    char *end;
    const int x = ClampedInt(p, &end);
    if (end == p)
        return 1;
    p = end;
    const int y = ClampedInt(p, &end);
    if (end == p)
        return 2;
    ox = x;
    oy = y;
    return 3;
}

void ReadPlacementList()
{
    // A line longer than the buffer comes in pieces, each parsed as a line.
    char line[2048];
    char path[sizeof line];
    while (std::fgets(line, sizeof line, stdin)) {
        int ox = 0, oy = 0;
        if (ParsePlacement(line, path, ox, oy) == 0)
            continue;
        List(path, ox, oy);
    }
    if (!list)
        Error("no image.");
}

// One row of an input into the planes. Each input adds at most 1 to a count,
// so the overflow test is needed only once kCountMax inputs are in.
template <bool kChecked>
void AddRow(const Pixel *in, Pixel *sum, Count *count, int64_t n, double offset, double scale)
{
    for (int64_t i = 0; i < n; ++i) {
        if (kChecked && count[i] == kCountMax)
            Error(kTooMany);
        ++count[i];
        sum[i] = (in[i] * scale + offset) + sum[i];
    }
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
        ReadPlacementList();
    } else {
        // Last to first, so that the list ends up in argument order.
        for (int t = triplets - 1; t >= 0; --t)
            List(argv[3 * t + 1], ClampedInt(argv[3 * t + 2]), ClampedInt(argv[3 * t + 3]));
    }

    int64_t x0 = minX, y0 = minY, W = maxX - minX + 1, H = maxY - minY + 1;
    if (area) {
        const int64_t x1 = ClampedInt(argv[3 * triplets + 2]), y1 = ClampedInt(argv[3 * triplets + 3]);
        const int64_t x2 = ClampedInt(argv[3 * triplets + 4]), y2 = ClampedInt(argv[3 * triplets + 5]);
        if (x1 > x2 || x1 > maxX || x2 < minX)
            Error("bad area.");
        if (y1 > y2 || y1 > maxY || y2 < minY)
            Error("bad area.");
        x0 = x1, y0 = y1, W = x2 - x1 + 1, H = y2 - y1 + 1;
    }

    // A plane the writer could not store is refused before it is allocated.
    if (!StorableImageSize(W, H))
        Error("image memory allocation error.");
    const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    Count **count = AllocPlane<Count>(W, H, true);
    if (!count)
        Error("image memory allocation error.");
    Pixel **sum = AllocPlane<Pixel>(W, H, true);
    if (!sum)
        Error("image memory allocation error.");
    Count *countBlock = count[0];
    Pixel *sumBlock = sum[0];

    long added = 0;
    for (PlacedImage *e = list; e;) {
        PlacedImage *next = e->next;
        const int64_t ox = e->ox, oy = e->oy;
        if (ox < x0 + W && x0 < ox + e->width && oy < y0 + H && y0 < oy + e->height) {
            int width, height;
            Pixel **rows;
            char *description;
            const int bits = ReadImageFile_Float(e->path, &width, &height, &rows, &description);
            double offset, scale;
            PVCoefficients(e->path, bits, description, &offset, &scale);
            if (width != e->width || height != e->height) {
                std::fputs(e->path, stderr);
                Error(" : image size not match.");
            }
            const int64_t c0 = ox - x0 > 0 ? ox - x0 : 0;
            const int64_t c1 = ox + width - x0 < W ? ox + width - x0 : W;
            const int64_t r0 = oy - y0 > 0 ? oy - y0 : 0;
            const int64_t r1 = oy + height - y0 < H ? oy + height - y0 : H;
            const bool checked = added >= static_cast<long>(kCountMax);
            for (int64_t r = r0; r < r1; ++r) {
                const Pixel *in = rows[r + y0 - oy] + (c0 + x0 - ox);
                if (checked)
                    AddRow<true>(in, sum[r] + c0, count[r] + c0, c1 - c0, offset, scale);
                else
                    AddRow<false>(in, sum[r] + c0, count[r] + c0, c1 - c0, offset, scale);
            }
            ++added;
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

    const double none = std::atof(noneArg);
    for (size_t i = 0; i < pixels; ++i)
        sumBlock[i] = countBlock[i] == 0 ? none : sumBlock[i] / countBlock[i];

    StoreImageFile_Float(output, static_cast<int>(W), static_cast<int>(H), sum, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    FreePlane(sum, H);
    FreePlane(count, H);
    return 0;
}
