// yoltam: a text image (width, height [, slices], then the values) to one
// float TIFF per slice, named by a pattern formatted with the slice index.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagelib.h"

namespace {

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
bool ParsePattern(const char *text, NamePattern &pattern)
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

// Formats the slice name into a 2048-byte buffer; false when it is longer.
bool FormatName(const NamePattern &pattern, int index, char (&name)[2048])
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        Error("usage : yoltam image.txt TIFF_format");

    NamePattern pattern;
    if (!ParsePattern(argv[2], pattern))
        Error("bad TIFF_format: only text, %% and one integer conversion such as %03d are allowed.");

    FILE *in = argv[1][0] == '-' ? stdin : std::fopen(argv[1], "r");
    if (!in)
        Error("file not found.");

    char line[2048];
    if (!std::fgets(line, sizeof line, in))
        Error("bad image size.");
    // "%d %d %d": a number beyond int is clamped, and then fails the checks.
    int W = 0, H = 0, S = 1;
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
    // Each slice must also fit the 32-bit size fields of the TIFF it becomes.
    if (!sized || W <= 0 || H <= 0 || S <= 0 || !StorableImageSize(W, H))
        Error("bad image size.");

    Pixel **rows = AllocPlane<Pixel>(W, H);
    if (!rows)
        Error("memory allocation error.");

    double minimum = 0, maximum = 0;
    char name[2048];
    for (int s = 0; s < S; ++s) {
        for (int y = 0; y < H; ++y) {
            Pixel *row = rows[y];
            for (int x = 0; x < W; ++x) {
                double v;
                if (std::fscanf(in, "%lf", &v) != 1)
                    Error("data read error");
                row[x] = static_cast<Pixel>(v);
            }
        }
        if (!FormatName(pattern, s, name))
            Error("too long file name.");
        StoreImageFile_Float(name, W, H, rows, SIF_F_desc);
        if (s == 0) {
            minimum = SIF_F_min;
            maximum = SIF_F_max;
        } else {
            if (minimum > SIF_F_min)
                minimum = SIF_F_min;
            if (SIF_F_max > maximum)
                maximum = SIF_F_max;
        }
    }
    std::printf("%lf\t%lf\n", minimum, maximum);

    if (in != stdin)
        std::fclose(in);
    FreePlane(rows, H);
    return 0;
}
