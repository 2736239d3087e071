// Whole runs (read, resample, write) of the resampling programs as a user
// starts them: brandoc on 256 slices of 256 x 256 through a rotation about
// all three axes, pelsk on a 4096 x 4096 float32 image rotated by 30 degrees,
// both onto their automatic grids. Inputs and outputs live in a temporary
// directory under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "built_program.h"
#include "imagelib.h"

namespace {

// Rz(30 degrees), then Rx(10 degrees).
const char *const kRotation3[] = {"0.8660254", "-0.5",      "0",         "0.4924039", "0.8528685",
                                  "-0.1736482", "0.08682409", "0.1503837", "0.9848078"};
const char *const kRotation2[] = {"0.8660254", "-0.5", "0.5", "0.8660254"};

std::string workDir;

const std::string &WorkDir()
{
    if (workDir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/resample_bench_XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        workDir = pattern;
        std::atexit([] { std::filesystem::remove_all(workDir); });
    }
    return workDir;
}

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

// Runs the program with its standard output discarded; ends the benchmark
// run on a failure.
void Run(benchmark::State &state, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError((args[0] + " failed").c_str());
}

void Brandoc(benchmark::State &state)
{
    const std::string in = WorkDir() + "/vol", out = WorkDir() + "/vol_out";
    if (!std::filesystem::exists(in)) {
        std::filesystem::create_directories(in);
        for (int k = 0; k < 256; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.tif", k);
            WriteImage(in + name, 256, 256, k);
        }
    }
    std::filesystem::create_directories(out);
    std::vector<std::string> args = {BuiltProgram("brandoc"), in, "-"};
    args.insert(args.end(), std::begin(kRotation3), std::end(kRotation3));
    args.insert(args.end(), {"-10", out});
    for (auto _ : state)
        Run(state, args);
    state.SetItemsProcessed(state.iterations() * 350 * 389 * 313);
}

void Pelsk(benchmark::State &state)
{
    const std::string in = WorkDir() + "/f32.tif", out = WorkDir() + "/new.tif";
    if (!std::filesystem::exists(in))
        WriteImage(in, 4096, 4096, 1);
    std::vector<std::string> args = {BuiltProgram("pelsk"), in};
    args.insert(args.end(), std::begin(kRotation2), std::end(kRotation2));
    args.insert(args.end(), {"-1", out});
    for (auto _ : state)
        Run(state, args);
    state.SetItemsProcessed(state.iterations() * 5595 * 5595);
}

} // namespace

BENCHMARK(Brandoc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Pelsk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
