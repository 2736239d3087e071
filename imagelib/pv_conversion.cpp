// PV conversion: stored integers to pixel values by the pair that the image
// description carries, value = raw * scale + offset.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib.h"
#include "pv_internal.h"

namespace {

constexpr size_t kWordBuffer = 2048;

// A word reads as a number when it begins with one. A word too long for the
// word buffer is no number, so its pair is not usable.
bool Number(const char *word, size_t length, double *value)
{
    char buffer[kWordBuffer];
    if (length >= sizeof buffer)
        return false;
    std::memcpy(buffer, word, length);
    buffer[length] = 0;
    return std::sscanf(buffer, "%lf", value) == 1;
}

} // namespace

namespace pv {

// The pair from the last two of the first eight words. The refusals are
// written as "not below" and "not above" on purpose: a NaN passes them.
bool PVPair(int bits, const char *description, double *offset, double *scale)
{
    *offset = 0;
    *scale = 1;
    if (bits < 1 || bits > 32 || !description)
        return false;
    const char *word[8];
    size_t length[8];
    int n = 0;
    for (const char *p = description; n < 8;) {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (!*p)
            break;
        word[n] = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        length[n] = static_cast<size_t>(p - word[n]);
        ++n;
    }
    double a, b;
    if (n == 2 || n == 6) {
        if (!Number(word[n - 2], length[n - 2], &a) || !Number(word[n - 1], length[n - 1], &b) || a >= b)
            return false;
        *offset = a;
        *scale = (b - a) / static_cast<double>((uint64_t{1} << bits) - 1);
        return true;
    }
    if (n == 3 || n == 4 || n == 8) {
        if (!Number(word[n - 2], length[n - 2], &a) || !Number(word[n - 1], length[n - 1], &b) || b <= 0)
            return false;
        *offset = a;
        *scale = b;
        return true;
    }
    return false;
}

void PVWarning(const char *path, bool usable)
{
    std::fprintf(stderr, "%s : %s (warning).\n", path,
                 usable ? "converting PV by TIFF image description tag" : "using integer PV as is floating-point PV");
}

} // namespace pv

using namespace pv;

bool PVCoefficients(const char *path, int bits, char *description, double *offset, double *scale)
{
    double a, b;
    bool usable = PVPair(bits, description, &a, &b);
    std::free(description);
    if (offset)
        *offset = a;
    if (scale)
        *scale = b;
    if (bits != 0)
        PVWarning(path, usable);
    return usable;
}

