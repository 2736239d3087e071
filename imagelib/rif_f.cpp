// TIFF reader: the first image of a single-channel, stripped TIFF file into
// rows of pixel values. This part holds what depends on the pixel type.
#include <cstdint>
#include <cstdlib>

#include "imagelib.h"
#include "rif_internal.h"

namespace {

using namespace rif;

void ReadIntegerRow(Pixel *row, size_t width)
{
    for (size_t x0 = 0; x0 < width; x0 += kBlockSamples) {
        const size_t n = width - x0 < kBlockSamples ? width - x0 : kBlockSamples;
        const uint32_t *values = NextIntegerSamples(n, x0 == 0);
        for (size_t i = 0; i < n; ++i)
            row[x0 + i] = static_cast<Pixel>(values[i]);
    }
}

// Floating-point rows: Size-byte samples read by Get in the file's order.
template <size_t Size, auto Get> void ReadRealRow(Pixel *row, size_t width)
{
    for (size_t x0 = 0; x0 < width; x0 += kBlockSamples) {
        const size_t n = width - x0 < kBlockSamples ? width - x0 : kBlockSamples;
        const uint8_t *samples = NextSampleBytes(Size * n);
        for (size_t i = 0; i < n; ++i)
            row[x0 + i] = static_cast<Pixel>(Get(samples + Size * i));
    }
}

// Refuses rows beyond the reader's memory limit; nothing is allocated.
void CheckRowsFit(uint32_t width, uint32_t height)
{
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(Pixel);
    const size_t arrayBytes = static_cast<size_t>(height) * sizeof(Pixel *);
    const size_t limit = MemoryLimit();
    if (arrayBytes > limit || rowBytes > (limit - arrayBytes) / height)
        Fatal("no allocatable memory for cell.");
}

// One block for all rows, the row pointers into it.
Pixel **AllocateRows(uint32_t width, uint32_t height)
{
    auto **rows = static_cast<Pixel **>(AllocBlock(height, sizeof(Pixel *)));
    if (!rows)
        Fatal("no allocatable memory for cell.");
    auto *block = static_cast<Pixel *>(AllocBlock(static_cast<size_t>(width) * height, sizeof(Pixel)));
    if (!block) {
        FreeBlock(rows); // not yet the caller's
        Fatal("no allocatable memory for cell.");
    }
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = block + static_cast<size_t>(y) * width;
    return rows;
}

} // namespace

int ReadImageFile_Float(const char *path, int *width, int *height, Pixel ***rows, char **description)
{
    Layout layout;
    const int result = ReadHeader(path, width, height, description, rows ? &layout : nullptr);
    if (!rows)
        return result;

    // The size is trusted for the allocation only once the strips can hold
    // the rows; the limit is still the first check, as it ever was.
    CheckRowsFit(layout.width, layout.height);
    GetStrips(layout);
    CheckStrips(layout);
    Pixel **image = AllocateRows(layout.width, layout.height);
    *rows = image;

    void (*readRow)(Pixel *, size_t);
    if (!layout.floating)
        readRow = ReadIntegerRow;
    else if (layout.bits == 32)
        readRow = layout.big ? ReadRealRow<4, GetFM> : ReadRealRow<4, GetFI>;
    else
        readRow = layout.big ? ReadRealRow<8, GetDM> : ReadRealRow<8, GetDI>;

    for (uint32_t y = 0; y < layout.height; ++y) {
        BeginRow(layout, y);
        readRow(image[y], layout.width);
        EndRow(layout, y);
    }

    FreeStrips();
    CloseFile();
    return result;
}

void FreeImageRows(Pixel **rows, int height)
{
    if (!rows)
        return;
    if (height > 0)
        FreeBlock(rows[0]);
    FreeBlock(rows);
}
