// What the benchmarks share: a temporary directory under TMPDIR that goes
// with its files when the program ends, the suite's built programs run and
// timed as processes of their own, a noise image to feed them, and the check
// that both sides of a comparison computed the same result before either is
// timed.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imagelib.h"

extern char **environ;

// A fresh directory under TMPDIR (or /tmp), removed at exit.
inline const std::string &BenchDir()
{
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return pattern;
    }();
    // Registered once dir stands, so that it runs before dir goes.
    static const bool removed = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }) == 0;
    (void)removed;
    return dir;
}

// This benchmark's own executable.
inline std::string SelfPath()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink");
        std::exit(1);
    }
    self[n] = '\0';
    return self;
}

// The suite's programs as a benchmark runs them: the build puts them in bin/
// beside the benchmarks' bench/ directory.
inline std::string BuiltProgram(const char *name)
{
    return (std::filesystem::path(SelfPath()).parent_path().parent_path() / "bin" / name).string();
}

// One run of argv (argv[0] the executable's path) as a child process, with
// standard input from input (inherited when null) and standard output into
// output (/dev/null when null). cpuSeconds is the child's user and system
// time: the machine may be shared, so wall time alone can mislead.
struct ChildRun {
    bool ok;  // started and exited with 0
    double cpuSeconds;
};

inline ChildRun RunChild(const std::vector<std::string> &argv, const char *input = nullptr,
                         const char *output = nullptr)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output ? output : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int status = 0;
    rusage usage{};
    const bool ok = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                    wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {ok, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// A fresh process of argv for every iteration, its CPU time reported as
// child_cpu_ms; a run that fails ends the benchmark with an error.
inline void TimeChild(benchmark::State &state, const std::vector<std::string> &argv, const char *input = nullptr)
{
    double cpu = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(argv, input);
        if (!run.ok) {
            state.SkipWithError((argv[0] + " failed").c_str());
            break;
        }
        cpu += run.cpuSeconds;
    }
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

// What one run of argv prints, for the checks before the timings; a run
// that fails ends the program.
inline std::string ChildOutput(const std::vector<std::string> &argv, const char *input = nullptr)
{
    const std::string path = BenchDir() + "/child_output.txt";
    if (!RunChild(argv, input, path.c_str()).ok) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    return text.str();
}

// A w x h float32 image of noise in [0, 16) with steps of 1/64, exact in
// float; seed varies it between images.
inline void WriteNoiseImage(const std::string &path, int w, int h, unsigned seed)
{
    std::vector<Pixel> block(static_cast<size_t>(w) * h);
    std::vector<Pixel *> rows(h);
    unsigned s = seed * 2654435761u + 7;
    for (Pixel &v : block) {
        s = s * 1103515245u + 12345u;
        v = static_cast<Pixel>(s >> 16 & 0x3ff) / 64.0;
    }
    for (int y = 0; y < h; ++y)
        rows[y] = block.data() + static_cast<size_t>(y) * w;
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), nullptr);
}

// An image read whole with the library, freed when it goes.
struct ReadBack {
    int w = 0, h = 0;
    Pixel **rows = nullptr;
    explicit ReadBack(const std::string &path)
    {
        char *description = nullptr;
        ReadImageFile_Float(path.c_str(), &w, &h, &rows, &description);
        std::free(description);
    }
    ~ReadBack() { FreeImageRows(rows, h); }
    ReadBack(const ReadBack &) = delete;
    ReadBack &operator=(const ReadBack &) = delete;
};

// The library's read of a whole image, as a floor of the programs' work.
inline void ReadWhole(const std::string &path)
{
    const ReadBack image(path);
    benchmark::DoNotOptimize(image.rows[image.h - 1][image.w - 1]);
}

// Timing two computations that disagree compares nothing: the program ends.
inline void RequireSame(bool same, const char *what)
{
    if (!same) {
        std::fprintf(stderr, "%s: the results differ, so nothing is timed\n", what);
        std::exit(1);
    }
}

// The benchmarks' main: the check, then the timings.
inline int RunBenchmarks(int argc, char **argv, bool same, const char *what)
{
    RequireSame(same, what);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
