// The RMSD engine's radix-2 transforms (in the batched form that the engine
// runs) and its closed-form box spectra, against direct sums evaluated here
// in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/fft.h"

namespace {

// Reference values are computed in long double so their own rounding stays well below the
// tolerances.
const long double kPi = 3.141592653589793238462643383279L;

std::vector<Complex> Table(size_t n)
{
    // FillTwiddles fills 2n entries. The Twiddles test shows entry j is the unit vector at angle
    // pi * j / n, covering the whole circle.
    std::vector<Complex> t(2 * n);
    FillTwiddles(n, t.data());
    return t;
}

// Direct DFT: sign -1 forward, +1 inverse, unscaled.
std::vector<Complex> Dft(const std::vector<Complex> &x, int sign)
{
    const size_t n = x.size();
    // The n cosines and sines are computed once and indexed by (m * k) % n. This keeps every angle
    // below 2 pi, and the sum is rounded to double only once at the end.
    std::vector<long double> c(n), s(n);
    for (size_t j = 0; j < n; ++j) {
        c[j] = cosl(sign * 2 * kPi * static_cast<long double>(j) / n);
        s[j] = sinl(sign * 2 * kPi * static_cast<long double>(j) / n);
    }
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (size_t m = 0; m < n; ++m) {
            const size_t j = (m * k) % n;
            re += x[m].re * c[j] - x[m].im * s[j];
            im += x[m].re * s[j] + x[m].im * c[j];
        }
        out[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

std::vector<Complex> Random(size_t n, unsigned seed)
{
    std::vector<Complex> x(n);
    // A fixed linear congruential sequence, so every failure reproduces. Unsigned overflow wraps,
    // which is defined.
    unsigned s = seed * 2654435761u + 1;
    for (Complex &c : x) {
        s = s * 1103515245u + 12345u;
        // The top 16 bits divided by 4096, minus 8, give multiples of 1/4096 in [-8, 8), all exact
        // in double.
        c.re = static_cast<int>(s >> 16 & 0xffff) / 4096.0 - 8;
        s = s * 1103515245u + 12345u;
        c.im = static_cast<int>(s >> 16 & 0xffff) / 4096.0 - 8;
    }
    return x;
}

// Transforms the sequences as one batch, as the engine holds them: element m
// of sequence c at m * count + c, real and imaginary parts apart.
std::vector<std::vector<Complex>> Batch(const std::vector<std::vector<Complex>> &lines, bool inverse)
{
    const size_t count = lines.size(), n = lines[0].size();
    std::vector<double> re(n * count), im(n * count);
    for (size_t c = 0; c < count; ++c)
        for (size_t m = 0; m < n; ++m) {
            re[m * count + c] = lines[c][m].re;
            im[m * count + c] = lines[c][m].im;
        }
    const std::vector<Complex> t = Table(n);
    // Transforms all count sequences in place at stride count.
    FFT(n, t.data(), re.data(), im.data(), count, inverse);
    std::vector<std::vector<Complex>> out(count, std::vector<Complex>(n));
    for (size_t c = 0; c < count; ++c)
        for (size_t m = 0; m < n; ++m)
            out[c][m] = {re[m * count + c], im[m * count + c]};
    return out;
}

std::vector<Complex> One(const std::vector<Complex> &x, bool inverse) { return Batch({x}, inverse)[0]; }

// The size is asserted first because the loop indexes both vectors. The tolerance is absolute and
// applies to each component separately.
void ExpectNear(const std::vector<Complex> &got, const std::vector<Complex> &want, double tolerance)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].re, want[i].re, tolerance) << "index " << i;
        EXPECT_NEAR(got[i].im, want[i].im, tolerance) << "index " << i;
    }
}

TEST(Twiddles, WholeCircleWithNegatedSecondHalf)
{
    // n = 1 gives a two-entry table holding 1 and -1.
    for (size_t n : {1, 2, 8, 1024}) {
        SCOPED_TRACE(n);
        const std::vector<Complex> t = Table(n);
        for (size_t j = 0; j < 2 * n; ++j) {
            const long double a = kPi * static_cast<long double>(j) / n;
            EXPECT_NEAR(t[j].re, static_cast<double>(cosl(a)), 1e-15) << "entry " << j;
            EXPECT_NEAR(t[j].im, static_cast<double>(sinl(a)), 1e-15) << "entry " << j;
        }
        // The second half is negated, not evaluated again: the halves agree
        // to the last bit.
        for (size_t j = 0; j < n; ++j) {
            EXPECT_EQ(t[j + n].re, -t[j].re) << "entry " << j + n;
            EXPECT_EQ(t[j + n].im, -t[j].im) << "entry " << j + n;
        }
    }
}

