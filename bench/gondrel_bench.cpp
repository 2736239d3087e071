// gondrel over two series of 64 slices of 1024 x 1024 float32, the second
// placed at (100, 50, 10), as a process of its own, against the library
// reading the same 128 slices once, and against the library writing the 74
// output slices of 1124 x 1074 once (what any run must also pay). Before the
// timings, gondrel's output is checked against the mean taken here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "block_allocator.h"
#include "imagelib.h"
#include "tool_support.h"

namespace {

constexpr int kSide = 1024;
constexpr int kSlices = 64;
constexpr int kDx = 100, kDy = 50, kDz = 10;

struct Series {
    std::string dir;
    std::vector<std::string> paths;  // both series, a first
};

// Built once, on first call. The directory holds 128 noise slices in a/ and b/, plus out/ for
// BM_Gondrel and BM_WriteOutputOnce to write into.
const Series &Inputs()
{
    static Series s = [] {
        Series m;
        m.dir = BenchDir();
        for (const char *name : {"a", "b", "out"})
            std::filesystem::create_directory(m.dir + "/" + name);
        // Seeds run 1..128, so every slice differs. For example, k = 64 gives "/b/00.tif" with
        // seed 65.
        for (int k = 0; k < 2 * kSlices; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/%c/%02d.tif", k < kSlices ? 'a' : 'b', k % kSlices);
            m.paths.push_back(m.dir + name);
            WriteNoiseImage(m.paths.back(), kSide, kSide, static_cast<unsigned>(k) + 1);
        }
        return m;
    }();
    return s;
}

std::vector<std::string> GondrelArgs(const std::string &out)
{
    const Series &s = Inputs();
    // The two series follow in order, each as its directory, "-" and three placement numbers: a at
    // 0 0 0, b at 100 50 10. Then come "0" and the output directory.
    return {BuiltProgram("gondrel"), s.dir + "/a", "-", "0", "0", "0", s.dir + "/b", "-", std::to_string(kDx),
            std::to_string(kDy), std::to_string(kDz), "0", out};
}

void BM_Gondrel(benchmark::State &state)
{
    TimeChild(state, GondrelArgs(Inputs().dir + "/out"));
    // Counts the 128 input slices of 1024 x 1024 four-byte pixels, 512 MiB per run, the same as
    // BM_ReadSlicesOnce, so their rates compare directly.
    state.SetBytesProcessed(state.iterations() * int64_t{2 * kSlices} * kSide * kSide * 4);
}

// gondrel's output, slice by slice, against the mean taken here: a and b
// where they overlap, either alone, else 0.
bool MeanAsDefined()
{
    const Series &s = Inputs();
    const std::string out = s.dir + "/check";
    std::filesystem::create_directory(out);
    // The printed text is dropped: the check reads the slices gondrel writes into out. A failed
    // run ends the program inside ChildOutput.
    ChildOutput(GondrelArgs(out));
    // W = 1124, H = 1074, D = 74: the union of a at the origin and b shifted by (100, 50, 10).
    constexpr int W = kSide + kDx, H = kSide + kDy, D = kSlices + kDz;
    char name[kPathBuffer];
    for (int z = 0; z < D; ++z) {
        // Slices 0..9 hold a alone, 10..63 both, and 64..73 b alone. Output slice z takes b's
        // slice z - 10, stored at paths index 64 + z - 10.
        const bool inA = z < kSlices, inB = z >= kDz;
        std::optional<ReadBack> a, b;
        if (inA)
            a.emplace(s.paths[z]);
        if (inB)
            b.emplace(s.paths[kSlices + z - kDz]);
        NumberedSliceName(name, sizeof name, out.c_str(), z, D);
        const ReadBack got(name);
        if (got.w != W || got.h != H)
            return false;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // For example, at z = 20, (x, y) = (1050, 60) lies past a's 1024 columns, so only
                // b counts: its pixel (950, 10) on b's slice 10.
                const bool hasA = inA && x < kSide && y < kSide;
                const bool hasB = inB && x >= kDx && y >= kDy;
                const double va = hasA ? a->rows[y][x] : 0, vb = hasB ? b->rows[y - kDy][x - kDx] : 0;
                const double want = hasA && hasB ? (va + vb) / 2 : va + vb;
                // Noise values are multiples of 1/64 below 16, so their half-sum is exact in
                // double. The comparison is exact once both sides are rounded to float.
                if (static_cast<float>(got.rows[y][x]) != static_cast<float>(want))
                    return false;
            }
    }
    // The check directory is removed only when every slice matches.
    std::filesystem::remove_all(out);
    return true;
}

void BM_ReadSlicesOnce(benchmark::State &state)
{
    const Series &s = Inputs();
    for (auto _ : state)
        for (const std::string &path : s.paths)
            ReadWhole(path);
    state.SetBytesProcessed(state.iterations() * int64_t{2 * kSlices} * kSide * kSide * 4);
}

void BM_WriteOutputOnce(benchmark::State &state)
{
    const Series &s = Inputs();
    constexpr int W = kSide + kDx, H = kSide + kDy, D = kSlices + kDz;
    // Filled once, outside the loop, so each iteration times only the 74 stores.
    Pixel **plane = AllocPlane<Pixel>(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            plane[y][x] = (x * 31 + y * 17) % 1000 * 0.01;
    char name[kPathBuffer];
    for (auto _ : state)
        for (int z = 0; z < D; ++z) {
            // Uses the names gondrel writes into out, so each iteration overwrites the same files.
            NumberedSliceName(name, sizeof name, (s.dir + "/out").c_str(), z, D);
            StoreImageFile_Float(name, W, H, plane, SIF_F_desc);
        }
    FreePlane(plane, H);
    // Counts 74 slices of 1124 x 1074 four-byte pixels per iteration.
    state.SetBytesProcessed(state.iterations() * int64_t{D} * W * H * 4);
}

} // namespace

BENCHMARK(BM_Gondrel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSlicesOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteOutputOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // MeanAsDefined is evaluated before benchmark::Initialize. Any run, even one filtered to a
    // single benchmark, first writes the 128 slices and checks gondrel's whole output.
    return RunBenchmarks(argc, argv, MeanAsDefined(), "gondrel against the mean of its inputs");
}
