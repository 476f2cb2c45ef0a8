// The AVX2 SM3 core (x86-64 with AVX2, BMI1 and BMI2).
//
// One stream: the message expansion runs in SSE registers (VEX-coded) four
// words at a time, one group ahead of the rounds, which run in the integer
// registers with rorx for the rotations and andn in the choice function.
// Key derivation: eight counter blocks at once, one per 32-bit lane of the
// ymm registers.
#include <immintrin.h>

#include <cstring>

#include "sm/cpu.h"
#include "sm/sm3/sm3_common.h"
#include "sm/sm3/sm3_core.h"
#include "sm/sm3/sm3_simd.h"

// Everything from here on is compiled for the core's instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif

namespace {

typedef uint32_t v4u __attribute__((vector_size(16)));
typedef uint32_t v8u __attribute__((vector_size(32)));

// Each 32-bit lane rotated left by 8 bits: a byte shuffle.
inline v4u sm3_rotl8(v4u x) {
    return (v4u)_mm_shuffle_epi8((__m128i)x, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}
inline v8u sm3_rotl8(v8u x) {
    return (v8u)_mm256_shuffle_epi8(
        (__m256i)x, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4,
                                     5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}

// Compresses n1 blocks at p1, then n2 blocks at p2 (a message's last
// whole blocks and its padded tail), in one pass.
void compress_runs(uint32_t v[8], const unsigned char *p1, size_t n1, const unsigned char *p2,
                   size_t n2) {
    alignas(32) uint32_t ws[72 + 64];  // W (68 words, rounded up to whole vectors) and W'
    uint32_t *w = ws, *wp = ws + 72;
    v4u g[17];
    // The rounds read the words back from memory, through pointers the
    // compiler cannot follow: otherwise it extracts them from the vector
    // registers, which costs more than a load.
    const uint32_t *wr = ws;
    __asm__("" : "+r"(wr));
    const unsigned char *p = p1;
    size_t n = n1;
    for (;;) {
        if (n == 0) {
            if (n2 == 0) break;
            p = p2;
            n = n2;
            n2 = 0;
        }
        SM3_X4_BLOCK(p);
        p += 64;
        --n;
    }
    SM3_WIPE_VEC(v8u, ws, sizeof ws);
}

void compress(uint32_t v[8], const unsigned char *p, size_t nblocks) {
    compress_runs(v, p, nblocks, nullptr, 0);
}

// Eight lanes: st[i] holds word i of the eight chaining values, m[j] word
// j of the eight blocks.
void x8_compress(v8u st[8], const v8u m[16]) { SM3_LANES_COMPRESS(v8u, st, m); }

// The eight digests of st, lane after lane, each word big-endian: an 8 x 8
// transposition of 32-bit words.
void x8_store_digests(const v8u st[8], unsigned char *out) {
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                          1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32((__m256i)st[i], (__m256i)st[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32((__m256i)st[i], (__m256i)st[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);      // lanes 0 and 4
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);  // lanes 1 and 5
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);  // lanes 2 and 6
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);  // lanes 3 and 7
    }
    for (int l = 0; l < 4; ++l) {
        const __m256i lo = _mm256_permute2x128_si256(u[l], u[l + 4], 0x20);
        const __m256i hi = _mm256_permute2x128_si256(u[l], u[l + 4], 0x31);
        _mm256_storeu_si256((__m256i *)(out + 32 * l), _mm256_shuffle_epi8(lo, swap));
        _mm256_storeu_si256((__m256i *)(out + 32 * (l + 4)), _mm256_shuffle_epi8(hi, swap));
    }
}

void finish(uint32_t v[8], const unsigned char *p, size_t len, uint64_t total, unsigned char digest[32]) {
    sm3_finish_with(compress_runs, v, p, len, total, digest);
}

void kdf(const sm3_kdf_prefix *prefix, uint32_t counter, size_t count, unsigned char *out) {
    const v8u lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    if (2 * count >= 8) {
        SM3_LANES_KDF(v8u, 8, lanes, x8_compress, x8_store_digests, prefix, counter, count, out);
    }
    if (count != 0) sm3_kdf_serial(compress, prefix, counter, count, out);
}





}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const sm3_core sm3_core_avx2 = {"avx2", CPU_AVX | CPU_AVX2 | CPU_BMI1 | CPU_BMI2, compress, finish, kdf};
