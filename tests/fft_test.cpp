// The RMSD program's radix-2 transforms and box spectra, against direct
// sums evaluated here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/fft.h"

namespace {

std::vector<Complex> Table(size_t n)
{
    std::vector<Complex> t(2 * n);
    FillTwiddles(n, t.data());
    return t;
}

// Direct DFT in long double: sign -1 forward, +1 inverse, unscaled.
std::vector<Complex> Dft(const std::vector<Complex> &x, int sign)
{
    const size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279L;
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (size_t m = 0; m < n; ++m) {
            const long double a = sign * 2 * pi * static_cast<long double>((m * k) % n) / n;
            re += x[m].re * cosl(a) - x[m].im * sinl(a);
            im += x[m].re * sinl(a) + x[m].im * cosl(a);
        }
        out[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

std::vector<Complex> Random(size_t n, unsigned seed)
{
    std::vector<Complex> x(n);
    unsigned s = seed * 2654435761u + 1;
    for (Complex &c : x) {
        s = s * 1103515245u + 12345u;
        c.re = static_cast<int>(s >> 16 & 0xffff) / 4096.0 - 8;
        s = s * 1103515245u + 12345u;
        c.im = static_cast<int>(s >> 16 & 0xffff) / 4096.0 - 8;
    }
    return x;
}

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
    for (size_t n : {1, 2, 8, 1024}) {
        const std::vector<Complex> t = Table(n);
        for (size_t j = 0; j < n; ++j) {
            EXPECT_EQ(t[j].re, std::cos(static_cast<double>(j) * 3.141592653589793 / static_cast<double>(n)));
            EXPECT_EQ(t[j].im, std::sin(static_cast<double>(j) * 3.141592653589793 / static_cast<double>(n)));
            EXPECT_EQ(t[j + n].re, -t[j].re);
            EXPECT_EQ(t[j + n].im, -t[j].im);
        }
    }
}

TEST(FFT, SmallCasesInBothDirections)
{
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse ? "inverse" : "forward");
        std::vector<Complex> one = {{2.5, -1}};
        FFT(1, Table(1).data(), one.data(), inverse);
        EXPECT_EQ(one[0].re, 2.5);
        EXPECT_EQ(one[0].im, -1);

        std::vector<Complex> two = {{3, 1}, {1, 4}};
        FFT(2, Table(2).data(), two.data(), inverse);
        EXPECT_DOUBLE_EQ(two[0].re, 4);
        EXPECT_DOUBLE_EQ(two[0].im, 5);
        EXPECT_DOUBLE_EQ(two[1].re, 2);
        EXPECT_DOUBLE_EQ(two[1].im, -3);

        for (size_t n : {4, 16, 64}) {
            std::vector<Complex> impulse(n, {0, 0}), ones(n, {1, 0});
            impulse[0] = {1, 0};
            FFT(n, Table(n).data(), impulse.data(), inverse);
            ExpectNear(impulse, std::vector<Complex>(n, {1, 0}), 1e-15);
            FFT(n, Table(n).data(), ones.data(), inverse);
            std::vector<Complex> want(n, {0, 0});
            want[0] = {static_cast<double>(n), 0};
            ExpectNear(ones, want, 1e-13);
        }
    }
}

TEST(FFT, SingleFrequencyOfLengthEight)
{
    std::vector<Complex> x(8), unit(8, {0, 0}), want(8, {0, 0});
    for (int m = 0; m < 8; ++m)
        x[m] = {std::cos(2 * M_PI * m / 8), std::sin(2 * M_PI * m / 8)};
    const std::vector<Complex> wave = x;
    want[1] = {8, 0};
    FFT(8, Table(8).data(), x.data(), false);
    ExpectNear(x, want, 1e-14);
    unit[1] = {1, 0};
    FFT(8, Table(8).data(), unit.data(), true);
    ExpectNear(unit, wave, 1e-15);
}

