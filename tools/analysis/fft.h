// Radix-2 transforms and box spectra of the RMSD engine (velkor).
// Header-only so that the tests and the benchmark reach them directly.
#pragma once

#include <cmath>
#include <cstddef>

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

// In-place, unscaled, decimation-in-time transform of count sequences of
// length n (a power of two) at once, held split into real and imaginary
// arrays with element m of sequence c at m * count + c, so that the innermost
// loop runs over contiguous memory. Forward uses the conjugated table
// entries. Every sequence gets the arithmetic of a one-sequence transform:
// twiddle j of stage h is entry j * n / h.
inline void FFT(size_t n, const Complex *table, double *__restrict re, double *__restrict im, size_t count,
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

// The transform along an axis of length n (table: its twiddles) of a run of
// extent ones from index 0 (1 <= extent < n), at every frequency k, in closed
// form: g * e^{-i*theta} with theta = pi*k*(extent-1)/n and g = sin(pi*k*
// extent/n) / sin(pi*k/n), from the cotangent of pi*k/n and the table entry
// of theta; the table index k * (extent - 1) mod 2n is carried from one k to
// the next.
inline void BoxSpectra(size_t extent, size_t n, const Complex *table, Complex *out)
{
    size_t index = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k != 0) {
            index += extent - 1;
            if (index >= 2 * n)
                index -= 2 * n;
        }
        if (k == 0) {
            out[k] = {static_cast<double>(extent), 0.0};
        } else if (2 * k == n) {
            out[k] = {static_cast<double>(extent % 2), 0.0};
        } else {
            const double c = table[k].re / table[k].im;
            const double cs = table[index].re, sn = table[index].im;
            const double g = c * sn + cs;
            out[k] = {g * cs, -(g * sn)};
        }
    }
}
