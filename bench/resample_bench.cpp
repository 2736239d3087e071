// Whole runs (read, resample, write) of the resampling programs as a user
// starts them: brandoc on 256 slices of 256 x 256 through a rotation about
// all three axes, pelsk on a 4096 x 4096 float32 image rotated by 30 degrees,
// both onto their automatic grids. Inputs and outputs live in a temporary
// directory under TMPDIR, removed at exit. Nothing else is timed beside
// them; before the timings, each program's grid is checked against the one
// its rate counts (the values are the tests' business).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imagelib.h"
#include "tool_support.h"

namespace {

// Rz(30 degrees), then Rx(10 degrees).
const char *const kRotation3[] = {"0.8660254", "-0.5",      "0",         "0.4924039", "0.8528685",
                                  "-0.1736482", "0.08682409", "0.1503837", "0.9848078"};
const char *const kRotation2[] = {"0.8660254", "-0.5", "0.5", "0.8660254"};

// A smooth pattern with some detail, so that the interpolation has work.
void WriteImage(const std::string &path, int w, int h, int seed)
{
    std::vector<Pixel> block(static_cast<size_t>(w) * h);
    std::vector<Pixel *> rows(h);
    for (int y = 0; y < h; ++y) {
        rows[y] = block.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            rows[y][x] = std::sin(0.05 * x + 0.01 * seed) * std::cos(0.03 * y) * 100 + ((x * 7 + y * 13 + seed) % 17);
    }
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), nullptr);
}

// The automatic grids of these rotations.
constexpr int kNh3 = 350, kNv3 = 389, kNd3 = 313, kN2 = 5595;

std::vector<std::string> BrandocArgs(const std::string &out)
{
    const std::string in = BenchDir() + "/vol";
    if (std::filesystem::create_directory(in))
        for (int k = 0; k < 256; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.tif", k);
            WriteImage(in + name, 256, 256, k);
        }
    std::filesystem::create_directories(out);
    std::vector<std::string> args = {BuiltProgram("brandoc"), in, "-"};
    args.insert(args.end(), std::begin(kRotation3), std::end(kRotation3));
    args.insert(args.end(), {"-10", out});
    return args;
}

std::vector<std::string> PelskArgs(const std::string &out)
{
    const std::string in = BenchDir() + "/f32.tif";
    if (!std::filesystem::exists(in))
        WriteImage(in, 4096, 4096, 1);
    std::vector<std::string> args = {BuiltProgram("pelsk"), in};
    args.insert(args.end(), std::begin(kRotation2), std::end(kRotation2));
    args.insert(args.end(), {"-1", out});
    return args;
}

void Brandoc(benchmark::State &state)
{
    TimeChild(state, BrandocArgs(BenchDir() + "/vol_out"));
    state.SetItemsProcessed(state.iterations() * kNh3 * kNv3 * kNd3);
}

void Pelsk(benchmark::State &state)
{
    TimeChild(state, PelskArgs(BenchDir() + "/new.tif"));
    state.SetItemsProcessed(state.iterations() * kN2 * kN2);
}

// Each program wrote the grid that the rates above count, every slice of it.
bool GridsAsCounted()
{
    const std::string volume = BenchDir() + "/check_vol", image = BenchDir() + "/check.tif";
    ChildOutput(BrandocArgs(volume));
    bool same = static_cast<int>(std::distance(std::filesystem::directory_iterator(volume), {})) == kNd3;
    char name[kPathBuffer];
    for (int k = 0; same && k < kNd3; ++k) {
        NumberedSliceName(name, sizeof name, volume.c_str(), k, kNd3);
        const ReadBack slice(name);
        same = slice.w == kNh3 && slice.h == kNv3;
    }
    std::filesystem::remove_all(volume);
    ChildOutput(PelskArgs(image));
    const ReadBack rotated(image);
    return same && rotated.w == kN2 && rotated.h == kN2;
}

} // namespace

BENCHMARK(Brandoc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Pelsk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    return RunBenchmarks(argc, argv, GridsAsCounted(), "the resampling programs' grids against the rates' counts");
}
