// The RMSD map engine: two passes over the inputs, each loading a complex
// volume (image 1 in the real parts, image 2 in the imaginary parts),
// transforming it, combining the two spectra and transforming back at the
// wanted lags.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "block_allocator.h"
#include "fft.h"
#include "imagelib.h"
#include "rmsd.h"
#include "tool_support.h"

namespace {

// Lines per batch of the column and z transforms: enough to fill cache lines
// and vector registers, few enough that a batch stays in cache.
const size_t kBatch = 32;

// Points block at count elements of its type from the block allocator;
// false when they cannot be had (a count beyond size_t included).
template <class T> bool Take(T *&block, uint64_t count)
{
    block = count > SIZE_MAX ? nullptr : static_cast<T *>(AllocBlock(static_cast<size_t>(count), sizeof(T)));
    return block != nullptr;
}

// Product of non-negative factors, false on overflow.
bool Multiply(uint64_t a, uint64_t b, uint64_t *out) { return !__builtin_mul_overflow(a, b, out); }

enum Pass { kSquares, kProducts };

// Working state of one RMSD call. It owns every block it takes and frees
// them when the call ends, on every path; the map only until it is handed
// over.
struct Engine {
    AxisPlan px{}, py{}, pz{};
    size_t Nx = 0, Ny = 0, Nz = 0;
    // Slices 0 ... dataSlices - 1 hold data; the others are all zero before
    // the spectral stage, so they are neither stored nor read: their zeros go
    // straight into the line buffers.
    size_t dataSlices = 0;
    double *map = nullptr;
    double **readRows = nullptr;
    double *readBlock = nullptr;
    Complex *tx = nullptr, *ty = nullptr, *tz = nullptr;
    Complex ***slices = nullptr;  // slice z -> its first row pointer
    Complex **rows = nullptr;     // row (z, y) at z * Ny + y
    Complex *volume = nullptr;
    double *re = nullptr, *im = nullptr;  // the two line buffers: a batch of lines, split
    Complex *boxes = nullptr;
    // Box spectra of the two windows on each axis, in boxes: x1, x2, y1, y2, z1, z2.
    Complex *box[6] = {};

