// vornack run as a process on three 4096 x 4096 IMG files, against its floor:
// the writer storing one 4096 x 4096 image plus a plain read of the three
// files' bytes. wembric is timed beside it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "built_program.h"
#include "imagelib.h"

extern char **environ;

namespace {

constexpr int kSide = 4096;

struct Files {
    std::string dir, d, i, t, out;
};

void WriteImg(const std::string &path, unsigned seed, unsigned range)
{
    std::vector<unsigned char> bytes(64 + size_t{2} * kSide * kSide);
    const unsigned char header[14] = {'I', 'M', 0, 0, kSide & 0xff, kSide >> 8, kSide & 0xff, kSide >> 8, 0, 0, 0, 0, 2, 0};
    std::copy(header, header + 14, bytes.begin());
    unsigned s = seed;
    for (size_t k = 0; k < size_t{kSide} * kSide; ++k) {
        s = s * 1103515245u + 12345u;
        const unsigned v = (s >> 12) % range;
        bytes[64 + 2 * k] = static_cast<unsigned char>(v);
        bytes[65 + 2 * k] = static_cast<unsigned char>(v >> 8);
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

Files &Make()
{
    static Files *files = nullptr;
    if (files)
        return *files;
    files = new Files{};
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/img_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    files->dir = pattern;
    std::atexit([] { std::filesystem::remove_all(files->dir); });
    files->d = files->dir + "/d.img";
    files->i = files->dir + "/i.img";
    files->t = files->dir + "/t.img";
    files->out = files->dir + "/out.tif";
    // Dark values low, the others spread: most pixels take the formula.
    WriteImg(files->d, 1, 1000);
    WriteImg(files->i, 2, 65536);
    WriteImg(files->t, 3, 65536);
    return *files;
}

void RunImport(benchmark::State &state, const char *program)
{
    Files &f = Make();
    const std::string path = BuiltProgram(program);
    std::vector<std::string> args = {path, f.d, f.i, f.t, f.out};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_Vornack(benchmark::State &state) { RunImport(state, "vornack"); }
void BM_Wembric(benchmark::State &state) { RunImport(state, "wembric"); }

// The floor: the three inputs read in large blocks, one image stored.
void BM_ReadThreeAndStore(benchmark::State &state)
{
    Files &f = Make();
    Pixel **rows = AllocPlane<Pixel>(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            rows[y][x] = ((y * 2654435761u + x) % 100000) * 0.001;
    std::vector<unsigned char> buffer(size_t{1} << 16);
    for (auto _ : state) {
        for (const std::string *p : {&f.d, &f.i, &f.t}) {
            FILE *in = std::fopen(p->c_str(), "rb");
            size_t total = 0, n;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
                total += n;
            std::fclose(in);
            benchmark::DoNotOptimize(total);
        }
        StoreImageFile_Float(f.out.c_str(), kSide, kSide, rows, SIF_F_desc);
    }
    FreePlane(rows, kSide);
}

} // namespace

// With repetitions, the fastest run shows the cost without a busy machine's
// stalls (fresh memory of a new process is the part most exposed to them).
double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_ReadThreeAndStore)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Vornack)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Wembric)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_MAIN();
