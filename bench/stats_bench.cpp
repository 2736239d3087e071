// Whole runs of the statistics programs (sarvol, jalbort, drumvel) on inputs
// of the sizes users feed them, each run a fresh process of the built
// program, as from a shell. Nothing else is timed beside them; before the
// timings, each program's output is checked against the statistics taken
// here from the same inputs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imagelib.h"
#include "tool_support.h"

namespace {

// A float32 image of smooth values with noise, in [0.25, 1).
void WriteImage(const std::string &path, int w, int h, unsigned seed)
{
    std::vector<double> block(static_cast<size_t>(w) * h);
    std::vector<Pixel *> rows(h);
    unsigned s = seed * 2654435761u + 7;
    for (int y = 0; y < h; ++y) {
        rows[y] = block.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            rows[y][x] = 0.25 + 0.5 * (x + y) / (w + h) + static_cast<double>(s >> 16 & 0xfff) / 16384.0;
        }
    }
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), nullptr);
}

std::string SliceName(int k)
{
    char name[16];
    std::snprintf(name, sizeof name, "/%03d.tif", k);
    return name;
}

// count slices of w x h as 000.tif, 001.tif, ... in the new directory
// BenchDir()/name, made once.
std::string WriteSeries(const std::string &name, int w, int h, int count, unsigned seed)
{
    const std::string dir = BenchDir() + "/" + name;
    if (std::filesystem::create_directory(dir))
        for (int k = 0; k < count; ++k)
            WriteImage(dir + SliceName(k), w, h, seed * 1000 + k);
    return dir;
}

constexpr int kImages = 32, kSide = 1024;

std::vector<std::string> SarvolArgs(const std::string &mean, const std::string &sd)
{
    const std::string dir = WriteSeries("sarvol", kSide, kSide, kImages, 1);
    std::vector<std::string> args = {BuiltProgram("sarvol")};
    for (int k = 0; k < kImages; ++k)
        args.push_back(dir + SliceName(k));
    args.push_back(mean);
    args.push_back(sd);
    return args;
}

void Sarvol(benchmark::State &state)
{
    TimeChild(state, SarvolArgs(BenchDir() + "/mean.out", BenchDir() + "/sd.out"));
    state.SetBytesProcessed(state.iterations() * kImages * int64_t{kSide} * kSide * 4);
}
// (The arguments only name the run, as images and side.)
BENCHMARK(Sarvol)->Args({kImages, kSide})->Unit(benchmark::kMillisecond)->UseRealTime();

// The mean and population SD of every pixel, taken here in long double,
// against sarvol's images, within their rounding to float.
bool SarvolAsDefined()
{
    const std::string meanPath = BenchDir() + "/check_mean.tif", sdPath = BenchDir() + "/check_sd.tif";
    const std::vector<std::string> args = SarvolArgs(meanPath, sdPath);
    ChildOutput(args);
    std::vector<long double> s1(size_t{kSide} * kSide), s2(s1.size());
    for (int k = 0; k < kImages; ++k) {
        const ReadBack image(args[1 + k]);
        for (size_t i = 0; i < s1.size(); ++i) {
            const long double v = image.rows[i / kSide][i % kSide];
            s1[i] += v, s2[i] += v * v;
        }
    }
    const ReadBack mean(meanPath), sd(sdPath);
    if (mean.w != kSide || mean.h != kSide || sd.w != kSide || sd.h != kSide)
        return false;
    for (size_t i = 0; i < s1.size(); ++i) {
        const long double m = s1[i] / kImages, variance = s2[i] / kImages - m * m;
        const double wantMean = static_cast<double>(m), wantSD = std::sqrt(static_cast<double>(variance));
        if (std::fabs(mean.rows[i / kSide][i % kSide] - wantMean) > 1e-7 * wantMean ||
            std::fabs(sd.rows[i / kSide][i % kSide] - wantSD) > 1e-6)
            return false;
    }
    std::remove(meanPath.c_str());
    std::remove(sdPath.c_str());
    return true;
}