    Engine() = default;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    // In the reverse order of taking; FreeBlock ignores a block not taken.
    ~Engine()
    {
        FreeBlock(boxes);
        FreeBlock(im);
        FreeBlock(re);
        FreeBlock(volume);
        FreeBlock(rows);
        FreeBlock(slices);
        FreeBlock(tz);
        FreeBlock(ty);
        FreeBlock(tx);
        FreeBlock(readBlock);
        FreeBlock(readRows);
        FreeBlock(map);
    }
};

// Forward x transforms of the rows 0 ... count - 1 of a slice, a batch of
// rows at a time, transposed through the line buffers.
void TransformRows(Engine &e, Complex **rows, size_t count)
{
    const size_t Nx = e.Nx;
    for (size_t r0 = 0; r0 < count; r0 += kBatch) {
        const size_t width = std::min(kBatch, count - r0);
        for (size_t c = 0; c < width; ++c) {
            const Complex *row = rows[r0 + c];
            for (size_t x = 0; x < Nx; ++x) {
                e.re[x * width + c] = row[x].re;
                e.im[x * width + c] = row[x].im;
            }
        }
        FFT(Nx, e.tx, e.re, e.im, width, false);
        for (size_t c = 0; c < width; ++c) {
            Complex *row = rows[r0 + c];
            for (size_t x = 0; x < Nx; ++x)
                row[x] = {e.re[x * width + c], e.im[x * width + c]};
        }
    }
}

// Column transforms of one slice, a batch of columns at a time through the
// line buffers, so that no transform walks memory with a large stride.
void TransformColumns(Engine &e, Complex **slice, bool inverse)
{
    const size_t Nx = e.Nx, Ny = e.Ny;
    for (size_t c0 = 0; c0 < Nx; c0 += kBatch) {
        const size_t count = std::min(kBatch, Nx - c0);
        for (size_t y = 0; y < Ny; ++y) {
            const Complex *row = slice[y] + c0;
            double *r = e.re + y * count, *i = e.im + y * count;
            for (size_t c = 0; c < count; ++c) {
                r[c] = row[c].re;
                i[c] = row[c].im;
            }
        }
        FFT(Ny, e.ty, e.re, e.im, count, inverse);
        for (size_t y = 0; y < Ny; ++y) {
            Complex *row = slice[y] + c0;
            const double *r = e.re + y * count, *i = e.im + y * count;
            for (size_t c = 0; c < count; ++c) {
                row[c].re = r[c];
                row[c].im = i[c];
            }
        }
    }
}

// One pass's load of volume slice z: image 1's window into the real parts,
// image 2's into the imaginary parts (squared in the first pass); all else
// 0. The first sweep writes every cell, the second only image 2's window.
void LoadSlice(Engine &e, Pass pass, size_t z, char **list1, char **list2)
{
    Complex **slice = e.slices[z];
    const int64_t zi = static_cast<int64_t>(z);
    const bool squares = pass == kSquares;
    const size_t ex1 = zi < e.pz.extent1 ? static_cast<size_t>(e.px.extent1) : 0;
    const size_t ey1 = zi < e.pz.extent1 ? static_cast<size_t>(e.py.extent1) : 0;
    if (ex1 != 0)
        Read(list1[e.pz.offset1 + zi], e.px.offset1, e.py.offset1, e.px.extent1, e.py.extent1, e.readRows);
    for (size_t r = 0; r < e.Ny; ++r) {
        Complex *row = slice[r];
        size_t c = 0;
        if (r < ey1) {
            const double *src = e.readRows[r];
            for (; c < ex1; ++c)
                row[c] = {squares ? src[c] * src[c] : src[c], 0.0};
        }
        for (; c < e.Nx; ++c)
            row[c] = {0.0, 0.0};
    }
    if (zi < e.pz.extent2) {
        const size_t ex2 = static_cast<size_t>(e.px.extent2), ey2 = static_cast<size_t>(e.py.extent2);
        Read(list2[e.pz.offset2 + zi], e.px.offset2, e.py.offset2, e.px.extent2, e.py.extent2, e.readRows);
        for (size_t r = 0; r < ey2; ++r) {
            Complex *row = slice[r];
            const double *src = e.readRows[r];
            for (size_t c = 0; c < ex2; ++c)
                row[c].im = squares ? src[c] * src[c] : src[c];
        }
    }
}

// The pass's result spectrum at k from the joint spectra V at k and W at -k;
// b1, b2 are the box spectra of the two windows at k (first pass only).
inline Complex Combine(Pass pass, Complex V, Complex W, Complex b1, Complex b2)
{
    const double far = (V.re + W.re) / 2, fai = (V.im - W.im) / 2;
    const double fbr = (V.im + W.im) / 2, fbi = (W.re - V.re) / 2;
    if (pass == kProducts)
        return {far * fbr + fai * fbi, fai * fbr - far * fbi};
    return {(far * b2.re + fai * b2.im) + (fbr * b1.re + fbi * b1.im),
            (fai * b2.re - far * b2.im) + (fbr * b1.im - fbi * b1.re)};
}

inline Complex Mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// The z-lines of a batch of pairs: columns kx0 ... kx0 + count - 1 of row
// ky go to batch columns 0 ... count - 1, and their mirrors (column
// (Nx - kx) mod Nx of row my) to columns count ... 2 count - 1. Each slice is
// a megabyte or so from the next, beyond what the hardware prefetches, so
// the rows a few slices ahead are asked for early.
constexpr size_t kAhead = 4;

template <int Write> inline void PrefetchPair(const Engine &e, size_t z, size_t ky, size_t my, size_t kx0, size_t count)
{
    // The mirrors are columns lo ... lo + count - 1 within the row (column 0
    // apart, the mirror of itself, when kx0 is 0).
    const size_t lo = (e.Nx - kx0 - (count - 1)) % e.Nx, mirrors = std::min(count, e.Nx - lo);
    const char *line = reinterpret_cast<const char *>(e.slices[z][ky] + kx0);
    const char *mirror = reinterpret_cast<const char *>(e.slices[z][my] + lo);
    for (size_t b = 0; b < count * sizeof(Complex); b += 64)
        __builtin_prefetch(line + b, Write);
    for (size_t b = 0; b < mirrors * sizeof(Complex); b += 64)
        __builtin_prefetch(mirror + b, Write);
}

void GatherPairs(Engine &e, size_t ky, size_t my, size_t kx0, size_t count)
{
    const size_t Nx = e.Nx, width = 2 * count;
    for (size_t z = e.dataSlices; z < e.Nz; ++z)
        for (size_t c = 0; c < width; ++c)
            e.re[z * width + c] = e.im[z * width + c] = 0.0;
    for (size_t z = 0; z < e.dataSlices; ++z) {
        if (z + kAhead < e.dataSlices)
            PrefetchPair<0>(e, z + kAhead, ky, my, kx0, count);
        const Complex *line = e.slices[z][ky], *mirror = e.slices[z][my];
        double *r = e.re + z * width, *i = e.im + z * width;
        for (size_t c = 0; c < count; ++c) {
            const Complex v = line[kx0 + c], w = mirror[(Nx - kx0 - c) % Nx];
            r[c] = v.re;
            i[c] = v.im;
            r[count + c] = w.re;
            i[count + c] = w.im;
        }
    }
}

// Only the slices of wanted z lags go back: the output step reads no other
// slice, and the next pass loads the volume afresh.
void ScatterPairs(Engine &e, size_t ky, size_t my, size_t kx0, size_t count)
{
    const size_t Nx = e.Nx, width = 2 * count;
    for (int64_t lz = e.pz.first; lz <= e.pz.last; ++lz) {
        const size_t z = static_cast<size_t>(LagIndex(e.pz, lz));
        if (lz < e.pz.last)
            PrefetchPair<1>(e, static_cast<size_t>(LagIndex(e.pz, lz + 1)), ky, my, kx0, count);
        Complex *line = e.slices[z][ky], *mirror = e.slices[z][my];
        const double *r = e.re + z * width, *i = e.im + z * width;
        for (size_t c = 0; c < count; ++c) {
            line[kx0 + c] = {r[c], i[c]};
            mirror[(Nx - kx0 - c) % Nx] = {r[count + c], i[count + c]};
        }
    }
}

// One z-line, into batch column 0, and back.
void GatherLine(Engine &e, size_t kx, size_t ky)
{
    for (size_t z = 0; z < e.Nz; ++z) {
        const Complex v = z < e.dataSlices ? e.slices[z][ky][kx] : Complex{0.0, 0.0};
        e.re[z] = v.re;
        e.im[z] = v.im;
    }
}

void ScatterLine(Engine &e, size_t kx, size_t ky)
{
    for (int64_t lz = e.pz.first; lz <= e.pz.last; ++lz) {
        const size_t z = static_cast<size_t>(LagIndex(e.pz, lz));
        e.slices[z][ky][kx] = {e.re[z], e.im[z]};
    }
}

// count pairs of distinct z-lines: (kx0 + c, ky) with its mirror, c < count.
void PairBatch(Engine &e, Pass pass, size_t ky, size_t kx0, size_t count)
{
    const size_t Ny = e.Ny, Nz = e.Nz;
    const size_t width = 2 * count;
    Complex bxy1[kBatch / 2], bxy2[kBatch / 2];
    const size_t my = (Ny - ky) % Ny;
    if (pass == kSquares)
        for (size_t c = 0; c < count; ++c) {
            bxy1[c] = Mul(e.box[0][kx0 + c], e.box[2][ky]);
            bxy2[c] = Mul(e.box[1][kx0 + c], e.box[3][ky]);
        }
    GatherPairs(e, ky, my, kx0, count);
    FFT(Nz, e.tz, e.re, e.im, width, false);
    for (size_t kz = 0; kz < Nz; ++kz) {
        const Complex bz1 = e.box[4][kz], bz2 = e.box[5][kz];
        double *vr = e.re + kz * width, *vi = e.im + kz * width;
        const size_t mz = (Nz - kz) % Nz;
        double *wr = e.re + mz * width + count, *wi = e.im + mz * width + count;
        for (size_t c = 0; c < count; ++c) {
            Complex b1{}, b2{};
            if (pass == kSquares) {
                b1 = Mul(bxy1[c], bz1);
                b2 = Mul(bxy2[c], bz2);
            }
            const Complex R = Combine(pass, {vr[c], vi[c]}, {wr[c], wi[c]}, b1, b2);
            vr[c] = R.re;
            vi[c] = R.im;
            wr[c] = R.re;
            wi[c] = -R.im;
        }
    }
    FFT(Nz, e.tz, e.re, e.im, width, true);
    ScatterPairs(e, ky, my, kx0, count);
}

// A z-line that is its own mirror (kx in {0, Nx/2}, ky in {0, Ny/2}).
void SelfLine(Engine &e, Pass pass, size_t kx, size_t ky)
{
    const size_t Nz = e.Nz;
    Complex bxy1{}, bxy2{};
    if (pass == kSquares) {
        bxy1 = Mul(e.box[0][kx], e.box[2][ky]);
        bxy2 = Mul(e.box[1][kx], e.box[3][ky]);
    }
    GatherLine(e, kx, ky);
    FFT(Nz, e.tz, e.re, e.im, 1, false);
    for (size_t kz = 0; kz <= Nz / 2; ++kz) {
        Complex b1{}, b2{};
        if (pass == kSquares) {
            b1 = Mul(bxy1, e.box[4][kz]);
            b2 = Mul(bxy2, e.box[5][kz]);
        }
        if (kz == 0 || 2 * kz == Nz) {
            const double fa = e.re[kz], fb = e.im[kz];
            e.re[kz] = pass == kSquares ? fa * b2.re + fb * b1.re : fa * fb;
            e.im[kz] = 0.0;
        } else {
            const size_t mz = Nz - kz;
            const Complex R = Combine(pass, {e.re[kz], e.im[kz]}, {e.re[mz], e.im[mz]}, b1, b2);
            e.re[kz] = R.re;
            e.im[kz] = R.im;
            e.re[mz] = R.re;
            e.im[mz] = -R.im;
        }
    }
    FFT(Nz, e.tz, e.re, e.im, 1, true);
    ScatterLine(e, kx, ky);
}

// Pairs within one of the rows 0 and Ny/2: kx = 1 ... Nx/2 - 1 with Nx - kx.
void RowPairs(Engine &e, Pass pass, size_t ky)
{
    const size_t half = e.Nx / 2;
    for (size_t kx = 1; kx < half; kx += kBatch / 2)
        PairBatch(e, pass, ky, kx, std::min(kBatch / 2, half - kx));
}

// Completes the 3D transform along z, forms the pass's result spectrum and
// transforms back along z. Each result serves k and -k.
void SpectralStage(Engine &e, Pass pass)
{
    const size_t Nx = e.Nx, Ny = e.Ny;
    SelfLine(e, pass, 0, 0);
    RowPairs(e, pass, 0);
    SelfLine(e, pass, Nx / 2, 0);
    for (size_t ky = 1; ky < Ny / 2; ++ky)
        for (size_t kx = 0; kx < Nx; kx += kBatch / 2)
            PairBatch(e, pass, ky, kx, std::min(kBatch / 2, Nx - kx));
    SelfLine(e, pass, 0, Ny / 2);
    RowPairs(e, pass, Ny / 2);
    SelfLine(e, pass, Nx / 2, Ny / 2);
}

// One pass: load, transform and combine, then the wanted lags back into the
// map, in map order (the first pass stores its raw sums, the second turns
// them into the final values).
void RunPass(Engine &e, Pass pass, char **list1, char **list2)
{
    const AxisPlan &px = e.px, &py = e.py, &pz = e.pz;
    const int64_t dataRows = std::max(py.extent1, py.extent2);
    for (size_t z = 0; z < e.dataSlices; ++z) {
        LoadSlice(e, pass, z, list1, list2);
        TransformRows(e, e.slices[z], static_cast<size_t>(dataRows));
        TransformColumns(e, e.slices[z], false);
    }
    SpectralStage(e, pass);

    const double lengths = static_cast<double>(e.Nx) * static_cast<double>(e.Ny) * static_cast<double>(e.Nz);
    const size_t nx = static_cast<size_t>(px.last - px.first + 1);
    double *out = e.map;
    for (int64_t lz = pz.first; lz <= pz.last; ++lz) {
        Complex **slice = e.slices[LagIndex(pz, lz)];
        TransformColumns(e, slice, true);
        const double oz = static_cast<double>(Overlap(pz, lz));
        // Inverse x transforms of the wanted rows only, a batch at a time;
        // the real parts are read straight from the batch.
        for (int64_t ly0 = py.first; ly0 <= py.last; ly0 += static_cast<int64_t>(kBatch)) {
            const size_t width = static_cast<size_t>(std::min<int64_t>(kBatch, py.last - ly0 + 1));
            for (size_t c = 0; c < width; ++c) {
                const Complex *row = slice[LagIndex(py, ly0 + static_cast<int64_t>(c))];
                for (size_t x = 0; x < e.Nx; ++x) {
                    e.re[x * width + c] = row[x].re;
                    e.im[x * width + c] = row[x].im;
                }
            }
            FFT(e.Nx, e.tx, e.re, e.im, width, true);
            for (size_t c = 0; c < width; ++c, out += nx) {
                const int64_t ly = ly0 + static_cast<int64_t>(c);
                // The divisor's z and y factors, formed once a row: the same
                // products in the same order as within the divisor.
                const double oyz = static_cast<double>(Overlap(py, ly)) * (oz * lengths);
                double *o = out;
                for (int64_t lx = px.first; lx <= px.last; ++lx, ++o) {
                    const double raw = e.re[static_cast<size_t>(LagIndex(px, lx)) * width + c];
                    if (pass == kSquares) {
                        *o = raw;
                        continue;
                    }
                    const double q = *o - 2 * raw;
                    const double ox = static_cast<double>(Overlap(px, lx));
                    // Negative round-off gives 0; a NaN q fails the test and stays NaN.
                    *o = q < 0 ? 0.0 : std::sqrt(q / (ox * oyz));
                }
            }
        }
    }
}

// Element counts of the blocks.
struct BlockSizes {
    uint64_t map, readWidth, readHeight, read, plane, volume, line;
};

// The plans of the three axes and their transform lengths; false when the
// box leaves an axis without overlap (the caller's check rules that out).
bool PlanAxes(Engine &e, int w1, int h1, int d1, int w2, int h2, int d2, int Dx1, int Dy1, int Dz1, int Dx2,
              int Dy2, int Dz2)
{
    e.px = PlanAxis(w1, w2, Dx1, Dx2);
    e.py = PlanAxis(h1, h2, Dy1, Dy2);
    e.pz = PlanAxis(d1, d2, Dz1, Dz2);
    for (const AxisPlan *p : {&e.px, &e.py, &e.pz})
        if (p->extent1 < 1 || p->extent2 < 1 || p->first > p->last)
            return false;
    e.Nx = static_cast<size_t>(e.px.length);
    e.Ny = static_cast<size_t>(e.py.length);
    e.Nz = static_cast<size_t>(e.pz.length);
    e.dataSlices = static_cast<size_t>(std::max(e.pz.extent1, e.pz.extent2));
    return true;
}

// The element count of every block; false when one cannot be represented.
bool SizeBlocks(const Engine &e, BlockSizes &s)
{
    const uint64_t nx = static_cast<uint64_t>(e.px.last - e.px.first + 1);
    const uint64_t ny = static_cast<uint64_t>(e.py.last - e.py.first + 1);
    const uint64_t nz = static_cast<uint64_t>(e.pz.last - e.pz.first + 1);
    s.readWidth = static_cast<uint64_t>(std::max(e.px.extent1, e.px.extent2));
    s.readHeight = static_cast<uint64_t>(std::max(e.py.extent1, e.py.extent2));
    // Split batches: each line buffer holds one part of kBatch lines.
    const uint64_t lineLength = std::max({e.Nx, e.Ny, e.Nz});
    return Multiply(nx, ny, &s.map) && Multiply(s.map, nz, &s.map) &&
           Multiply(s.readWidth, s.readHeight, &s.read) && Multiply(e.Nz, e.Ny, &s.plane) &&
           Multiply(s.plane, e.Nx, &s.volume) && Multiply(lineLength, kBatch, &s.line);
}

// Takes the blocks in the order of the memory plan, each twiddle table
// filled as soon as it is had; false at the first block that cannot be had.
bool TakeBlocks(Engine &e, const BlockSizes &s)
{
    if (!Take(e.map, s.map) || !Take(e.readRows, s.readHeight) || !Take(e.readBlock, s.read))
        return false;
    Complex **tables[3] = {&e.tx, &e.ty, &e.tz};
    const size_t lengths[3] = {e.Nx, e.Ny, e.Nz};
    for (int a = 0; a < 3; ++a) {
        if (!Take(*tables[a], 2 * uint64_t(lengths[a])))
            return false;
        FillTwiddles(lengths[a], *tables[a]);
    }
    return Take(e.slices, e.Nz) && Take(e.rows, s.plane) && Take(e.volume, s.volume) && Take(e.re, s.line) &&
           Take(e.im, s.line) && Take(e.boxes, 2 * (uint64_t(e.Nx) + e.Ny + e.Nz));
}

// Points the read rows into the read block and the volume's rows and slices
// into the volume, and fills the box spectra of both windows on each axis.
void Arrange(Engine &e, const BlockSizes &s)
{
    for (uint64_t r = 0; r < s.readHeight; ++r)
        e.readRows[r] = e.readBlock + r * s.readWidth;
    for (size_t r = 0; r < s.plane; ++r)
        e.rows[r] = e.volume + r * e.Nx;
    for (size_t z = 0; z < e.Nz; ++z)
        e.slices[z] = e.rows + z * e.Ny;
    const AxisPlan *plans[3] = {&e.px, &e.py, &e.pz};
    const Complex *tables[3] = {e.tx, e.ty, e.tz};
    const size_t lengths[3] = {e.Nx, e.Ny, e.Nz};
    Complex *next = e.boxes;
    for (int a = 0; a < 3; ++a) {
        for (int image = 0; image < 2; ++image) {
            e.box[2 * a + image] = next;
            BoxSpectra(static_cast<size_t>(image == 0 ? plans[a]->extent1 : plans[a]->extent2), lengths[a],
                       tables[a], next);
            next += lengths[a];
        }
    }
}

} // namespace

