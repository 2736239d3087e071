// gondrel over two series of 64 slices of 1024 x 1024 float32, the second
// placed at (100, 50, 10), as a process of its own, against the library
// reading the same 128 slices once, and against the library writing the 74
// output slices of 1124 x 1074 once (what any run must also pay).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "built_program.h"
#include "imagelib.h"

extern char **environ;

namespace {

constexpr int kSide = 1024;
constexpr int kSlices = 64;

struct Series {
    std::string dir;
    std::vector<std::string> paths;  // both series, a first
};

void WriteSlice(const std::string &path, unsigned seed)
{
    std::vector<Pixel> block(static_cast<size_t>(kSide) * kSide);
    std::vector<Pixel *> rows(kSide);
    unsigned s = seed * 2654435761u + 7;
    for (Pixel &v : block) {
        s = s * 1103515245u + 12345u;
        v = static_cast<Pixel>(s >> 12 & 0xfffff) / 4096.0;
    }
    for (int y = 0; y < kSide; ++y)
        rows[y] = block.data() + static_cast<size_t>(y) * kSide;
    StoreImageFile_Float(path.c_str(), kSide, kSide, rows.data(), nullptr);
}

const Series &Inputs()
{
    static Series s = [] {
        Series m;
        m.dir = BenchDir();
        for (const char *name : {"a", "b", "out"})
            std::filesystem::create_directory(m.dir + "/" + name);
        for (int k = 0; k < 2 * kSlices; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/%c/%02d.tif", k < kSlices ? 'a' : 'b', k % kSlices);
            m.paths.push_back(m.dir + name);
            WriteSlice(m.paths.back(), static_cast<unsigned>(k) + 1);
        }
        return m;
    }();
    return s;
}

void BM_Gondrel(benchmark::State &state)
{
    const Series &s = Inputs();
    const std::string program = BuiltProgram("gondrel");
    const std::string a = s.dir + "/a", b = s.dir + "/b", out = s.dir + "/out";
    std::vector<std::string> args = {program, a, "-", "0", "0", "0", b, "-", "100", "50", "10", "none", out};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("gondrel did not start");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("gondrel failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * int64_t{2 * kSlices} * kSide * kSide * 4);
}

void BM_ReadSlicesOnce(benchmark::State &state)
{
    const Series &s = Inputs();
    for (auto _ : state)
        for (const std::string &path : s.paths) {
            int w, h;
            Pixel **rows;
            char *description;
            ReadImageFile_Float(path.c_str(), &w, &h, &rows, &description);
            benchmark::DoNotOptimize(rows[h - 1][w - 1]);
            FreeImageRows(rows, h);
            std::free(description);
        }
    state.SetBytesProcessed(state.iterations() * int64_t{2 * kSlices} * kSide * kSide * 4);
}

void BM_WriteOutputOnce(benchmark::State &state)
{
    const Series &s = Inputs();
    constexpr int W = kSide + 100, H = kSide + 50, D = kSlices + 10;
    Pixel **plane = AllocPlane<Pixel>(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            plane[y][x] = (x * 31 + y * 17) % 1000 * 0.01;
    char name[2048];
    for (auto _ : state)
        for (int z = 0; z < D; ++z) {
            NumberedSliceName(name, sizeof name, (s.dir + "/out").c_str(), z, D);
            StoreImageFile_Float(name, W, H, plane, SIF_F_desc);
        }
    FreePlane(plane, H);
    state.SetBytesProcessed(state.iterations() * int64_t{D} * W * H * 4);
}

} // namespace

BENCHMARK(BM_Gondrel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSlicesOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteOutputOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
