// velkor's RMSD map over the default range, against the same map computed
// with FFTW's full 3D transforms (same reads, same packing of two real
// volumes into one complex transform, same closed-form box spectra, every
// transform of the volume and no skipping).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "block_allocator.h"
#include "fft.h"
#include "imagelib.h"
#include "rmsd.h"

namespace {

// Freed blocks stay in the heap, so that repeated runs measure the
// computation rather than this machine's page faults on fresh memory (a
// single run of either program pays those once for its volume and map).
const bool warmHeap = [] {
    // Any value of VELKOR_BENCH_COLD, even an empty one, keeps malloc's defaults, so each run pays
    // for fresh memory as a single run would.
    if (std::getenv("VELKOR_BENCH_COLD"))
        return false;
    // With no mmap allowed, even the largest blocks come from the heap, and a freed block can
    // serve the next run; the next call stops glibc from trimming the heap's top back to the
    // system.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    // The lambda runs during static initialization, before main and before any benchmark
    // allocates.
    return true;
}();

// list1 and list2 hold pointers into the strings of paths1 and paths2, in the char * list form
// that RMSD takes.
struct Inputs {
    std::vector<std::string> paths1, paths2;
    std::vector<char *> list1, list2;
    int w, h, d;
};

Inputs &Make(int w, int h, int d)
{
    // Entries are never freed, so a returned reference stays valid for the whole process, and each
    // shape's files are written only once.
    static std::vector<Inputs *> made;
    for (Inputs *in : made)
        if (in->w == w && in->h == h && in->d == d)
            return *in;
    Inputs *in = new Inputs{};
    in->w = w, in->h = h, in->d = d;
    for (int k = 0; k < d; ++k) {
        char name[64];
        // Names carry the shape and series, e.g. 512x512x1_a0000.tif, so different shapes never
        // share files.
        std::snprintf(name, sizeof name, "/%dx%dx%d_a%04d.tif", w, h, d, k);
        in->paths1.push_back(BenchDir() + name);
        std::snprintf(name, sizeof name, "/%dx%dx%d_b%04d.tif", w, h, d, k);
        in->paths2.push_back(BenchDir() + name);
        // Seeds 2k + 1 and 2k + 2 give every slice of both series its own noise.
        WriteNoiseImage(in->paths1.back(), w, h, 2 * k + 1);
        WriteNoiseImage(in->paths2.back(), w, h, 2 * k + 2);
    }
    // Pointers are taken only after every path is pushed, because growing the vector can move the
    // strings and with them their buffers.
    for (std::string &p : in->paths1)
        in->list1.push_back(p.data());
    for (std::string &p : in->paths2)
        in->list2.push_back(p.data());
    made.push_back(in);
    return *in;
}

double *Ours(Inputs &in)
{
    // Lags run from 1 - n to n - 1 on each axis, e.g. -511..511 for w = 512; a single slice (d =
    // 1) gives only lag 0 in z.
    const int w = in.w, h = in.h, d = in.d, z1 = d == 1 ? 0 : 1 - d, z2 = d - 1;
    return RMSD(in.list1.data(), w, h, d, in.list2.data(), w, h, d, 1 - w, 1 - h, z1, w - 1, h - 1, z2);
}

Complex Mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Complex Conj(Complex a) { return {a.re, -a.im}; }

// The same map through FFTW.
struct Fftw {
    AxisPlan px, py, pz;
    size_t Nx, Ny, Nz;
    fftw_complex *volume;
    fftw_plan forward, inverse;
    std::vector<double> readBlock;
    std::vector<double *> readRows;
    // Index 2 * axis + image, with axes x, y, z as 0, 1, 2.
    std::vector<Complex> boxes[6]; // per axis and image
    double *map;
};

Fftw *MakeFftw(int w, int h, int d)
{
    Fftw *f = new Fftw{};
    const int z1 = d == 1 ? 0 : 1 - d, z2 = d - 1;
    f->px = PlanAxis(w, w, 1 - w, w - 1);
    f->py = PlanAxis(h, h, 1 - h, h - 1);
    f->pz = PlanAxis(d, d, z1, z2);
    f->Nx = f->px.length, f->Ny = f->py.length, f->Nz = f->pz.length;
    // FFTW_MEASURE overwrites its array while planning, so a buffer is allocated just for the
    // planning and then freed. The plans run later through fftw_execute_dft on other buffers from
    // fftw_alloc_complex, which have the same alignment.
    f->volume = fftw_alloc_complex(f->Nx * f->Ny * f->Nz);
    // Dimensions are given in z, y, x order, so x varies fastest, matching the index (z * Ny + r)
    // * Nx + c.
    const int n[3] = {int(f->Nz), int(f->Ny), int(f->Nx)};
    f->forward = fftw_plan_dft(3, n, f->volume, f->volume, FFTW_FORWARD, FFTW_MEASURE);
    // FFTW's backward transform is unnormalized, so every result comes out scaled by Nx * Ny * Nz;
    // the lengths factor below divides this out.
    f->inverse = fftw_plan_dft(3, n, f->volume, f->volume, FFTW_BACKWARD, FFTW_MEASURE);
    fftw_free(f->volume);
    f->readBlock.resize(size_t(w) * h);
    for (int r = 0; r < h; ++r)
        f->readRows.push_back(f->readBlock.data() + size_t(r) * w);
    const AxisPlan *plans[3] = {&f->px, &f->py, &f->pz};
    for (int a = 0; a < 3; ++a) {
        const size_t len = plans[a]->length;
        std::vector<Complex> table(2 * len);
        FillTwiddles(len, table.data());
        for (int image = 0; image < 2; ++image) {
            f->boxes[2 * a + image].resize(len);
            BoxSpectra(image == 0 ? plans[a]->extent1 : plans[a]->extent2, len, table.data(),
                       f->boxes[2 * a + image].data());
        }
    }
    return f;
}

// One pass: squares (the sums of squares over the overlap) or products.
void FftwPass(Fftw &f, bool squares, Inputs &in)
{
    const size_t Nx = f.Nx, Ny = f.Ny, Nz = f.Nz;
    fftw_complex *v = f.volume;
    for (size_t z = 0; z < Nz; ++z) {
        for (int image = 0; image < 2; ++image) {
            const AxisPlan &x = f.px, &y = f.py;
            const int64_t ez = image == 0 ? f.pz.extent1 : f.pz.extent2;
            const int64_t ex = image == 0 ? x.extent1 : x.extent2, ey = image == 0 ? y.extent1 : y.extent2;
            // Slices at or beyond this image's z extent stay all zero.
            const bool has = int64_t(z) < ez;
            if (has)
                Read(image == 0 ? in.list1[z] : in.list2[z], 0, 0, ex, ey, f.readRows.data());
            for (size_t r = 0; r < Ny; ++r) {
                fftw_complex *row = v + (z * Ny + r) * Nx;
                for (size_t c = 0; c < Nx; ++c) {
                    double value = 0;
                    if (has && int64_t(r) < ey && int64_t(c) < ex) {
                        value = f.readRows[r][c];
                        if (squares)
                            value *= value;
                    }
                    row[c][image] = value;
                }
            }
        }
    }
    // The transform is done in place, on the buffer that Theirs allocated.
    fftw_execute_dft(f.forward, v, v);
    // The spectra of the two real volumes apart, then the pass's product.
    for (size_t kz = 0; kz < Nz; ++kz)
        for (size_t ky = 0; ky < Ny; ++ky)
            for (size_t kx = 0; kx < Nx; ++kx) {
                const size_t i = (kz * Ny + ky) * Nx + kx;
                // This is the index of the negated frequency, wrapped on each axis; e.g. Nx = 8
                // maps kx = 3 to 5 and kx = 0 to 0.
                const size_t m = (((Nz - kz) % Nz) * Ny + (Ny - ky) % Ny) * Nx + (Nx - kx) % Nx;
                // Each pair is handled once, from its lower index; a point that is its own
                // negation (m == i) is handled too.
                if (m < i)
                    continue;
                const Complex V = {v[i][0], v[i][1]}, W = {v[m][0], v[m][1]};
                // FA = (Z[k] + conj Z[-k]) / 2 and FB = (Z[k] - conj Z[-k]) / 2i recover the
                // spectra of the real and imaginary volumes.
                const Complex FA = {(V.re + W.re) / 2, (V.im - W.im) / 2};
                const Complex FB = {(V.im + W.im) / 2, (W.re - V.re) / 2};
                Complex R;
                if (squares) {
                    // The product of one image's box spectra over x, y and z, i.e. the spectrum of
                    // its 3D box.
                    const Complex b1 = Mul(Mul(f.boxes[0][kx], f.boxes[2][ky]), f.boxes[4][kz]);
                    const Complex b2 = Mul(Mul(f.boxes[1][kx], f.boxes[3][ky]), f.boxes[5][kz]);
                    // Squares of image 0 correlated with the box of image 1, plus the box of image
                    // 0 correlated with squares of image 1, give both images' sums of squares over
                    // each overlap.
                    const Complex p = Mul(FA, Conj(b2)), q = Mul(Conj(FB), b1);
                    R = {p.re + q.re, p.im + q.im};
                } else {
                    R = Mul(FA, Conj(FB));
                }
                // Writing the conjugate at m keeps the spectrum Hermitian, so the inverse is real.
                // When m == i, the second write wins.
                v[i][0] = R.re, v[i][1] = R.im;
                v[m][0] = R.re, v[m][1] = -R.im;
            }
    fftw_execute_dft(f.inverse, v, v);
    const double lengths = double(Nx) * double(Ny) * double(Nz);
    size_t out = 0;
    for (int64_t lz = f.pz.first; lz <= f.pz.last; ++lz)
        for (int64_t ly = f.py.first; ly <= f.py.last; ++ly)
            for (int64_t lx = f.px.first; lx <= f.px.last; ++lx, ++out) {
                const double raw = v[(LagIndex(f.pz, lz) * Ny + LagIndex(f.py, ly)) * Nx + LagIndex(f.px, lx)][0];
                if (squares) {
                    // The squares pass only stores this sum; the products pass reads it back, so
                    // the squares pass must run first.
                    f.map[out] = raw;
                    continue;
                }
                // This is the sum of a² + b² - 2ab over the overlap, i.e. the sum of (a - b)²,
                // still scaled by lengths.
                const double q = f.map[out] - 2 * raw;
                const double o = double(Overlap(f.px, lx)) *
                                 (double(Overlap(f.py, ly)) * (double(Overlap(f.pz, lz)) * lengths));
                // Negative q from rounding is clamped to 0 before the square root.
                f.map[out] = q < 0 ? 0.0 : std::sqrt(q / o);
            }
}

Fftw &Engine(int w, int h, int d)
{
    // The key is w * 100000 + d, e.g. 51200001 for 512 x 512 x 1. Engines live until exit, so
    // planning happens outside the timed loop.
    static std::vector<std::pair<int, Fftw *>> engines;
    for (auto &e : engines)
        if (e.first == w * 100000 + d)
            return *e.second;
    engines.push_back({w * 100000 + d, MakeFftw(w, h, d)});
    return *engines.back().second;
}

size_t MapSize(const Fftw &f)
{
    // The map holds one value per lag, e.g. 1023 * 1023 * 1 = 1046529 for 512 x 512 x 1.
    return size_t(f.px.last - f.px.first + 1) * size_t(f.py.last - f.py.first + 1) * size_t(f.pz.last - f.pz.first + 1);
}

// Like the program, every run takes fresh memory for its volume and map
// (planning is left outside the timing).
double *Theirs(Fftw &f, Inputs &in)
{
    f.volume = fftw_alloc_complex(f.Nx * f.Ny * f.Nz);
    // The caller owns the map and releases it with std::free.
    f.map = static_cast<double *>(std::malloc(sizeof(double) * MapSize(f)));
    FftwPass(f, true, in);
    FftwPass(f, false, in);
    // f.volume is left dangling until the next call replaces it.
    fftw_free(f.volume);
    return f.map;
}

void BM_Ours(benchmark::State &state, int w, int h, int d)
{
    Inputs &in = Make(w, h, d);
    for (auto _ : state) {
        double *map = Ours(in);
        benchmark::DoNotOptimize(map);
        // FreeBlock releases Ours' result, as it comes from the block allocator.
        FreeBlock(map);
    }
}

void BM_WithFftw(benchmark::State &state, int w, int h, int d)
{
    Inputs &in = Make(w, h, d);
    Fftw &f = Engine(w, h, d);
    for (auto _ : state) {
        double *map = Theirs(f, in);
        benchmark::DoNotOptimize(map);
        std::free(map);
    }
}

// Both maps agree to round-off, on small inputs of every shape timed.
bool SameMaps()
{
    struct Size {
        int w, h, d;
    };
    // Odd, unequal sizes exercise both the single-image and the series paths.
    for (Size size : {Size{31, 29, 1}, Size{12, 11, 9}}) {
        Inputs &in = Make(size.w, size.h, size.d);
        Fftw &f = Engine(size.w, size.h, size.d);
        double *ours = Ours(in), *theirs = Theirs(f, in);
        // A null map from Ours counts as a mismatch.
        bool same = ours != nullptr;
        for (size_t i = 0; same && i < MapSize(f); ++i)
            same = std::fabs(ours[i] - theirs[i]) <= 1e-9 * (1 + std::fabs(theirs[i]));
        FreeBlock(ours);
        std::free(theirs);
        if (!same)
            return false;
    }
    return true;
}

// Default ranges: two 512 x 512 images, two 128 x 128 x 128 series.
BENCHMARK_CAPTURE(BM_Ours, image512, 512, 512, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WithFftw, image512, 512, 512, 1)->Unit(benchmark::kMillisecond);
// Series runs are long, so iterations are fixed at 3.
BENCHMARK_CAPTURE(BM_Ours, series128, 128, 128, 128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_WithFftw, series128, 128, 128, 128)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return RunBenchmarks(argc, argv, SameMaps(), "RMSD map against FFTW");
}