TEST(FFT, SmallCasesInBothDirections)
{
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse ? "inverse" : "forward");
        const std::vector<Complex> one = One({{2.5, -1}}, inverse);
        EXPECT_EQ(one[0].re, 2.5);
        EXPECT_EQ(one[0].im, -1);

        // Length 2 uses only sums and differences, the same in both directions: (3+1, 1+4) = (4,
        // 5) and (3-1, 1-4) = (2, -3). The results are exact, so EXPECT_EQ is used.
        const std::vector<Complex> two = One({{3, 1}, {1, 4}}, inverse);
        EXPECT_EQ(two[0].re, 4);
        EXPECT_EQ(two[0].im, 5);
        EXPECT_EQ(two[1].re, 2);
        EXPECT_EQ(two[1].im, -3);

        // An impulse transforms to all ones, and all ones to n at frequency 0, since neither
        // direction is scaled.
        for (size_t n : {4, 16, 64}) {
            SCOPED_TRACE(n);
            std::vector<Complex> impulse(n, {0, 0}), want(n, {0, 0});
            impulse[0] = {1, 0};
            ExpectNear(One(impulse, inverse), std::vector<Complex>(n, {1, 0}), 1e-15);
            want[0] = {static_cast<double>(n), 0};
            ExpectNear(One(std::vector<Complex>(n, {1, 0}), inverse), want, 1e-13);
        }
    }
}

TEST(FFT, SingleFrequencyOfLengthEight)
{
    std::vector<Complex> wave(8), unit(8, {0, 0}), want(8, {0, 0});
    // The wave is exp(2 pi i m / 8). The forward sign -1 cancels it to 8 at frequency 1, and the
    // inverse of a unit impulse at frequency 1 gives the wave back unscaled.
    for (int m = 0; m < 8; ++m)
        wave[m] = {static_cast<double>(cosl(2 * kPi * m / 8)), static_cast<double>(sinl(2 * kPi * m / 8))};
    want[1] = {8, 0};
    ExpectNear(One(wave, false), want, 1e-14);
    unit[1] = {1, 0};
    ExpectNear(One(unit, true), wave, 1e-15);
}

// Every sequence of a batch, of every batch width the engine uses, against
// the direct sum; then back again, which gives the input times n.
TEST(FFT, BatchesMatchDirectSumsAndRoundTrip)
{
    // The tolerance grows with n, the number of terms in each sum.
    for (size_t n : {2, 4, 8, 32, 128, 512}) {
        for (size_t count : {1, 3, 16}) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", batch of " << count);
            std::vector<std::vector<Complex>> lines;
            for (size_t c = 0; c < count; ++c)
                lines.push_back(Random(n, static_cast<unsigned>(100 * c + n)));
            const auto forward = Batch(lines, false), inverse = Batch(lines, true);
            const auto back = Batch(forward, true);
            for (size_t c = 0; c < count; ++c) {
                SCOPED_TRACE(testing::Message() << "sequence " << c);
                ExpectNear(forward[c], Dft(lines[c], -1), 1e-11 * n);
                ExpectNear(inverse[c], Dft(lines[c], +1), 1e-11 * n);
                std::vector<Complex> scaled = lines[c];
                for (Complex &x : scaled)
                    x = {x.re * n, x.im * n};
                // Neither direction scales, so a forward then inverse transform returns n times
                // the input.
                ExpectNear(back[c], scaled, 1e-11 * n);
            }
        }
    }
}

TEST(FFT, RealSequenceHasHermitianSpectrum)
{
    for (size_t n : {8, 64, 256}) {
        SCOPED_TRACE(n);
        std::vector<Complex> x = Random(n, 7);
        for (Complex &c : x)
            c.im = 0;
        const std::vector<Complex> f = One(x, false);
        for (size_t k = 1; k < n; ++k) {
            // For real input, frequency n - k is the complex conjugate of frequency k.
            EXPECT_NEAR(f[n - k].re, f[k].re, 1e-11 * n) << "index " << k;
            EXPECT_NEAR(f[n - k].im, -f[k].im, 1e-11 * n) << "index " << k;
        }
    }
}

