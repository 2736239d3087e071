// What the placement and patch list targets check a parsed line against:
// sscanf with the format that the lists are read by, "%s" for each word
// and "%d" for each number.
#pragma once

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "arith/placement.h"

namespace fuzz {

// The fields sscanf reads from text into r; 0 when none.
template <int kWords, int kNumbers> int ScanFields(const char *text, PlacementFields<kWords, kNumbers> &r)
{
    static_assert((kWords == 1 || kWords == 2) && kNumbers <= 9);
    std::string format;
    for (int i = 0; i < kWords + kNumbers; ++i)
        format += i < kWords ? "%s " : "%d ";
    // Pointers past the format's conversions are ignored.
    int spare[9], *n[9];
    for (int i = 0; i < 9; ++i)
        n[i] = i < kNumbers ? &r.number[i] : &spare[i];
    int got;
    if constexpr (kWords == 1)
        got = std::sscanf(text, format.c_str(), r.word[0], n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]);
    else
        got = std::sscanf(text, format.c_str(), r.word[0], r.word[1], n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                          n[8]);
    return got < 0 ? 0 : got;
}

// Whether the first fields of f and r agree. sscanf wraps a number beyond
// int where the programs clamp it, so a clamped number agrees with any.
template <int kWords, int kNumbers>
bool SameFields(const PlacementFields<kWords, kNumbers> &f, const PlacementFields<kWords, kNumbers> &r, int fields)
{
    for (int i = 0; i < fields && i < kWords; ++i)
        if (std::strcmp(f.word[i], r.word[i]) != 0)
            return false;
    for (int i = 0; i + kWords < fields; ++i)
        if (f.number[i] != r.number[i] && f.number[i] != INT_MAX && f.number[i] != INT_MIN)
            return false;
    return true;
}

} // namespace fuzz
