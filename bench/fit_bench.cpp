// harvix and tembrik on a series of 256 slices of 512 x 512 float32, each run
// as the program it is, against the library reading the same slices (the
// offset/scale Read, as both programs do) and against their sums alone over
// one slice held in memory, 256 times: each sum is one chain of additions in
// pixel order, whose latency bounds it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "built_program.h"
#include "imagelib.h"
#include "../tools/analysis/moments.h"

extern char **environ;

namespace {

constexpr int kSide = 512, kSlices = 256;

struct Series {
    std::string dir;
    std::vector<std::string> paths;
};

// Written once, under TMPDIR, removed at exit.
Series &Slices()
{
    static Series *s = [] {
        Series *made = new Series;
        std::string pattern = (std::filesystem::temp_directory_path() / "fit_bench.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        made->dir = pattern;
        std::atexit([] { std::filesystem::remove_all(Slices().dir); });
        std::vector<Pixel> block(static_cast<size_t>(kSide) * kSide);
        std::vector<Pixel *> rows(kSide);
        for (int y = 0; y < kSide; ++y)
            rows[y] = block.data() + static_cast<size_t>(y) * kSide;
        unsigned state = 12345;
        for (int k = 0; k < kSlices; ++k) {
            for (Pixel &v : block) {
                state = state * 1103515245u + 12345u;
                v = static_cast<Pixel>(state >> 16 & 0x3ff) / 64.0;
            }
            char name[32];
            std::snprintf(name, sizeof name, "/%04d.tif", k);
            made->paths.push_back(made->dir + name);
            StoreImageFile_Float(made->paths.back().c_str(), kSide, kSide, rows.data(), nullptr);
        }
        return made;
    }();
    return *s;
}

// Runs the program once; returns the CPU seconds it used (the machine may be
// shared, so its wall time alone can mislead).
double RunProgram(benchmark::State &state, const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    rusage usage{};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError(("running " + program + " failed").c_str());
    posix_spawn_file_actions_destroy(&actions);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void RunSeries(benchmark::State &state, const char *name)
{
    Series &s = Slices();
    const std::string program = BuiltProgram(name);
    double cpu = 0;
    for (auto _ : state)
        cpu += RunProgram(state, program, {s.dir, "-"});
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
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
BENCHMARK_MAIN();
