/*
 * Reads a leading decimal integer from text with strtol, clamping values beyond int to INT_MIN or
 * INT_MAX.
 */
#include <climits>
#include <cstdlib>

#include "tool_support.h"

int ClampedInt(const char *text, char **end)
{
    char *stop;
    long v = std::strtol(text, &stop, 10);
    if (end)
        *end = stop;
    // For example, "3000000000" gives INT_MAX rather than a wrapped negative value.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}
