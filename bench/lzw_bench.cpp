// LZW decoding speed against libtiff on a 4096 x 4096 16-bit image with
// horizontal differencing (made by tiffcp -c lzw:2 from an uncompressed one).
//   decode:  strip decoding plus the differencing into 16-bit rows;
//   read:    the whole image into rows of doubles.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imagelib.h"
#include "rif_internal.h"

namespace {

constexpr uint32_t kSize = 4096;

struct Fixture {
    std::string dir, plain, lzw;
    std::vector<uint32_t> offsets, counts;
    uint32_t rowsPerStrip = 0;
};

// A smooth field with noise, like a reconstructed slice.
void WritePlain(const std::string &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        std::abort();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSize);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSize);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kSize);
    std::vector<uint16_t> image(static_cast<size_t>(kSize) * kSize);
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            double v = 20000 + 9000 * std::sin(x / 300.0) * std::cos(y / 200.0) + static_cast<int>(rng() % 64);
            image[static_cast<size_t>(y) * kSize + x] = static_cast<uint16_t>(v);
        }
    if (TIFFWriteEncodedStrip(t, 0, image.data(), static_cast<tmsize_t>(image.size() * 2)) < 0)
        std::abort();
    TIFFClose(t);
}

char tempDir[] = "/tmp/lzwbench.XXXXXX";

void RemoveFiles()
{
    std::string lzw = std::string(tempDir) + "/lzw2.tif";
    std::remove(lzw.c_str());
    std::remove(tempDir);
}

const Fixture &Files()
{
    static Fixture f = [] {
        Fixture f;
        if (!mkdtemp(tempDir))
            std::abort();
        std::atexit(RemoveFiles);
        f.dir = tempDir;
        f.plain = f.dir + "/plain.tif";
        f.lzw = f.dir + "/lzw2.tif";
        WritePlain(f.plain);
        std::string cmd = "tiffcp -c lzw:2 " + f.plain + " " + f.lzw;
        if (std::system(cmd.c_str()) != 0)
            std::abort();
        TIFF *t = TIFFOpen(f.lzw.c_str(), "r");
        uint64_t *off = nullptr, *cnt = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &off);
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &cnt);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
        for (tstrile_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            f.offsets.push_back(static_cast<uint32_t>(off[s]));
            f.counts.push_back(static_cast<uint32_t>(cnt[s]));
        }
        TIFFClose(t);
        std::remove(f.plain.c_str());
        return f;
    }();
    return f;
}

void Report(benchmark::State &state, const Fixture &f)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * 2);
    state.counters["strips"] = static_cast<double>(f.offsets.size());
    state.counters["rows/strip"] = f.rowsPerStrip;
}

void BM_DecodeOurs(benchmark::State &state)
{
    const Fixture &f = Files();
    std::vector<uint8_t> raw(kSize * 2);
    std::vector<uint16_t> rows(static_cast<size_t>(kSize) * kSize);
    for (auto _ : state) {
        rif::Path = f.lzw.c_str();
        rif::OpenFile(f.lzw.c_str());
        rif::byte = rif::bitN;
        uint16_t *out = rows.data();
        for (uint32_t y = 0; y < kSize; ++y, out += kSize) {
            if (y % f.rowsPerStrip == 0)
                rif::LZWDecoder.Init(f.offsets[y / f.rowsPerStrip], f.counts[y / f.rowsPerStrip]);
            rif::LZWDecoder.Decode(raw.data(), raw.size());
            uint16_t prev = 0;
            for (uint32_t x = 0; x < kSize; ++x)
                out[x] = prev = static_cast<uint16_t>(prev + (raw[2 * x] | raw[2 * x + 1] << 8));
            if ((y + 1) % f.rowsPerStrip == 0 || y + 1 == kSize)
                rif::LZWDecoder.Term();
        }
        rif::CloseFile();
        benchmark::DoNotOptimize(rows.data());
    }
    Report(state, f);
}

void BM_DecodeLibtiff(benchmark::State &state)
{
    const Fixture &f = Files();
    std::vector<uint16_t> rows(static_cast<size_t>(kSize) * kSize);
    for (auto _ : state) {
        TIFF *t = TIFFOpen(f.lzw.c_str(), "r");
        const tmsize_t stripBytes = TIFFStripSize(t);
        uint8_t *out = reinterpret_cast<uint8_t *>(rows.data());
        for (tstrile_t s = 0; s < TIFFNumberOfStrips(t); ++s)
            out += TIFFReadEncodedStrip(t, s, out, stripBytes);
        TIFFClose(t);
        benchmark::DoNotOptimize(rows.data());
    }
    Report(state, f);
}

void BM_ReadOurs(benchmark::State &state)
{
    const Fixture &f = Files();
    for (auto _ : state) {
        int w, h;
        Pixel **rows;
        ReadImageFile_Float(f.lzw.c_str(), &w, &h, &rows, nullptr);
        benchmark::DoNotOptimize(rows[h - 1][w - 1]);
        FreeImageRows(rows, h);
    }
    Report(state, f);
}

void BM_ReadLibtiff(benchmark::State &state)
{
    const Fixture &f = Files();
    std::vector<uint16_t> strip;
    for (auto _ : state) {
        TIFF *t = TIFFOpen(f.lzw.c_str(), "r");
        auto **rows = static_cast<Pixel **>(std::malloc(kSize * sizeof(Pixel *)));
        for (uint32_t y = 0; y < kSize; ++y)
            rows[y] = static_cast<Pixel *>(std::malloc(kSize * sizeof(Pixel)));
        strip.resize(TIFFStripSize(t) / 2);
        for (tstrile_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            tmsize_t got = TIFFReadEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size() * 2));
            uint32_t first = s * f.rowsPerStrip;
            for (uint32_t r = 0; r < static_cast<uint32_t>(got) / (2 * kSize); ++r)
                for (uint32_t x = 0; x < kSize; ++x)
                    rows[first + r][x] = strip[static_cast<size_t>(r) * kSize + x];
        }
        TIFFClose(t);
        benchmark::DoNotOptimize(rows[kSize - 1][kSize - 1]);
        FreeImageRows(rows, kSize);
    }
    Report(state, f);
}

} // namespace

BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLibtiff)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