void Read(const char *path, int64_t x0, int64_t y0, int64_t columns, int64_t rows, double **destination)
{
    int w = 0, h = 0;
    Pixel **image = nullptr;
    double offset, scale;
    Read(path, &w, &h, &image, &offset, &scale);
    const int64_t inside = std::max<int64_t>(0, std::min<int64_t>(columns, w - x0));
    for (int64_t r = 0; r < rows; ++r) {
        const bool read = y0 + r < h && inside > 0;
        ConvertedRow(destination[r], read ? image[y0 + r] + x0 : nullptr, read ? inside : 0, columns, scale, offset,
                     offset);
    }
    FreeImageRows(image, h);
}

double *RMSD(char **list1, int w1, int h1, int d1, char **list2, int w2, int h2, int d2, int Dx1, int Dy1, int Dz1,
             int Dx2, int Dy2, int Dz2)
{
    Engine e;
    BlockSizes s;
    if (!PlanAxes(e, w1, h1, d1, w2, h2, d2, Dx1, Dy1, Dz1, Dx2, Dy2, Dz2) || !SizeBlocks(e, s) || !TakeBlocks(e, s))
        return nullptr;
    Arrange(e, s);
    RunPass(e, kSquares, list1, list2);
    RunPass(e, kProducts, list1, list2);
    return std::exchange(e.map, nullptr);
}
