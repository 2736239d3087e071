// vornack run as a process on three 4096 x 4096 IMG files, against its floor:
// the writer storing one 4096 x 4096 image plus a plain read of the three
// files' bytes. The floor is timed twice: in this process, its image rows
// already touched, and in a fresh process of its own, which like vornack
// takes its rows from fresh memory. wembric is timed beside them. Before the
// timings, both programs' images are checked against their definitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "block_allocator.h"
#include "imagelib.h"

namespace {

constexpr int kSide = 4096;
constexpr size_t kHeader = 64;

struct Files {
    std::string dir, d, i, t, out;
};

void WriteImg(const std::string &path, unsigned seed, unsigned range)
{
    std::vector<unsigned char> bytes(kHeader + size_t{2} * kSide * kSide);
    const unsigned char header[14] = {'I', 'M', 0, 0, kSide & 0xff, kSide >> 8, kSide & 0xff, kSide >> 8, 0, 0, 0, 0, 2, 0};
    std::copy(header, header + 14, bytes.begin());
    unsigned s = seed;
    for (size_t k = 0; k < size_t{kSide} * kSide; ++k) {
        s = s * 1103515245u + 12345u;
        const unsigned v = (s >> 12) % range;
        bytes[kHeader + 2 * k] = static_cast<unsigned char>(v);
        bytes[kHeader + 1 + 2 * k] = static_cast<unsigned char>(v >> 8);
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

const Files &Make()
{
    static const Files files = [] {
        const std::string dir = BenchDir();
        Files f{dir, dir + "/d.img", dir + "/i.img", dir + "/t.img", dir + "/out.tif"};
        // Dark values low, the others spread: most pixels take the formula.
        WriteImg(f.d, 1, 1000);
        WriteImg(f.i, 2, 65536);
        WriteImg(f.t, 3, 65536);
        return f;
    }();
    return files;
}

std::vector<std::string> ImportArgs(const char *program, const std::string &out)
{
    const Files &f = Make();
    return {BuiltProgram(program), f.d, f.i, f.t, out};
}

void BM_Vornack(benchmark::State &state) { TimeChild(state, ImportArgs("vornack", Make().out)); }
void BM_Wembric(benchmark::State &state) { TimeChild(state, ImportArgs("wembric", Make().out)); }

// The 16-bit values of an IMG file written above.
std::vector<int> ImgValues(const std::string &path)
{
    std::vector<unsigned char> bytes(kHeader + size_t{2} * kSide * kSide);
    FILE *f = std::fopen(path.c_str(), "rb");
    const bool read = f && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        std::fclose(f);
    std::vector<int> values;
    for (size_t k = 0; read && k < size_t{kSide} * kSide; ++k)
        values.push_back(bytes[kHeader + 2 * k] | bytes[kHeader + 1 + 2 * k] << 8);
    return values;
}

// Each program's image against its definition, pixel by pixel: vornack
// (t - d)/(i - d), exact once rounded to float; wembric ln(i - d) - ln(t - d)
// within rounding to float; both 0 unless i and t exceed d.
bool ImportsAsDefined()
{
    const Files &f = Make();
    const std::vector<int> d = ImgValues(f.d), i = ImgValues(f.i), t = ImgValues(f.t);
    if (d.empty() || i.empty() || t.empty())
        return false;
    for (const char *program : {"vornack", "wembric"}) {
        const std::string out = BenchDir() + "/check.tif";
        ChildOutput(ImportArgs(program, out));
        const ReadBack got(out);
        if (got.w != kSide || got.h != kSide)
            return false;
        const bool ratio = program[0] == 'v';
        for (size_t k = 0; k < d.size(); ++k) {
            const double value = got.rows[k / kSide][k % kSide];
            const int a = i[k] - d[k], b = t[k] - d[k];
            if (a <= 0 || b <= 0) {
                if (value != 0)
                    return false;
            } else if (ratio) {
                if (value != static_cast<float>(static_cast<double>(b) / a))
                    return false;
            } else {
                const double want = std::log(static_cast<double>(a)) - std::log(static_cast<double>(b));
                if (std::fabs(value - want) > 1e-7 * std::fabs(want) + 1e-12)
                    return false;
            }
        }
        std::remove(out.c_str());
    }
    return true;
}

// The floor's image: rows from the block allocator, filled.
Pixel **FloorRows()
{
    Pixel **rows = AllocPlane<Pixel>(kSide, kSide);
    if (!rows)
        std::exit(1);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            rows[y][x] = ((y * 2654435761u + x) % 100000) * 0.001;
    return rows;
}

// The floor's work on the files of dir: the three inputs read in large
// blocks, the rows stored.
void ReadThreeAndStore(const std::string &dir, Pixel **rows)
{
    static unsigned char buffer[size_t{1} << 16];
    for (const char *name : {"/d.img", "/i.img", "/t.img"}) {
        FILE *in = std::fopen((dir + name).c_str(), "rb");
        if (!in)
            std::exit(1);
        size_t total = 0, n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            total += n;
        std::fclose(in);
        benchmark::DoNotOptimize(total);
    }
    StoreImageFile_Float((dir + "/floor.tif").c_str(), kSide, kSide, rows, SIF_F_desc);
}

void BM_ReadThreeAndStore(benchmark::State &state)
{
    const Files &f = Make();
    Pixel **rows = FloorRows();
    for (auto _ : state)
        ReadThreeAndStore(f.dir, rows);
    FreePlane(rows, kSide);
}

const char kChildFlag[] = "--floor-child";

int FloorChild(const char *dir)
{
    Pixel **rows = FloorRows();
    ReadThreeAndStore(dir, rows);
    FreePlane(rows, kSide);
    return 0;
}

void BM_ReadThreeAndStoreProcess(benchmark::State &state) { TimeChild(state, {SelfPath(), kChildFlag, Make().dir}); }

} // namespace

// With repetitions, the fastest run shows the cost without a busy machine's
// stalls (fresh memory of a new process is the part most exposed to them).
double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_ReadThreeAndStore)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ReadThreeAndStoreProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Vornack)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Wembric)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == kChildFlag)
        return FloorChild(argv[2]);
    return RunBenchmarks(argc, argv, ImportsAsDefined(), "vornack and wembric against their definitions");
}
