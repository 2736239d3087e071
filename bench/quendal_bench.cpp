// quendal copying 16 rectangles of 1024 x 1024 from 16 float32 images into a
// 4096 x 4096 canvas, run as a process, against what the library alone
// needs for the same files: reading the 16 images and writing one
// 4096 x 4096 image. The library is timed twice: in this process, with its
// plane and row blocks already touched, and in a fresh process of its own,
// which like quendal takes its plane and rows from fresh memory. Both
// process benchmarks also report the child's CPU time (user + system).
// Before the timings, quendal's canvas is checked against the tiles.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "block_allocator.h"
#include "imagelib.h"

namespace {

constexpr int kTile = 1024;
constexpr int kTiles = 4;  // per side
constexpr int kCanvas = kTile * kTiles;

// The value of pixel (x, y) of tile t.
Pixel TileValue(int t, int x, int y) { return static_cast<Pixel>((x * 7 + y * 13 + t * 101) % 4093) * 0.25; }

struct Files {
    std::string dir, list;
    std::vector<std::string> images;
};

const Files &Inputs()
{
    static const Files files = [] {
        Files f;
        f.dir = BenchDir();
        Pixel **rows = AllocPlane<Pixel>(kTile, kTile);
        std::string text;
        for (int t = 0; t < kTiles * kTiles; ++t) {
            for (int y = 0; y < kTile; ++y)
                for (int x = 0; x < kTile; ++x)
                    rows[y][x] = TileValue(t, x, y);
            char name[32];
            std::snprintf(name, sizeof name, "/img%02d.tif", t);
            f.images.push_back(f.dir + name);
            StoreImageFile_Float(f.images.back().c_str(), kTile, kTile, rows, SIF_F_desc);
            text += f.images.back() + " 0 0 " + std::to_string(kTile - 1) + " " + std::to_string(kTile - 1) + " " +
                    std::to_string(t % kTiles * kTile) + " " + std::to_string(t / kTiles * kTile) + "\n";
        }
        FreePlane(rows, kTile);
        f.list = f.dir + "/list.txt";
        FILE *list = std::fopen(f.list.c_str(), "w");
        if (!list || std::fputs(text.c_str(), list) < 0 || std::fclose(list) != 0) {
            std::perror(f.list.c_str());
            std::exit(1);
        }
        return f;
    }();
    return files;
}

std::vector<std::string> QuendalArgs(const std::string &out)
{
    const std::string size = std::to_string(kCanvas);
    return {BuiltProgram("quendal"), size, size, "0", out};
}

void BM_QuendalProcess(benchmark::State &state)
{
    TimeChild(state, QuendalArgs(Inputs().dir + "/canvas.tif"), Inputs().list.c_str());
}

// quendal's canvas against the tiles laid side by side.
bool CanvasAsDefined()
{
    const std::string out = Inputs().dir + "/check.tif";
    ChildOutput(QuendalArgs(out), Inputs().list.c_str());
    const ReadBack canvas(out);
    if (canvas.w != kCanvas || canvas.h != kCanvas)
        return false;
    for (int y = 0; y < kCanvas; ++y)
        for (int x = 0; x < kCanvas; ++x)
            if (canvas.rows[y][x] != TileValue(y / kTile * kTiles + x / kTile, x % kTile, y % kTile))
                return false;
    std::remove(out.c_str());
    return true;
}

// The library's work in a fresh process: a plane from the block allocator
// set to one value, the 16 images read, the plane written.
int LibraryChild(const char *dir)
{
    Pixel **canvas = AllocPlane<Pixel>(kCanvas, kCanvas);
    if (!canvas)
        return 1;
    for (int y = 0; y < kCanvas; ++y)
        for (int x = 0; x < kCanvas; ++x)
            canvas[y][x] = 0;
    for (int t = 0; t < kTiles * kTiles; ++t) {
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/img%02d.tif", dir, t);
        ReadWhole(path);
    }
    const std::string out = std::string(dir) + "/plain.tif";
    StoreImageFile_Float(out.c_str(), kCanvas, kCanvas, canvas, SIF_F_desc);
    FreePlane(canvas, kCanvas);
    return 0;
}

const char kChildFlag[] = "--library-child";

void BM_LibraryProcess(benchmark::State &state) { TimeChild(state, {SelfPath(), kChildFlag, Inputs().dir}); }

void BM_LibraryReadAndWrite(benchmark::State &state)
{
    const std::string out = Inputs().dir + "/plain.tif";
    Pixel **canvas = AllocPlane<Pixel>(kCanvas, kCanvas);
    for (int y = 0; y < kCanvas; ++y)
        for (int x = 0; x < kCanvas; ++x)
            canvas[y][x] = static_cast<Pixel>(x ^ y) * 0.5;
    for (auto _ : state) {
        for (const std::string &path : Inputs().images)
            ReadWhole(path);
        StoreImageFile_Float(out.c_str(), kCanvas, kCanvas, canvas, SIF_F_desc);
    }
    FreePlane(canvas, kCanvas);
}

} // namespace

BENCHMARK(BM_QuendalProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryReadAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == kChildFlag)
        return LibraryChild(argv[2]);
    return RunBenchmarks(argc, argv, CanvasAsDefined(), "quendal against the tiles it copies");
}
