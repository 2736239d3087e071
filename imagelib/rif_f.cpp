// TIFF reader: the first image of a single-channel, stripped TIFF file into
// rows of pixel values. This part holds what depends on the pixel type: the
// rows' memory and the row loop (the row readers are in sample_formats.h).
#include <cstdint>
#include <cstdlib>

#include "block_allocator.h"
#include "imagelib.h"
#include "reader_internal.h"
#include "sample_formats.h"

namespace {

using namespace rif;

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

    const RowReader<Pixel> readRow = layout.format->rows.For<Pixel>(layout);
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
