// Whole runs of the statistics programs (sarvol, jalbort, drumvel) on inputs
// of the sizes users feed them, each run a fresh process of the built
// program, as from a shell.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "built_program.h"
#include "imagelib.h"

namespace {

// Runs the program with its output on /dev/null; false unless it exits with 0.
bool Run(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MakeDir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/stats_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    static std::vector<std::string> made;
    if (made.empty())
        std::atexit([] {
            for (const std::string &d : made)
                std::filesystem::remove_all(d);
        });
    made.push_back(pattern);
    return pattern;
}

// A float32 image of smooth values with noise, in [0, 1).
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

// count slices of w x h as 000.tif, 001.tif, ... in a new directory.
std::string WriteSeries(int w, int h, int count, unsigned seed)
{
    const std::string dir = MakeDir();
    for (int k = 0; k < count; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.tif", k);
        WriteImage(dir + name, w, h, seed * 1000 + k);
    }
    return dir;
}

void Sarvol(benchmark::State &state)
{
    const int images = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
    const std::string dir = WriteSeries(side, side, images, 1);
    std::vector<std::string> args;
    for (int k = 0; k < images; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.tif", k);
        args.push_back(dir + name);
    }
    args.push_back(dir + "/mean.out");
    args.push_back(dir + "/sd.out");
    const std::string program = BuiltProgram("sarvol");
    for (auto _ : state)
        if (!Run(program, args))
            state.SkipWithError("sarvol failed");
    state.SetBytesProcessed(state.iterations() * images * int64_t{side} * side * 4);
}
BENCHMARK(Sarvol)->Args({32, 1024})->Unit(benchmark::kMillisecond)->UseRealTime();

// jalbort on two series, drumvel on three: cubes of side slices of side x
// side, with bins per axis.
void Histogram(benchmark::State &state, const char *program, int series)
{
    const int side = static_cast<int>(state.range(0)), bins = static_cast<int>(state.range(1));
    const std::string step = std::to_string(1.5 / bins), n = std::to_string(bins);
    std::vector<std::string> args;
    for (int a = 0; a < series; ++a)
        args.insert(args.end(), {WriteSeries(side, side, side, a + 1), "-", "0", step, n});
    args.push_back(series == 2 ? MakeDir() + "/hg.out" : MakeDir());
    const std::string path = BuiltProgram(program);
    for (auto _ : state)
        if (!Run(path, args))
            state.SkipWithError("the program failed");
    state.SetItemsProcessed(state.iterations() * int64_t{side} * side * side);
}
BENCHMARK_CAPTURE(Histogram, jalbort, "jalbort", 2)->Args({256, 256})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Histogram, drumvel, "drumvel", 3)->Args({128, 64})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
