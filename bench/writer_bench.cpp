// The writer against a plain buffered write of the same samples.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imagelib.h"

namespace {

constexpr int kSide = 4096;

const std::string &Path(const char *name)
{
    static const std::string suite = BenchDir() + "/writer_bench.tif", plain = BenchDir() + "/plain.raw";
    // Any name not starting with 's' selects the plain file.
    return name[0] == 's' ? suite : plain;
}

// rows points into block; samples holds the same values as floats, which is what both files should
// contain.
struct Image {
    std::vector<Pixel> block;
    std::vector<Pixel *> rows;
    std::vector<float> samples;  // what the file holds
    Image() : block(static_cast<size_t>(kSide) * kSide), rows(kSide)
    {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<Pixel>((i * 2654435761u) % 100000) * 0.001;
        for (int y = 0; y < kSide; ++y)
            rows[y] = block.data() + static_cast<size_t>(y) * kSide;
        samples.assign(block.begin(), block.end());
    }
};

const Image &TheImage()
{
    // The image is built once, on first use, outside any timing.
    static const Image image;
    return image;
}

void StoreSuite()
{
    // The const_cast is needed only because StoreImageFile_Float takes Pixel **.
    Pixel **rows = const_cast<Pixel **>(TheImage().rows.data());
    StoreImageFile_Float(Path("suite").c_str(), kSide, kSide, rows, SIF_F_desc);
}

// Row by row, as a simple program would write an image.
void StorePlain()
{
    FILE *f = std::fopen(Path("plain").c_str(), "wb");
    const std::vector<float> &samples = TheImage().samples;
    for (int y = 0; y < kSide; ++y)
        std::fwrite(samples.data() + static_cast<size_t>(y) * kSide, 4, kSide, f);
    std::fclose(f);
}

// The suite's file holds, after its 8-byte header, the very bytes of the
// plain write.
bool SameSamples()
{
    StoreSuite();
    StorePlain();
    FILE *a = std::fopen(Path("suite").c_str(), "rb"), *b = std::fopen(Path("plain").c_str(), "rb");
    if (!a || !b)
        return false;
    // n = 4096 * 4096 * 4 = 67108864 sample bytes.
    const size_t n = static_cast<size_t>(kSide) * kSide * 4;
    std::vector<char> x(n), y(n);
    // The suite's file is skipped past its 8-byte header, then both files must give n bytes and
    // match exactly.
    const bool same = std::fseek(a, 8, SEEK_SET) == 0 && std::fread(x.data(), 1, n, a) == n &&
                      std::fread(y.data(), 1, n, b) == n && x == y;
    std::fclose(a);
    std::fclose(b);
    return same;
}

void BM_StoreImageFile(benchmark::State &state)
{
    for (auto _ : state)
        StoreSuite();
    // Both rates count the same 4-byte samples, so the two timings can be compared.
    state.SetBytesProcessed(state.iterations() * int64_t(kSide) * kSide * 4);
}

void BM_PlainBufferedWrite(benchmark::State &state)
{
    for (auto _ : state)
        StorePlain();
    state.SetBytesProcessed(state.iterations() * int64_t(kSide) * kSide * 4);
}

} // namespace

BENCHMARK(BM_StoreImageFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return RunBenchmarks(argc, argv, SameSamples(), "writer against a plain write");
}
