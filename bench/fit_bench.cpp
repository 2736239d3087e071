// harvix and tembrik on a series of 256 slices of 512 x 512 float32, each run
// as the program it is, against the library reading the same slices (the
// offset/scale Read, as both programs do) and against their sums alone over
// one slice held in memory, 256 times: each sum is one chain of additions in
// pixel order, whose latency bounds it. Before the timings, what both
// programs print first is checked against sums taken here.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imagelib.h"
#include "../tools/analysis/moments.h"

namespace {

constexpr int kSide = 512, kSlices = 256;

struct Series {
    std::string dir;
    std::vector<std::string> paths;
};

// Written once, under the benchmarks' directory.
Series &Slices()
{
    static Series s = [] {
        Series made;
        made.dir = BenchDir() + "/series";
        std::filesystem::create_directory(made.dir);
        for (int k = 0; k < kSlices; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/%04d.tif", k);
            made.paths.push_back(made.dir + name);
            WriteNoiseImage(made.paths.back(), kSide, kSide, static_cast<unsigned>(k) + 1);
        }
        return made;
    }();
    return s;
}

std::vector<std::string> SeriesArgs(const char *name) { return {BuiltProgram(name), Slices().dir, "-"}; }

void RunSeries(benchmark::State &state, const char *name) { TimeChild(state, SeriesArgs(name)); }

// What both programs print first, from sums taken here in long double: the
// series' size, its total weight and its weighted centre (pixel i centred at
// i + 0.5). The rest of harvix's output, the ovoid, is not checked.
bool StartsAsDefined(const std::string &text)
{
    long double S = 0, Sx = 0, Sy = 0, Sz = 0;
    for (int z = 0; z < kSlices; ++z) {
        const ReadBack slice(Slices().paths[z]);
        for (int y = 0; y < slice.h; ++y)
            for (int x = 0; x < slice.w; ++x) {
                const long double t = slice.rows[y][x];
                S += t, Sx += x * t, Sy += y * t, Sz += z * t;
            }
    }
    int w, h, d;
    double weight, cx, cy, cz;
    if (std::sscanf(text.c_str(), "%d\t%d\t%d\n%lf\n%lf\t%lf\t%lf\n", &w, &h, &d, &weight, &cx, &cy, &cz) != 7)
        return false;
    auto near = [](double got, long double want, double relative) {
        return std::fabs(got - static_cast<double>(want)) <= relative * std::fabs(static_cast<double>(want));
    };
    // %lg prints six significant digits.
    return w == kSide && h == kSide && d == kSlices && near(weight, S, 1e-12) && near(cx, Sx / S + 0.5L, 1e-5) &&
           near(cy, Sy / S + 0.5L, 1e-5) && near(cz, Sz / S + 0.5L, 1e-5);
}

bool BothAsDefined()
{
    return StartsAsDefined(ChildOutput(SeriesArgs("harvix"))) && StartsAsDefined(ChildOutput(SeriesArgs("tembrik")));
}

void BM_ReadSlices(benchmark::State &state)
{
    Series &s = Slices();
    for (auto _ : state)
        for (const std::string &path : s.paths) {
            int w, h;
            Pixel **rows;
            double offset, scale;
            Read(path.c_str(), &w, &h, &rows, &offset, &scale);
            benchmark::DoNotOptimize(rows[h - 1][w - 1]);
            FreeImageRows(rows, h);
        }
}

template <MomentKind kind> void BM_Sums(benchmark::State &state)
{
    Series &s = Slices();
    int w, h;
    Pixel **rows;
    double offset, scale;
    Read(s.paths[0].c_str(), &w, &h, &rows, &offset, &scale);
    for (auto _ : state) {
        Moments m{};
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < h; ++y)
                AddRow<kind>(m, rows[y], w, y, z, offset, scale);
        benchmark::DoNotOptimize(m);
    }
    FreeImageRows(rows, h);
}

void BM_HarvixSeries(benchmark::State &state) { RunSeries(state, "harvix"); }
void BM_TembrikSeries(benchmark::State &state) { RunSeries(state, "tembrik"); }

} // namespace

BENCHMARK(BM_ReadSlices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sums<kOvoid>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sums<kCentre>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HarvixSeries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TembrikSeries)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return RunBenchmarks(argc, argv, BothAsDefined(), "harvix and tembrik against sums of the series");
}
