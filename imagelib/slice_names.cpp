#include <cstdio>

#include "imagelib.h"
#include "tool_support.h"

bool NumberedSliceName(char *out, size_t size, const char *directory, int k, int count)
{
    int digits = 1;
    for (int last = count - 1; last >= 10; last /= 10)
        ++digits;
    // The directory goes in as an argument, never into the format, so a
    // percent sign in it stays an ordinary character.
    int n = std::snprintf(out, size, "%s/%0*d.tif", directory, digits, k);
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool SameSliceName(char *out, size_t size, const char *directory, const char *name)
{
    int n = std::snprintf(out, size, "%s/%s", directory, name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

void CheckNumberedSliceNames(const char *directory, int count)
{
    char name[kPathBuffer];
    if (count > 0 && !NumberedSliceName(name, sizeof name, directory, count - 1, count))
        Error("too long file name.");
}
