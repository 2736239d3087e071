// quendal copying 16 rectangles of 1024 x 1024 from 16 float32 images into a
// 4096 x 4096 canvas, run as a process, against what the library alone
// needs for the same files: reading the 16 images and writing one
// 4096 x 4096 image. The library is timed twice: in this process, with its
// plane and row blocks already touched, and in a fresh process of its own,
// which like quendal takes its plane and rows from fresh memory. Both
// process benchmarks also report the child's CPU time (user + system).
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
#include <string>
#include <vector>

#include "built_program.h"
#include "imagelib.h"

extern char **environ;

namespace {

constexpr int kTile = 1024;
constexpr int kTiles = 4;  // per side
constexpr int kCanvas = kTile * kTiles;

struct Files {
    std::string dir, list, program;
    std::vector<std::string> images;

    Files()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quendal_bench.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = pattern;
        Pixel **rows = AllocPlane<Pixel>(kTile, kTile);
        std::string text;
        for (int t = 0; t < kTiles * kTiles; ++t) {
            for (int y = 0; y < kTile; ++y)
                for (int x = 0; x < kTile; ++x)
                    rows[y][x] = static_cast<Pixel>((x * 7 + y * 13 + t * 101) % 4093) * 0.25;
            char name[32];
            std::snprintf(name, sizeof name, "/img%02d.tif", t);
            images.push_back(dir + name);
            StoreImageFile_Float(images.back().c_str(), kTile, kTile, rows, SIF_F_desc);
            text += images.back() + " 0 0 " + std::to_string(kTile - 1) + " " + std::to_string(kTile - 1) + " " +
                    std::to_string(t % kTiles * kTile) + " " + std::to_string(t / kTiles * kTile) + "\n";
        }
        FreePlane(rows, kTile);
        list = dir + "/list.txt";
        FILE *f = std::fopen(list.c_str(), "w");
        if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) {
            std::perror(list.c_str());
            std::exit(1);
        }
        program = BuiltProgram("quendal");
    }
    ~Files()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Files *files;

// Runs argv as a child (standard input from input when not null) once per
// iteration.
void RunChild(benchmark::State &state, std::vector<char *> argv, const char *input)
{
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    double cpu = 0;
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the child");
            break;
        }
        int status = 0;
        rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child failed");
            break;
        }
        cpu += usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec * 1e-3 + usage.ru_stime.tv_sec * 1e3 +
               usage.ru_stime.tv_usec * 1e-3;
    }
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    posix_spawn_file_actions_destroy(&actions);
}

void BM_QuendalProcess(benchmark::State &state)
{
    const std::string out = files->dir + "/canvas.tif", size = std::to_string(kCanvas);
    RunChild(state,
             {const_cast<char *>(files->program.c_str()), const_cast<char *>(size.c_str()),
              const_cast<char *>(size.c_str()), const_cast<char *>("0"), const_cast<char *>(out.c_str())},
             files->list.c_str());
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
        int width, height;
        Pixel **rows;
        char *description;
        ReadImageFile_Float(path, &width, &height, &rows, &description);
        benchmark::DoNotOptimize(rows[height - 1][width - 1]);
        FreeImageRows(rows, height);
        std::free(description);
    }
    const std::string out = std::string(dir) + "/plain.tif";
    StoreImageFile_Float(out.c_str(), kCanvas, kCanvas, canvas, SIF_F_desc);
    FreePlane(canvas, kCanvas);
    return 0;
}

const char kChildFlag[] = "--library-child";

void BM_LibraryProcess(benchmark::State &state)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    RunChild(state, {self, const_cast<char *>(kChildFlag), const_cast<char *>(files->dir.c_str())}, nullptr);
}

void BM_LibraryReadAndWrite(benchmark::State &state)
{
    const std::string out = files->dir + "/plain.tif";
    Pixel **canvas = AllocPlane<Pixel>(kCanvas, kCanvas);
    for (int y = 0; y < kCanvas; ++y)
        for (int x = 0; x < kCanvas; ++x)
            canvas[y][x] = static_cast<Pixel>(x ^ y) * 0.5;
    for (auto _ : state) {
        for (const std::string &path : files->images) {
            int width, height;
            Pixel **rows;
            char *description;
            ReadImageFile_Float(path.c_str(), &width, &height, &rows, &description);
            benchmark::DoNotOptimize(rows[height - 1][width - 1]);
            FreeImageRows(rows, height);
            std::free(description);
        }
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Files f;
    files = &f;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
