// The writer against a plain buffered write of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib.h"

namespace {

constexpr int kSide = 4096;
const std::string kPath = "/tmp/writer_bench.tif";

struct Image {
    std::vector<Pixel> block;
    std::vector<Pixel *> rows;
    Image() : block(static_cast<size_t>(kSide) * kSide), rows(kSide)
    {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<Pixel>((i * 2654435761u) % 100000) * 0.001;
        for (int y = 0; y < kSide; ++y)
            rows[y] = block.data() + static_cast<size_t>(y) * kSide;
    }
};

void BM_StoreImageFile(benchmark::State &state)
{
    static Image image;
    for (auto _ : state)
        StoreImageFile_Float(kPath.c_str(), kSide, kSide, image.rows.data(), SIF_F_desc);
    state.SetBytesProcessed(state.iterations() * int64_t(kSide) * kSide * 4);
}

void BM_PlainBufferedWrite(benchmark::State &state)
{
    static std::vector<float> data(static_cast<size_t>(kSide) * kSide, 1.5f);
    for (auto _ : state) {
        FILE *f = std::fopen(kPath.c_str(), "wb");
        // Row by row, as a simple program would write an image.
        for (int y = 0; y < kSide; ++y)
            std::fwrite(data.data() + static_cast<size_t>(y) * kSide, 4, kSide, f);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kSide) * kSide * 4);
}

} // namespace

BENCHMARK(BM_StoreImageFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
