// LZW decoding speed against libtiff on a 4096 x 4096 16-bit image with
// horizontal differencing (made by tiffcp -c lzw:2 from an uncompressed one).
//   decode:  strip decoding plus the differencing into 16-bit rows;
//   read:    the whole image into rows of doubles.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imagelib.h"
#include "reader_internal.h"

namespace {

// The image is 4096 x 4096 16-bit samples, 32 MiB decoded.
constexpr uint32_t kSize = 4096;

// Holds the strip layout of the LZW file as tiffcp chose it. The offsets and counts are narrowed
// from libtiff's 64-bit arrays.
struct Fixture {
    std::string dir, plain, lzw;
    std::vector<uint32_t> offsets, counts;
    uint32_t rowsPerStrip = 0;
};

// A smooth field with noise, like a reconstructed slice.
void WritePlain(const std::string &path)
{
    // Writes all 4096 rows as one uncompressed strip.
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
            // Values are 20000 ± 9000 plus 0..63 of noise, so 11000..29063 fits in 16 bits. At x =
            // 0 the sine term is 0, leaving 20000 plus noise.
            double v = 20000 + 9000 * std::sin(x / 300.0) * std::cos(y / 200.0) + static_cast<int>(rng() % 64);
            image[static_cast<size_t>(y) * kSize + x] = static_cast<uint16_t>(v);
        }
    // 4096 * 4096 samples of 2 bytes make 33554432 bytes.
    if (TIFFWriteEncodedStrip(t, 0, image.data(), static_cast<tmsize_t>(image.size() * 2)) < 0)
        std::abort();
    TIFFClose(t);
}

const Fixture &Files()
{
    static Fixture f = [] {
        Fixture f;
        f.dir = BenchDir();
        f.plain = f.dir + "/plain.tif";
        f.lzw = f.dir + "/lzw2.tif";
        WritePlain(f.plain);
        // Needs tiffcp on the PATH; any nonzero status aborts. Once the strip layout is read, only
        // the LZW file is kept.
        std::string cmd = "tiffcp -c lzw:2 " + f.plain + " " + f.lzw;
        if (std::system(cmd.c_str()) != 0)
            std::abort();
        TIFF *t = TIFFOpen(f.lzw.c_str(), "r");
        uint64_t *off = nullptr, *cnt = nullptr;
        // These arrays belong to the open TIFF, so they are copied before TIFFClose.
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
    // Bytes are counted as decoded samples, 32 MiB per iteration, whatever the compressed size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * 2);
    state.counters["strips"] = static_cast<double>(f.offsets.size());
    state.counters["rows/strip"] = f.rowsPerStrip;
}

// The strips through the suite's LZW decoder, undifferenced into 16-bit rows.
void DecodeOurs(const Fixture &f, std::vector<uint16_t> &rows)
{
    // Holds one row, 8192 bytes; the decoder is driven one row at a time.
    std::vector<uint8_t> raw(kSize * 2);
    rif::Path = f.lzw.c_str();
    rif::OpenFile(f.lzw.c_str());
    rif::byte = rif::bitN;
    uint16_t *out = rows.data();
    for (uint32_t y = 0; y < kSize; ++y, out += kSize) {
        // Each strip starts with Init and ends with Term after its last row or the image's last
        // row. For example, with 8 rows per strip, rows 0..7 use strip 0, Init at y = 0 and Term
        // after y = 7.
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
}

void DecodeLibtiff(const Fixture &f, std::vector<uint16_t> &rows)
{
    TIFF *t = TIFFOpen(f.lzw.c_str(), "r");
    // libtiff undoes the differencing itself. out advances by the bytes each strip returns, so a
    // shorter last strip still lands on whole rows.
    const tmsize_t stripBytes = TIFFStripSize(t);
    uint8_t *out = reinterpret_cast<uint8_t *>(rows.data());
    for (tstrile_t s = 0; s < TIFFNumberOfStrips(t); ++s)
        out += TIFFReadEncodedStrip(t, s, out, stripBytes);
    TIFFClose(t);
}

// The whole image into rows of doubles through libtiff, one allocation per
// row as a simple program would make them.
double **ReadLibtiff(const Fixture &f)
{
    auto **rows = static_cast<double **>(std::malloc(kSize * sizeof(double *)));
    for (uint32_t y = 0; y < kSize; ++y)
        rows[y] = static_cast<double *>(std::malloc(kSize * sizeof(double)));
    TIFF *t = TIFFOpen(f.lzw.c_str(), "r");
    std::vector<uint16_t> strip(TIFFStripSize(t) / 2);
    for (tstrile_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        // Divides the bytes returned by 8192 to get that strip's row count, which may be smaller
        // for the last strip.
        tmsize_t got = TIFFReadEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size() * 2));
        uint32_t first = s * f.rowsPerStrip;
        for (uint32_t r = 0; r < static_cast<uint32_t>(got) / (2 * kSize); ++r)
            for (uint32_t x = 0; x < kSize; ++x)
                rows[first + r][x] = strip[static_cast<size_t>(r) * kSize + x];
    }
    TIFFClose(t);
    return rows;
}

void FreeLibtiffRows(double **rows)
{
    for (uint32_t y = 0; y < kSize; ++y)
        std::free(rows[y]);
    std::free(rows);
}

void BM_DecodeOurs(benchmark::State &state)
{
    const Fixture &f = Files();
    // Allocated outside the loop, so only decoding is timed.
    std::vector<uint16_t> rows(static_cast<size_t>(kSize) * kSize);
    for (auto _ : state) {
        DecodeOurs(f, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    Report(state, f);
}

void BM_DecodeLibtiff(benchmark::State &state)
{
    const Fixture &f = Files();
    std::vector<uint16_t> rows(static_cast<size_t>(kSize) * kSize);
    for (auto _ : state) {
        DecodeLibtiff(f, rows);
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
    for (auto _ : state) {
        double **rows = ReadLibtiff(f);
        benchmark::DoNotOptimize(rows[kSize - 1][kSize - 1]);
        FreeLibtiffRows(rows);
    }
    Report(state, f);
}

// Both decoders give the same samples, and both reads the same image.
bool SameResults()
{
    const Fixture &f = Files();
    // The decoded samples must match exactly. The two reads are then compared element by element
    // with ==, after their sizes.
    std::vector<uint16_t> ours(static_cast<size_t>(kSize) * kSize), theirs(ours.size());
    DecodeOurs(f, ours);
    DecodeLibtiff(f, theirs);
    if (ours != theirs)
        return false;
    int w, h;
    Pixel **rows;
    ReadImageFile_Float(f.lzw.c_str(), &w, &h, &rows, nullptr);
    double **reference = ReadLibtiff(f);
    bool same = w == static_cast<int>(kSize) && h == static_cast<int>(kSize);
    for (int y = 0; same && y < h; ++y)
        same = std::equal(rows[y], rows[y] + w, reference[y]);
    FreeImageRows(rows, h);
    FreeLibtiffRows(reference);
    return same;
}

} // namespace

// These benchmarks run without UseRealTime, so they report this process's CPU time; none starts a
// child.
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLibtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLibtiff)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // SameResults runs before benchmark::Initialize, so every invocation first builds the file and
    // checks both paths.
    return RunBenchmarks(argc, argv, SameResults(), "LZW decoding against libtiff");
}
