// The ratio (t - d)/(i - d) of three 16-bit pixel values, taken as 1 divided
// by (i - d)/(t - d) in extended precision and rounded to double, where both
// differences are positive; 0 elsewhere.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "16-bit values are loaded in host order");

// The definition, for a = i - d and b = t - d, both positive.
inline double ExtendedRatio(int a, int b) { return static_cast<double>(1.0L / (static_cast<long double>(a) / b)); }

// One pixel from its d, i and t values.
inline double RatioPixel(int d, int i, int t) { return i > d && t > d ? ExtendedRatio(i - d, t - d) : 0; }

// Two lanes of b / a rounded once to double; a and b are integers, a in
// [1, 65535] and b in [0, 65535]. The two extended roundings move b / a by
// less than 2^-62 of it, so the result differs from this quotient only where
// b / a lies that close to a midpoint between two doubles. The exact residual
// b - a * c shows where b / a lies (a has 16 bits, so with c split into its
// high 37 and low 16 bits both products are exact); a lane whose residual
// comes within 1/64 of half the gap to the next double sets its bit in mask
// and must take ExtendedRatio. A lane with b = 0 gives 0 and no bit.
inline __m128d QuotientPair(__m128d a, __m128d b, int &mask)
{
    const __m128d c = _mm_div_pd(b, a);
    const __m128d high = _mm_and_pd(c, _mm_castsi128_pd(_mm_set1_epi64x(~int64_t{0xffff})));
    const __m128d residual = _mm_sub_pd(_mm_sub_pd(b, _mm_mul_pd(a, high)), _mm_mul_pd(a, _mm_sub_pd(c, high)));
    // The power of two of the double just below c: below a power of two
    // the gap is the smaller one.
    const __m128d below = _mm_mul_pd(c, _mm_set1_pd(1 - 0x1p-53));
    const __m128d scale = _mm_and_pd(below, _mm_castsi128_pd(_mm_set1_epi64x(0x7ff0000000000000)));
    const __m128d limit = _mm_mul_pd(a, _mm_mul_pd(scale, _mm_set1_pd(0x1p-53 * (1 - 0x1p-6))));
    const __m128d distance = _mm_and_pd(residual, _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX)));
    mask = _mm_movemask_pd(_mm_cmpgt_pd(distance, limit));
    return c;
}

// The 16-bit value at p, least significant byte first.
inline int Get16(const unsigned char *p) { return p[0] | p[1] << 8; }

// n pixels from the little-endian 16-bit values at d, i and t (2n bytes
// each) into out, eight at a time.
inline void RatioRun(const unsigned char *d, const unsigned char *i, const unsigned char *t, size_t n, double *out)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 2 * k));
        const __m128i vi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(i + 2 * k));
        const __m128i vt = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 2 * k));
        for (int half = 0; half < 2; ++half) {
            const __m128i wd = half ? _mm_unpackhi_epi16(vd, zero) : _mm_unpacklo_epi16(vd, zero);
            const __m128i wi = half ? _mm_unpackhi_epi16(vi, zero) : _mm_unpacklo_epi16(vi, zero);
            const __m128i wt = half ? _mm_unpackhi_epi16(vt, zero) : _mm_unpacklo_epi16(vt, zero);
            __m128i a = _mm_sub_epi32(wi, wd), b = _mm_sub_epi32(wt, wd);
            // Lanes without two positive differences become 0 / 1.
            const __m128i use = _mm_and_si128(_mm_cmpgt_epi32(a, zero), _mm_cmpgt_epi32(b, zero));
            a = _mm_or_si128(_mm_and_si128(use, a), _mm_andnot_si128(use, one));
            b = _mm_and_si128(use, b);
            for (int pair = 0; pair < 2; ++pair) {
                const __m128d pa = _mm_cvtepi32_pd(pair ? _mm_srli_si128(a, 8) : a);
                const __m128d pb = _mm_cvtepi32_pd(pair ? _mm_srli_si128(b, 8) : b);
                const size_t j = k + 4 * half + 2 * pair;
                int mask;
                _mm_storeu_pd(out + j, QuotientPair(pa, pb, mask));
                for (int lane = 0; lane < 2; ++lane)
                    if (mask >> lane & 1) {
                        const size_t p = 2 * (j + lane);
                        out[j + lane] = RatioPixel(Get16(d + p), Get16(i + p), Get16(t + p));
                    }
            }
        }
    }
    for (; k < n; ++k)
        out[k] = RatioPixel(Get16(d + 2 * k), Get16(i + 2 * k), Get16(t + 2 * k));
}