// Results must not depend on where a line sits in a batch or on the batch
// width: the engine batches lines in groups of varying size.
TEST(FFT, PlaceInTheBatchChangesNoBit)
{
    for (size_t n : {1, 2, 8, 256}) {
        for (bool inverse : {false, true}) {
            const std::vector<Complex> line = Random(n, static_cast<unsigned>(n) + 5);
            const std::vector<Complex> alone = One(line, inverse);
            for (size_t count : {3, 16}) {
                std::vector<std::vector<Complex>> lines;
                for (size_t c = 0; c < count; ++c)
                    lines.push_back(c == count / 2 ? line : Random(n, static_cast<unsigned>(c)));
                const std::vector<Complex> inBatch = Batch(lines, inverse)[count / 2];
                for (size_t m = 0; m < n; ++m) {
                    // memcmp checks every bit, so even a zero of the other sign would fail, which
                    // EXPECT_EQ on doubles would accept.
                    ASSERT_EQ(std::memcmp(&inBatch[m].re, &alone[m].re, sizeof(double)), 0)
                        << "n " << n << ", batch of " << count << ", index " << m;
                    ASSERT_EQ(std::memcmp(&inBatch[m].im, &alone[m].im, sizeof(double)), 0)
                        << "n " << n << ", batch of " << count << ", index " << m;
                }
            }
        }
    }
}

// Box spectrum by its definition: the sum over the run of ones.
Complex DirectBox(size_t k, size_t extent, size_t n)
{
    // Sums exp(-2 pi i k m / n) over m below extent, reducing k * m mod n so that each angle stays
    // below 2 pi.
    long double re = 0, im = 0;
    for (size_t m = 0; m < extent; ++m) {
        const long double a = -2 * kPi * static_cast<long double>((k * m) % n) / n;
        re += cosl(a);
        im += sinl(a);
    }
    return {static_cast<double>(re), static_cast<double>(im)};
}

TEST(BoxSpectra, ListedValues)
{
    const std::vector<Complex> t = Table(4);
    std::vector<Complex> b(4);
    BoxSpectra(2, 4, t.data(), b.data());
    // With extent 2 and n = 4, each value is 1 plus one twiddle: k = 1 gives 1 - i, k = 2 gives 1
    // - 1 = 0, and k = 3 gives 1 + i.
    const Complex two[4] = {{2, 0}, {1, -1}, {0, 0}, {1, 1}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(b[k].re, two[k].re, 1e-15) << "frequency " << k;
        EXPECT_NEAR(b[k].im, two[k].im, 1e-15) << "frequency " << k;
    }
    BoxSpectra(3, 4, t.data(), b.data());
    // With extent 3 at k = 2, the terms are 1 - 1 + 1 = 1, expected exactly.
    EXPECT_EQ(b[2].re, 1.0);
    EXPECT_EQ(b[2].im, 0.0);
    const std::vector<Complex> t8 = Table(8);
    std::vector<Complex> ones(8);
    // Extent 1 is the single term 1 at every frequency.
    BoxSpectra(1, 8, t8.data(), ones.data());
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_NEAR(ones[k].re, 1.0, 1e-15) << "frequency " << k;
        EXPECT_NEAR(ones[k].im, 0.0, 1e-15) << "frequency " << k;
    }
}

TEST(BoxSpectra, EveryExtentMatchesTheDirectSum)
{
    for (size_t n : {2, 4, 8, 32, 128}) {
        const std::vector<Complex> t = Table(n);
        std::vector<Complex> b(n);
        // Every extent from 1 to n - 1 is checked, with a tolerance that grows with the number of
        // terms.
        for (size_t e = 1; e < n; ++e) {
            BoxSpectra(e, n, t.data(), b.data());
            for (size_t k = 0; k < n; ++k) {
                const Complex want = DirectBox(k, e, n);
                EXPECT_NEAR(b[k].re, want.re, 1e-12 * e) << "n " << n << ", extent " << e << ", frequency " << k;
                EXPECT_NEAR(b[k].im, want.im, 1e-12 * e) << "n " << n << ", extent " << e << ", frequency " << k;
            }
        }
    }
}

} // namespace
