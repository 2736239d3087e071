// Reading back what the suite's writer stores: a strict parse of its
// little-endian, single-strip float32 layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files.h"

struct WrittenEntry {
    uint16_t tag, type;
    uint32_t count, field;
};

struct WrittenTiff {
    uint32_t width = 0, height = 0;
    std::vector<WrittenEntry> entries;
    std::vector<float> pixels;               // row 0 first
    std::optional<std::string> description;  // without its NUL
    float smin = 0, smax = 0;                 // tags 340 and 341
};

// Parses bytes as the writer lays them out; any deviation from that layout
// (header, IFD place, entry order and values, description place, file
// length) is reported as a test failure and gives nullopt.
std::optional<WrittenTiff> ParseWrittenTiff(const Bytes &bytes);
std::optional<WrittenTiff> ParseWrittenTiffFile(const std::string &path);

// A float's bits, so that comparisons see the sign of zero.
inline uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The min/max text ("%lf\t%lf") the writer stores for these values: the
// extremes seeded with the first value, NaN never replacing them.
std::string MinMaxText(const std::vector<double> &values);
