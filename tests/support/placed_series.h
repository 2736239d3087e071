// Slice series for the volume tools' tests: a directory of slices made with
// the fixtures of placed_images.h, named so that name order is slice order,
// each kept with its values, its PV pair and the warning its full read gives.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "placed_images.h"

enum class Slice { kFloat, kInt16, kInt8, kInt8AsIs };

struct SliceShape {
    int w, h;
    Slice kind = Slice::kFloat;
};

struct TestSeries {
    std::vector<std::string> names;  // file names, in slice order
    std::vector<TestImage> slices;
    std::vector<std::string> warnings;  // the PV line's text, "" for a float slice
    int nx = 0, ny = 0;                 // the greatest width and height
    int nz() const { return static_cast<int>(slices.size()); }
};

inline std::vector<SliceShape> SameSlices(int count, SliceShape s) { return std::vector<SliceShape>(count, s); }

// Writes the slices into dir (made here) as s00.tif, s01.tif, ...; seed
// varies the values between series.
inline TestSeries WriteTestSeries(const std::string &dir, const std::vector<SliceShape> &shapes, int seed)
{
    std::filesystem::create_directories(dir);
    TestSeries s;
    for (size_t k = 0; k < shapes.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "s%02zu.tif", k);
        const std::string path = dir + "/" + name;
        const SliceShape &c = shapes[k];
        const int sd = seed * 100 + static_cast<int>(k);
        s.names.push_back(name);
        switch (c.kind) {
        case Slice::kFloat:
            s.slices.push_back(WriteFloatImage(path, c.w, c.h, sd));
            s.warnings.push_back("");
            break;
        case Slice::kInt16:
            s.slices.push_back(WriteIntImage(path, c.w, c.h, 16, "-1\t1", -1, 2.0 / 65535, sd));
            s.warnings.push_back(kConverting);
            break;
        case Slice::kInt8:
            s.slices.push_back(WriteIntImage(path, c.w, c.h, 8, "x y 10 0.5", 10, 0.5, sd));
            s.warnings.push_back(kConverting);
            break;
        case Slice::kInt8AsIs:
            s.slices.push_back(WriteIntImage(path, c.w, c.h, 8, "5 2", 0, 1, sd));
            s.warnings.push_back(kAsIs);
            break;
        }
        s.nx = std::max(s.nx, c.w);
        s.ny = std::max(s.ny, c.h);
    }
    return s;
}

// The line a full read of slice k, listed under path, writes.
inline std::string WarningLine(const TestSeries &s, size_t k, const std::string &path)
{
    return s.warnings[k].empty() ? "" : path + " : " + s.warnings[k] + " (warning).\n";
}
