// yoltam's parsers of outside input: the output-name pattern of its command
// line and the header line of a text image.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "imagelib.h"
#include "tool_support.h"

// The user's name pattern split at its one integer conversion. The pattern
// is never handed to a formatted print: the literal parts are kept apart
// and only a conversion built here from checked pieces is.
struct NamePattern {
    std::string prefix;
    std::string suffix;
    std::string conversion; // empty: no conversion
};

// Accepts plain text, "%%" and at most one of d i o u x X with flags and a
// width; anything else is refused.
inline bool ParsePattern(const char *text, NamePattern &pattern)
{
    std::string *literal = &pattern.prefix;
    for (const char *p = text; *p; ++p) {
        if (*p != '%') {
            *literal += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            *literal += '%';
            continue;
        }
        if (!pattern.conversion.empty())
            return false;
        std::string conversion = "%";
        while (*p && std::strchr("-+ #0", *p))
            conversion += *p++;
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            if (width > 2047)
                return false;
            conversion += *p++;
        }
        if (!*p || !std::strchr("diouxX", *p))
            return false;
        conversion += *p;
        pattern.conversion = conversion;
        literal = &pattern.suffix;
    }
    return true;
}

// Formats the slice name into the name buffer; false when it is longer.
inline bool FormatName(const NamePattern &pattern, int index, char (&name)[kPathBuffer])
{
    std::string text = pattern.prefix;
    if (!pattern.conversion.empty()) {
        char number[2100];
        int n = std::snprintf(number, sizeof number, pattern.conversion.c_str(), index);
        if (n < 0 || static_cast<size_t>(n) >= sizeof number)
            return false;
        text += number;
    }
    text += pattern.suffix;
    if (text.size() > sizeof name - 1)
        return false;
    std::memcpy(name, text.c_str(), text.size() + 1);
    return true;
}

// Reads the header line of in (at most 2047 characters; the rest of a longer
// line stays in the input) and takes the width, the height and the slice
// count from it as by "%d %d %d", the count 1 when the third field is
// missing; a number beyond int is clamped and then fails the checks. False
// when there is no line, fewer than two numbers, a size or count below 1, or
// a slice too large for the 32-bit size fields of the TIFF it becomes. A
// read of standard input that fails is fatal.
inline bool ReadTextImageSize(std::FILE *in, int &W, int &H, int &S)
{
    char line[2048];
    if (!std::fgets(line, sizeof line, in)) {
        CheckInputEnd(in);
        return false;
    }
    W = 0, H = 0, S = 1;
    const char *p = line;
    char *end;
    W = ClampedInt(p, &end);
    bool sized = end != p;
    if (sized) {
        p = end;
        H = ClampedInt(p, &end);
        sized = end != p;
    }
    if (sized) {
        p = end;
        S = ClampedInt(p, &end);
        if (end == p)
            S = 1;
    }
    return sized && W > 0 && H > 0 && S > 0 && StorableImageSize(W, H);
}
