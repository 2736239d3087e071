// Radix-2 transforms and box spectra of the RMSD program (velkor).
// Header-only so that the tests can reach them directly.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

struct Complex {
    double re, im;
};

// Table for length n: entry j is e^{i*pi*j/n} for 0 <= j < 2n; the second
// half is the negated first half, so both halves agree to the last bit.
inline void FillTwiddles(size_t n, Complex *table)
{
    const double pi = 3.141592653589793;
    for (size_t j = 0; j < n; ++j) {
        double angle = static_cast<double>(j) * pi / static_cast<double>(n);
        table[j].re = std::cos(angle);
        table[j].im = std::sin(angle);
        table[j + n].re = -table[j].re;
        table[j + n].im = -table[j].im;
    }
}

// Next r in the descending bit-reversed walk: a decrement counted from the
// top bit down.
inline size_t ReversedDecrement(size_t r, size_t n)
{
    size_t bit = n >> 1;
    r ^= bit;
    while (bit != 0 && (r & bit) != 0) {
        bit >>= 1;
        r ^= bit;
    }
    return r;
}

// In-place, unscaled, decimation-in-time transform of n (a power of two)
// interleaved complex numbers. Forward uses the conjugated table entries.
inline void FFT(size_t n, const Complex *table, Complex *x, bool inverse)
{
    if (n > 2) {
        size_t r = n - 1;
        for (size_t i = n - 2; i >= 1; --i) {
            r = ReversedDecrement(r, n);
            if (r > i) {
                Complex t = x[i];
                x[i] = x[r];
                x[r] = t;
            }
        }
    }
    for (size_t h = 1; h < n; h <<= 1) {
        const size_t step = n / h;
        for (size_t j = 0; j < h; ++j) {
            const double wr = table[j * step].re;
            const double wi = inverse ? table[j * step].im : -table[j * step].im;
            for (size_t g = 0; g + 2 * h <= n; g += 2 * h) {
                Complex &a = x[g + j];
                Complex &b = x[g + j + h];
                const double tr = wr * b.re - wi * b.im;
                const double ti = wi * b.re + wr * b.im;
                b.re = a.re - tr;
                b.im = a.im - ti;
                a.re = a.re + tr;
                a.im = a.im + ti;
            }
        }
    }
}

// The same transform applied to `count` sequences at once, held split into
// real and imaginary arrays with element m of sequence c at m * count + c.
// Every sequence gets exactly the arithmetic of FFT; only the loop order
// differs, so that the innermost loop runs over contiguous memory.
inline void FFTBatch(size_t n, const Complex *table, double *__restrict re, double *__restrict im, size_t count,
                     bool inverse)
{
    if (n > 2) {
        size_t r = n - 1;
        for (size_t i = n - 2; i >= 1; --i) {
            r = ReversedDecrement(r, n);
            if (r > i) {
                double *ri = re + i * count, *rr = re + r * count;
                double *ii = im + i * count, *ir = im + r * count;
                for (size_t c = 0; c < count; ++c) {
                    double t = ri[c];
                    ri[c] = rr[c];
                    rr[c] = t;
                    t = ii[c];
                    ii[c] = ir[c];
                    ir[c] = t;
                }
            }
        }
    }
    for (size_t h = 1; h < n; h <<= 1) {
        const size_t step = n / h;
        for (size_t g = 0; g + 2 * h <= n; g += 2 * h) {
            for (size_t j = 0; j < h; ++j) {
                const double wr = table[j * step].re;
                const double wi = inverse ? table[j * step].im : -table[j * step].im;
                double *__restrict ar = re + (g + j) * count;
                double *__restrict ai = im + (g + j) * count;
                double *__restrict br = re + (g + j + h) * count;
                double *__restrict bi = im + (g + j + h) * count;
                for (size_t c = 0; c < count; ++c) {
                    const double tr = wr * br[c] - wi * bi[c];
                    const double ti = wi * br[c] + wr * bi[c];
                    const double xr = ar[c], xi = ai[c];
                    br[c] = xr - tr;
                    bi[c] = xi - ti;
                    ar[c] = xr + tr;
                    ai[c] = xi + ti;
                }
            }
        }
    }
}

// (a * b) mod m without overflow, for a, b < m.
inline uint64_t MulMod(uint64_t a, uint64_t b, uint64_t m)
{
    if (a < (uint64_t(1) << 32) && b < (uint64_t(1) << 32))
        return (a * b) % m;
    uint64_t result = 0;
    a %= m;
    while (b != 0) {
        if (b & 1)
            result = result >= m - a ? result - (m - a) : result + a;
        a = a >= m - a ? a - (m - a) : a + a;
        b >>= 1;
    }
    return result;
}

// Box spectrum at 0 < k < n, k != n/2, from the table index of theta =
// pi*k*(E-1)/n: g * e^{-i*theta} with g = sin(pi*k*E/n) / sin(pi*k/n).
inline Complex BoxAt(size_t k, size_t index, const Complex *table)
{
    const double c = table[k].re / table[k].im;
    const double cs = table[index].re, sn = table[index].im;
    const double g = c * sn + cs;
    return {g * cs, -(g * sn)};
}

// Transform along an axis of length n of E ones from index 0 (1 <= E < n).
inline Complex BoxSpectrum(size_t k, size_t extent, size_t n, const Complex *table)
{
    if (k == 0)
        return {static_cast<double>(extent), 0.0};
    if (2 * k == n)
        return {static_cast<double>(extent % 2), 0.0};
    return BoxAt(k, MulMod(k, extent - 1, 2 * n), table);
}
