// ulmarde: count, mean and population standard deviation of the pixel
// values of one area, pooled over the images listed on standard input.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "imagelib.h"
#include "tool_support.h"
#include "words.h"

namespace {

const char kUsage[] = "usage : ulmarde {x1 y1 x2 y2}";

// Columns x1 to x2 and rows y1 to y2, both ends included.
struct Area {
    int x1, y1, x2, y2;
};

// The pooled values so far.
struct Sums {
    uint64_t count;
    double sum, squares;
};

// The area of the first image: the whole image without arguments, else the
// four arguments, which must lie inside it with x1 <= x2 and y1 <= y2 (the
// tests in their fixed order; the first that holds ends the run).
Area FirstArea(int argc, char **argv, int width, int height)
{
    if (argc == 1)
        return {0, 0, width - 1, height - 1};
    const Area a = {ClampedInt(argv[1]), ClampedInt(argv[2]), ClampedInt(argv[3]), ClampedInt(argv[4])};
    if (a.x1 < 0 || a.y1 < 0 || a.x2 >= width || a.x2 < a.x1 || a.y2 < a.y1 || a.y2 >= height)
        Error("bad image area.");
    return a;
}

// Adds the area of one image, each raw value converted as raw * scale +
// offset, row after row and column after column.
void AddArea(Pixel **rows, const Area &a, double offset, double scale, Sums &s)
{
    const uint64_t columns = static_cast<uint64_t>(a.x2 - a.x1) + 1;
    for (int y = a.y1; y <= a.y2; ++y) {
        const Pixel *row = rows[y];
        double sum = s.sum, squares = s.squares;
        for (int x = a.x1; x <= a.x2; ++x) {
            const double u = row[x] * scale + offset;
            sum += u;
            squares += u * u;
        }
        s.sum = sum, s.squares = squares;
        s.count += columns;
    }
}

// The result line; a variance that rounding leaves below 0 gives the SD 0,
// a NaN one stays NaN.
void PrintStatistics(const Sums &s)
{
    const double n = static_cast<double>(s.count);
    const double variance = (s.squares - s.sum * s.sum / n) / n;
    std::printf("%llu\t%lf\t%lf\n", static_cast<unsigned long long>(s.count), s.sum / n,
                variance < 0 ? 0 : std::sqrt(variance));
}

// The area of every image named on standard input pooled, in input order.
// The first image fixes the size and the area; a later image of another size
// ends the run with its path and " : image size not match.".
Sums PoolImages(int argc, char **argv)
{
    Sums sums = {0, 0, 0};
    Area area = {0, 0, 0, 0};
    int width0 = 0, height0 = 0;
    char word[kWordBuffer];
    while (const char *path = NextPath(word)) {
        int width, height;
        Pixel **rows;
        double offset, scale;
        Read(path, &width, &height, &rows, &offset, &scale);
        if (sums.count == 0) {
            width0 = width, height0 = height;
            area = FirstArea(argc, argv, width, height);
        } else if (width != width0 || height != height0) {
            ImageSizeNotMatch(path);
        }
        AddArea(rows, area, offset, scale, sums);
        FreeImageRows(rows, height);
    }
    return sums;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 1 && argc != 5)
        Error(kUsage);
    const Sums sums = PoolImages(argc, argv);
    if (sums.count > 0)
        PrintStatistics(sums);
    return 0;
}
