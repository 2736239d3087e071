// Reading a 4096 x 4096 image into rows of doubles: the suite's reader
// against libtiff's scanline interface plus the conversion a caller needs.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imagelib.h"

namespace {

// Width and height of both test images. The rates count kSize * kSize samples of 2 or 4 bytes,
// e.g. 4096 * 4096 * 2 = 33554432 bytes per 16-bit read.
constexpr uint32_t kSize = 4096;
// With 4096 rows, this gives 512 strips; a 16-bit strip holds 8 * 4096 * 2 = 65536 bytes.
constexpr uint32_t kRowsPerStrip = 8;

// bits 16: unsigned integers; bits 32: floats.
std::string MakeFile(int bits)
{
    // Any bits other than 16 selects the float file.
    std::string path = BenchDir() + (bits == 16 ? "/u16.tif" : "/f32.tif");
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
    // Bytes per row: 4096 * 16 / 8 = 8192 for 16 bits, 16384 for 32.
    std::vector<uint8_t> row(kSize * bits / 8);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            if (bits == 16) {
                // The cast keeps the value modulo 65536, e.g. x = y = 4095 gives 81900, stored as
                // 16364.
                auto v = static_cast<uint16_t>(x * 7 + y * 13);
                std::memcpy(&row[2 * x], &v, 2);
            } else {
                // Every value is a multiple of 0.25 between -4095 and 1023.75, so it is exact in
                // float and in double, and both readers can give bit-identical doubles.
                float v = static_cast<float>(x) * 0.25f - static_cast<float>(y);
                std::memcpy(&row[4 * x], &v, 4);
            }
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    // TIFFClose writes the directory before closing; without it, the file cannot be read back.
    TIFFClose(tif);
    return path;
}

const std::string &File(int bits)
{
    // On the first call, these function-local statics write both files, whichever bits was asked
    // for; later calls reuse the paths.
    static std::string f16 = MakeFile(16), f32 = MakeFile(32);
    return bits == 16 ? f16 : f32;
}

// Each iteration reads and frees the whole image through the suite's reader. Touching the last
// sample keeps the read from being optimized away.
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
    // This counts file bytes, not doubles produced; e.g. 10 iterations at 32 bits make 10 * 4096 *
    // 4096 * 4 = 671088640 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * (bits / 8));
}

// The whole image through libtiff's scanlines into rows of doubles.
double **LibtiffRows(const std::string &path, int bits, uint32_t &w, uint32_t &h)
{
    // This relies on the single-sample, contiguous layout that MakeFile writes; w and h come from
    // the file's tags.
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // Each of the h rows is its own malloc block of w doubles, released only by FreeRows.
    auto **rows = static_cast<double **>(std::malloc(h * sizeof(double *)));
    // One decoded row is 8192 bytes for 16 bits and 16384 for 32, and the buffer is reused for
    // every row.
    std::vector<uint8_t> line(TIFFScanlineSize(tif));
    for (uint32_t y = 0; y < h; ++y) {
        rows[y] = static_cast<double *>(std::malloc(w * sizeof(double)));
        TIFFReadScanline(tif, line.data(), y, 0);
        // This is the per-sample conversion a caller must add after libtiff returns raw samples.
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
    return rows;
}

// h must be the row count that LibtiffRows set.
void FreeRows(double **rows, uint32_t h)
{
    for (uint32_t y = 0; y < h; ++y)
        std::free(rows[y]);
    std::free(rows);
}

void Libtiff(benchmark::State &state, int bits)
{
    const std::string &path = File(bits);
    // A null handler turns libtiff's warnings off, so none are printed inside the timed loop.
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        uint32_t w = 0, h = 0;
        double **rows = LibtiffRows(path, bits, w, h);
        benchmark::DoNotOptimize(rows[h - 1][w - 1]);
        FreeRows(rows, h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * (bits / 8));
}

// Both readers give every pixel alike.
bool SameImage(int bits)
{
    const std::string &path = File(bits);
    int w, h;
    Pixel **ours;
    ReadImageFile_Float(path.c_str(), &w, &h, &ours, nullptr);
    uint32_t lw = 0, lh = 0;
    double **theirs = LibtiffRows(path, bits, lw, lh);
    bool same = static_cast<uint32_t>(w) == lw && static_cast<uint32_t>(h) == lh;
    for (int y = 0; same && y < h; ++y)
        same = std::memcmp(ours[y], theirs[y], sizeof(double) * static_cast<size_t>(w)) == 0;
    FreeImageRows(ours, h);
    FreeRows(theirs, lh);
    return same;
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
    // Because of &&, the 32-bit check runs only if the 16-bit check passed.
    return RunBenchmarks(argc, argv, SameImage(16) && SameImage(32), "reader against libtiff");
}