TEST(FFT, MatchesDirectSumAndRoundTrips)
{
    for (size_t n : {2, 4, 8, 32, 128, 512}) {
        SCOPED_TRACE(n);
        const std::vector<Complex> t = Table(n);
        const std::vector<Complex> x = Random(n, static_cast<unsigned>(n));
        std::vector<Complex> f = x, b = x;
        FFT(n, t.data(), f.data(), false);
        ExpectNear(f, Dft(x, -1), 1e-11 * n);
        FFT(n, t.data(), b.data(), true);
        ExpectNear(b, Dft(x, +1), 1e-11 * n);
        FFT(n, t.data(), f.data(), true);
        std::vector<Complex> scaled = x;
        for (Complex &c : scaled)
            c = {c.re * n, c.im * n};
        ExpectNear(f, scaled, 1e-11 * n);

        // A real sequence has a Hermitian spectrum.
        std::vector<Complex> real = x;
        for (Complex &c : real)
            c.im = 0;
        FFT(n, t.data(), real.data(), false);
        for (size_t k = 1; k < n; ++k) {
            EXPECT_NEAR(real[n - k].re, real[k].re, 1e-11 * n);
            EXPECT_NEAR(real[n - k].im, -real[k].im, 1e-11 * n);
        }
    }
}

// The batched form must give every sequence exactly FFT's bits.
TEST(FFT, BatchIsBitIdenticalToSingleTransforms)
{
    for (size_t n : {1, 2, 8, 256}) {
        const std::vector<Complex> t = Table(n);
        for (size_t count : {1, 3, 16}) {
            for (bool inverse : {false, true}) {
                std::vector<std::vector<Complex>> lines;
                std::vector<double> re(n * count), im(n * count);
                for (size_t c = 0; c < count; ++c) {
                    lines.push_back(Random(n, static_cast<unsigned>(c * 100 + n)));
                    for (size_t m = 0; m < n; ++m) {
                        re[m * count + c] = lines[c][m].re;
                        im[m * count + c] = lines[c][m].im;
                    }
                    FFT(n, t.data(), lines[c].data(), inverse);
                }
                FFTBatch(n, t.data(), re.data(), im.data(), count, inverse);
                for (size_t c = 0; c < count; ++c)
                    for (size_t m = 0; m < n; ++m) {
                        ASSERT_EQ(std::memcmp(&re[m * count + c], &lines[c][m].re, sizeof(double)), 0);
                        ASSERT_EQ(std::memcmp(&im[m * count + c], &lines[c][m].im, sizeof(double)), 0);
                    }
            }
        }
    }
}

TEST(BoxSpectrum, ClosedFormMatchesTransformOfOnes)
{
    // The listed values first.
    const std::vector<Complex> t4 = Table(4);
    const Complex two[4] = {{2, 0}, {1, -1}, {0, 0}, {1, 1}};
    for (size_t k = 0; k < 4; ++k) {
        const Complex b = BoxSpectrum(k, 2, 4, t4.data());
        EXPECT_NEAR(b.re, two[k].re, 1e-15) << k;
        EXPECT_NEAR(b.im, two[k].im, 1e-15) << k;
    }
    EXPECT_EQ(BoxSpectrum(2, 3, 4, t4.data()).re, 1.0);
    EXPECT_EQ(BoxSpectrum(2, 3, 4, t4.data()).im, 0.0);
    // Then every extent of a few lengths against the direct sum.
    for (size_t n : {2, 8, 32}) {
        const std::vector<Complex> t = Table(n);
        for (size_t e = 1; e < n; ++e) {
            std::vector<Complex> box(n, {0, 0});
            for (size_t m = 0; m < e; ++m)
                box[m] = {1, 0};
            const std::vector<Complex> want = Dft(box, -1);
            for (size_t k = 0; k < n; ++k) {
                const Complex b = BoxSpectrum(k, e, n, t.data());
                EXPECT_NEAR(b.re, want[k].re, 1e-12) << n << " " << e << " " << k;
                EXPECT_NEAR(b.im, want[k].im, 1e-12) << n << " " << e << " " << k;
            }
        }
    }
}

TEST(BoxSpectrum, MulModHandlesLargeOperands)
{
    EXPECT_EQ(MulMod(3, 5, 7), 1u);
    const uint64_t m = (uint64_t(1) << 40) + 15;
    const uint64_t a = m - 2, b = m - 3;  // (-2)(-3) = 6 mod m
    EXPECT_EQ(MulMod(a, b, m), 6u);
}

} // namespace