// jalbort on two series, drumvel on three: cubes of side slices of side x
// side, with bins per axis from 0 in steps of 1.5 / bins.
struct HistogramRun {
    const char *program;
    int series, side, bins;
};
constexpr HistogramRun kJalbort = {"jalbort", 2, 256, 256}, kDrumvel = {"drumvel", 3, 128, 64};

std::string SeriesName(const HistogramRun &h, int a) { return std::string(h.program) + std::to_string(a); }

std::vector<std::string> HistogramArgs(const HistogramRun &h, const std::string &out)
{
    std::vector<std::string> args = {BuiltProgram(h.program)};
    for (int a = 0; a < h.series; ++a)
        args.insert(args.end(), {WriteSeries(SeriesName(h, a), h.side, h.side, h.side, a + 1), "-", "0",
                                 std::to_string(1.5 / h.bins), std::to_string(h.bins)});
    args.push_back(out);
    return args;
}

// The output: one file for two series, a directory for three.
std::string HistogramOut(const HistogramRun &h, const char *name)
{
    const std::string out = BenchDir() + "/" + name + h.program;
    if (h.series == 3)
        std::filesystem::create_directory(out);
    return h.series == 2 ? out + ".tif" : out;
}

void Histogram(benchmark::State &state, const HistogramRun &h)
{
    TimeChild(state, HistogramArgs(h, HistogramOut(h, "hg_")));
    state.SetItemsProcessed(state.iterations() * int64_t{h.side} * h.side * h.side);
}
// (The arguments only name the runs, as side and bins.)
BENCHMARK_CAPTURE(Histogram, jalbort, kJalbort)
    ->Args({kJalbort.side, kJalbort.bins})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Histogram, drumvel, kDrumvel)
    ->Args({kDrumvel.side, kDrumvel.bins})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The joint histogram counted here, voxel by voxel (bin i of an axis holds
// [(i - 0.5) step, (i + 0.5) step)), against the program's log2(count) + 1
// per bin, 0 for an empty one.
bool HistogramAsDefined(const HistogramRun &h)
{
    const std::string out = HistogramOut(h, "check_");
    const std::vector<std::string> args = HistogramArgs(h, out);
    ChildOutput(args);
    const double step = std::atof(args[4].c_str()), lower = -step * 0.5;
    std::vector<double> counts(static_cast<size_t>(std::pow(h.bins, h.series)));
    for (int k = 0; k < h.side; ++k) {
        std::vector<std::unique_ptr<ReadBack>> slices;
        for (int a = 0; a < h.series; ++a)
            slices.push_back(std::make_unique<ReadBack>(args[1 + 5 * a] + SliceName(k)));
        for (int y = 0; y < h.side; ++y)
            for (int x = 0; x < h.side; ++x) {
                size_t index = 0, stride = 1;
                bool inside = true;
                for (int a = 0; a < h.series && inside; ++a, stride *= h.bins) {
                    const double bin = std::floor((slices[a]->rows[y][x] - lower) / step);
                    inside = bin >= 0 && bin < h.bins;
                    index += static_cast<size_t>(bin) * stride;
                }
                if (inside)
                    counts[index] += 1;
            }
    }
    char name[kPathBuffer];
    const int planes = h.series == 2 ? 1 : h.bins;
    for (int z = 0; z < planes; ++z) {
        if (h.series == 3)
            NumberedSliceName(name, sizeof name, out.c_str(), z, planes);
        const ReadBack got(h.series == 2 ? out : name);
        if (got.w != h.bins || got.h != h.bins)
            return false;
        for (int y = 0; y < h.bins; ++y)
            for (int x = 0; x < h.bins; ++x) {
                const double c = counts[(static_cast<size_t>(z) * h.bins + y) * h.bins + x];
                const double want = c > 0 ? std::log2(c) + 1 : 0;
                if (std::fabs(got.rows[y][x] - want) > 1e-6 * want)
                    return false;
            }
    }
    std::filesystem::remove_all(out);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return RunBenchmarks(argc, argv,
                         SarvolAsDefined() && HistogramAsDefined(kJalbort) && HistogramAsDefined(kDrumvel),
                         "the statistics programs against statistics taken here");
}
