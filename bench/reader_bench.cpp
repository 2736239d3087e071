// Reading a 4096 x 4096 image into rows of doubles: the suite's reader
// against libtiff's scanline interface plus the conversion a caller needs.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib.h"

namespace {

constexpr uint32_t kSize = 4096;
constexpr uint32_t kRowsPerStrip = 8;

std::string Dir()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/reader_bench.XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return std::string(made);
    }();
    return dir;
}

// bits 16: unsigned integers; bits 32: floats.
std::string MakeFile(int bits)
{
    std::string path = Dir() + (bits == 16 ? "/u16.tif" : "/f32.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSize);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSize);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, bits == 16 ? SAMPLEFORMAT_UINT : SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    std::vector<uint8_t> row(kSize * bits / 8);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            if (bits == 16) {
                auto v = static_cast<uint16_t>(x * 7 + y * 13);
                std::memcpy(&row[2 * x], &v, 2);
            } else {
                float v = static_cast<float>(x) * 0.25f - static_cast<float>(y);
                std::memcpy(&row[4 * x], &v, 4);
            }
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return path;
}

const std::string &File(int bits)
{
    static std::string f16 = MakeFile(16), f32 = MakeFile(32);
    return bits == 16 ? f16 : f32;
}

void Suite(benchmark::State &state, int bits)
{
    const std::string &path = File(bits);
    for (auto _ : state) {
        int w, h;
        Pixel **rows;
        ReadImageFile_Float(path.c_str(), &w, &h, &rows, nullptr);
        benchmark::DoNotOptimize(rows[h - 1][w - 1]);
        FreeImageRows(rows, h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * (bits / 8));
}

void Libtiff(benchmark::State &state, int bits)
{
    const std::string &path = File(bits);
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        auto **rows = static_cast<double **>(std::malloc(h * sizeof(double *)));
        std::vector<uint8_t> line(TIFFScanlineSize(tif));
        for (uint32_t y = 0; y < h; ++y) {
            rows[y] = static_cast<double *>(std::malloc(w * sizeof(double)));
            TIFFReadScanline(tif, line.data(), y, 0);
            if (bits == 16) {
                const auto *s = reinterpret_cast<const uint16_t *>(line.data());
                for (uint32_t x = 0; x < w; ++x)
                    rows[y][x] = s[x];
            } else {
                const auto *s = reinterpret_cast<const float *>(line.data());
                for (uint32_t x = 0; x < w; ++x)
                    rows[y][x] = s[x];
            }
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(rows[h - 1][w - 1]);
        for (uint32_t y = 0; y < h; ++y)
            std::free(rows[y]);
        std::free(rows);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * (bits / 8));
}

void BM_Suite_Float32(benchmark::State &state) { Suite(state, 32); }
void BM_Libtiff_Float32(benchmark::State &state) { Libtiff(state, 32); }
void BM_Suite_UInt16(benchmark::State &state) { Suite(state, 16); }
void BM_Libtiff_UInt16(benchmark::State &state) { Libtiff(state, 16); }

BENCHMARK(BM_Suite_Float32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Float32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Suite_UInt16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_UInt16)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(File(16).c_str());
    std::remove(File(32).c_str());
    rmdir(Dir().c_str());
    return 0;
}
