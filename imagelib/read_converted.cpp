// The two Read forms of the tools: the reader followed by the PV conversion.
#include <cstdlib>

#include "imagelib.h"
#include "pv_internal.h"

using namespace pv;

// Returns the coefficients to the caller and leaves the samples as read; the other form applies
// them itself.
void Read(const char *path, int *width, int *height, Pixel ***rows, double *offset, double *scale)
{
    char *description = nullptr;
    int bits = ReadImageFile_Float(path, width, height, rows, &description);
    PVCoefficients(path, bits, description, offset, scale);
}

void Read(const char *path, int *width, int *height, Pixel ***rows)
{
    char *description = nullptr;
    int bits = ReadImageFile_Float(path, width, height, rows, &description);
    double offset, scale;
    // The pair's conversion, v * scale + offset: 100 with scale 0.5 and offset 10 becomes 60.
    bool usable = PVPair(bits, description, &offset, &scale);
    std::free(description);
    // Rows are only read when rows is given; without it, only the header is read.
    if (usable && rows && *rows && width && height)
        for (int y = 0; y < *height; ++y) {
            Pixel *row = (*rows)[y];
            for (int x = 0; x < *width; ++x)
                row[x] = static_cast<Pixel>(static_cast<double>(row[x]) * scale + offset);
        }
    // The reader returns 0 bits for a sample format that reports no depth, so such a file gets no
    // warning.
    if (bits != 0)
        PVWarning(path, usable);
}
