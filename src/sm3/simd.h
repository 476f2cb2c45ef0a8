// The SM3 cores on the vector types of base/simd/vec.h: the key derivation
// in lanes, written once for any width, and the message expansion of one
// stream four words at a time in SSE registers, one group ahead of the
// rounds in the integer registers. A core file includes this header inside
// its target region (base/simd/target.h). The stream's block loop is a
// macro over the core's round macros, so that a core may write its rounds
// out in assembly; its vector work stays in GCC's vector type v4u with SSE
// intrinsics, an instruction order the stream's speed was measured on
// (moving the same work onto the simd types cost up to 8 % on Zen 3); it is
// x86-64 only, the lanes are for any target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/simd/vec.h"
#include "base/wipe.h"
#include "sm3/common.h"
#include "sm3/round.h"

namespace {

typedef uint32_t v4u __attribute__((vector_size(16)));

// In SSE registers a rotation costs three instructions, a rotation by 8
// one byte shuffle: rotl(x, 17) = rotl(rotl(x, 9), 8) and rotl(x, 23) =
// rotl(rotl(x, 15), 8) (the one stream's expansion below).
#if defined(__x86_64__) || defined(_M_X64)
inline v4u sm3_rotl8(v4u x) {
    return (v4u)_mm_shuffle_epi8((__m128i)x, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}
#define SM3_P0_V(x) ((x) ^ SM3_ROTL(x, 9) ^ sm3_rotl8(SM3_ROTL(x, 9)))
#define SM3_P1_V(x) ((x) ^ SM3_ROTL(x, 15) ^ sm3_rotl8(SM3_ROTL(x, 15)))
#endif

// Clears n bytes at p (a multiple of sizeof(V), p aligned for V) with
// vector stores; the barrier keeps the compiler from dropping them or
// turning them into a string instruction with its start-up cost.
#define SM3_WIPE_VEC(V, p, n)                                       \
    do {                                                            \
        V *q_ = reinterpret_cast<V *>(p);                           \
        for (size_t i_ = 0; i_ < (n) / (sizeof(V)); ++i_) {         \
            q_[i_] = V{};                                           \
            __asm__ __volatile__("" : : "r"(q_ + i_) : "memory");  \
        }                                                           \
    } while (0)

}  // namespace

// One stream, four message words at a time: g = W[4i .. 4i + 3] from
// g4 .. g1 = W[4i - 16 .. 4i - 13] .. W[4i - 4 .. 4i - 1]. Lane 3 needs
// W[4i], computed in lane 0 of the same step: it is first taken as zero,
// and since P1 is linear over xor, P1(rotl(W[4i], 15)) is added afterwards
// (formed as P1 is, with one shift-rotation fewer than three rotations).
#define SM3_X4_EXPAND(g, g4, g3, g2, g1)                                         \
    do {                                                                         \
        v4u a_ = (v4u)_mm_alignr_epi8((__m128i)(g2), (__m128i)(g3), 12); /* W[j-9] */  \
        v4u b_ = (v4u)_mm_srli_si128((__m128i)(g1), 4);                 /* W[j-3] */  \
        v4u c_ = (v4u)_mm_alignr_epi8((__m128i)(g3), (__m128i)(g4), 12); /* W[j-13] */ \
        v4u d_ = (v4u)_mm_alignr_epi8((__m128i)(g1), (__m128i)(g2), 8);  /* W[j-6] */  \
        v4u x_ = (g4) ^ a_ ^ SM3_ROTL(b_, 15);                                   \
        v4u y_ = SM3_P1_V(x_) ^ SM3_ROTL(c_, 7) ^ d_;                              \
        v4u t_ = (v4u)_mm_slli_si128((__m128i)y_, 12);                           \
        t_ = SM3_ROTL(t_, 15);                                                   \
        (g) = y_ ^ SM3_P1_V(t_);                                                 \
    } while (0)

// Sixteen bytes as four big-endian words.
#define SM3_X4_LOAD_BE(p)                                                                \
    ((v4u)_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p)),                        \
                           _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)))

#define SM3_X4_STORE(p, x) _mm_store_si128((__m128i *)(p), (__m128i)(x))

// The compression of one block: the message expansion runs one group of
// four words ahead of the rounds that need it, so that its latency hides
// behind the four rounds in between, and the vector and integer units work
// side by side. w (68 words, in 72) and wp (64 words) are 16-byte aligned
// scratch, wp = w + 72; the rounds read them through wr, the same address
// hidden from the compiler; g is an array of 17 v4u that the compiler keeps
// in registers.
#define SM3_X4_ROUNDS(q, R) \
    SM3_ROUNDS4(R, a, b, c, d, e, f, g_, h, SM3_X4_K, SM3_X4_W, SM3_X4_WP, 4 * (q))

// Group q of four rounds, first expanding W[4q + 8 .. 4q + 11] and forming
// W'[4q + 4 .. 4q + 7] for the next group (E), or neither (N).
#define SM3_X4_GROUP_E(q, R)                                                           \
    do {                                                                               \
        SM3_X4_EXPAND(g[(q) + 2], g[(q) - 2], g[(q) - 1], g[q], g[(q) + 1]);            \
        SM3_X4_STORE(w + 4 * ((q) + 2), g[(q) + 2]);                                   \
        SM3_X4_STORE(wp + 4 * ((q) + 1), g[(q) + 1] ^ g[(q) + 2]);                     \
        SM3_X4_ROUNDS(q, R);                                                           \
    } while (0)
#define SM3_X4_GROUP_N(q, R) SM3_X4_ROUNDS(q, R)

// Every word, the first sixteen too, is read back from the vector stores:
// in the first rounds, which are short of integer units already, that
// costs less than byte swaps of the message in integer registers.
#define SM3_X4_K(j) sm3detail::kRotatedT[j]
#define SM3_X4_W(j) wr[j]
#define SM3_X4_WP(j) wr[72 + (j)]

// W[0..15] and W'[0..11] of the block at p into the scratch. A 4-byte load
// is forwarded from a wider store only from its first bytes (Zen 3), so a
// round that read its word from a 16-byte store of the same block start
// would wait until that store reached the cache; the words of the next
// block are therefore stored during the late rounds of the current one
// (by then rounds 0..15 have read theirs), long before they are read.
#define SM3_X4_PRESTORE(p)                                                            \
    do {                                                                              \
        const v4u n0_ = SM3_X4_LOAD_BE(p), n1_ = SM3_X4_LOAD_BE((p) + 16);            \
        const v4u n2_ = SM3_X4_LOAD_BE((p) + 32), n3_ = SM3_X4_LOAD_BE((p) + 48);     \
        SM3_X4_STORE(w, n0_);                                                         \
        SM3_X4_STORE(w + 4, n1_);                                                     \
        SM3_X4_STORE(w + 8, n2_);                                                     \
        SM3_X4_STORE(w + 12, n3_);                                                    \
        SM3_X4_STORE(wp, n0_ ^ n1_);                                                  \
        SM3_X4_STORE(wp + 4, n1_ ^ n2_);                                              \
        SM3_X4_STORE(wp + 8, n2_ ^ n3_);                                              \
    } while (0)

// One block, whose first words SM3_X4_PRESTORE has put into the scratch,
// into the chaining value s0..s7; rounds 0..15 with the round macro RL,
// 16..63 with RH. pn is the block to prestore for next (any readable block
// after the last).
#define SM3_X4_BLOCK(pn, RL, RH)                                                      \
    do {                                                                              \
        g[0] = (v4u)_mm_load_si128((const __m128i *)w);                               \
        g[1] = (v4u)_mm_load_si128((const __m128i *)(w + 4));                         \
        g[2] = (v4u)_mm_load_si128((const __m128i *)(w + 8));                         \
        g[3] = (v4u)_mm_load_si128((const __m128i *)(w + 12));                        \
        uint32_t a = s0, b = s1, c = s2, d = s3, e = s4, f = s5, g_ = s6, h = s7;     \
        SM3_X4_GROUP_N(0, RL);                                                        \
        SM3_X4_GROUP_N(1, RL);                                                        \
        SM3_X4_GROUP_E(2, RL);                                                        \
        SM3_X4_GROUP_E(3, RL);                                                        \
        SM3_X4_GROUP_E(4, RH);                                                        \
        SM3_X4_GROUP_E(5, RH);                                                        \
        SM3_X4_GROUP_E(6, RH);                                                        \
        SM3_X4_GROUP_E(7, RH);                                                        \
        SM3_X4_GROUP_E(8, RH);                                                        \
        SM3_X4_GROUP_E(9, RH);                                                        \
        SM3_X4_GROUP_E(10, RH);                                                       \
        SM3_X4_GROUP_E(11, RH);                                                       \
        SM3_X4_PRESTORE(pn);                                                          \
        SM3_X4_GROUP_E(12, RH);                                                       \
        SM3_X4_GROUP_E(13, RH);                                                       \
        SM3_X4_GROUP_E(14, RH);                                                       \
        SM3_X4_GROUP_N(15, RH);                                                       \
        s0 ^= a;                                                                      \
        s1 ^= b;                                                                      \
        s2 ^= c;                                                                      \
        s3 ^= d;                                                                      \
        s4 ^= e;                                                                      \
        s5 ^= f;                                                                      \
        s6 ^= g_;                                                                     \
        s7 ^= h;                                                                      \
        /* In integer registers from one block to the next: left to itself, */      \
        /* the compiler gathers the eight words into a vector register for the */   \
        /* xor and takes them out again, a dozen cycles on the E chain. */          \
        __asm__("" : "+r"(s0), "+r"(s1), "+r"(s2), "+r"(s3));                         \
        __asm__("" : "+r"(s4), "+r"(s5), "+r"(s6), "+r"(s7));                         \
    } while (0)

// The block function of a stream core (sm3_runs_fn: vin, vout, digest, p1,
// n1, p2, n2), in one loop without a branch between the two runs. RL and RH are
// the core's round macros, V the widest vector type of the core (simd::V128
// or V256, for the wipe). The chaining value is read and written a word at a time, as the
// callers store it, so that the loads are forwarded from those stores; the
// digest is written from the integer registers.
#define SM3_X4_COMPRESS_RUNS(V, RL, RH)                                                                 \
    do {                                                                                                \
        const size_t total_ = n1 + n2;                                                                  \
        if (total_ == 0) {                                                                              \
            sm3_runs_out(vout, digest, vin[0], vin[1], vin[2], vin[3], vin[4], vin[5], vin[6], vin[7]); \
            return;                                                                                     \
        }                                                                                               \
        alignas(sizeof(V)) uint32_t ws[72 + 64]; /* W (68 words in 72), then W' */                      \
        uint32_t *w = ws, *wp = ws + 72;                                                                \
        v4u g[17];                                                                                      \
        /* The rounds read the words back from memory, through a pointer the */                         \
        /* compiler cannot follow: otherwise it extracts them from the vector */                        \
        /* registers, which costs more than a load. */                                                  \
        const uint32_t *wr = ws;                                                                        \
        __asm__("" : "+r"(wr));                                                                         \
        const unsigned char *p = n1 != 0 ? p1 : p2;                                                     \
        SM3_X4_PRESTORE(p);                                                                             \
        uint32_t s0 = vin[0], s1 = vin[1], s2 = vin[2], s3 = vin[3];                                    \
        uint32_t s4 = vin[4], s5 = vin[5], s6 = vin[6], s7 = vin[7];                                    \
        for (size_t i_ = 1; i_ <= total_; ++i_) {                                                       \
            const unsigned char *pn = sm3_runs_next(p1, n1, p2, total_, i_, p);                         \
            SM3_X4_BLOCK(pn, RL, RH);                                                                   \
            p = pn;                                                                                     \
        }                                                                                               \
        sm3_runs_out(vout, digest, s0, s1, s2, s3, s4, s5, s6, s7);                                     \
        SM3_WIPE_VEC(typename V::Raw, ws, sizeof ws);                                                   \
    } while (0)

// The block function of a stream core, compress_runs (sm3_runs_fn), on the
// round macros RL and RH; V as for SM3_X4_COMPRESS_RUNS.
#define SM3_STREAM_RUNS(V, RL, RH)                                                                                 \
    void compress_runs(const uint32_t vin[8], uint32_t vout[8], unsigned char digest[32], const unsigned char *p1, \
                       size_t n1, const unsigned char *p2, size_t n2) {                                            \
        SM3_X4_COMPRESS_RUNS(V, RL, RH);                                                                           \
    }

namespace {
namespace sm3_lanes {

// The compression of one block in each lane of V: st[i] holds word i of
// the chaining values (updated in place), m[j] word j of the blocks. The
// whole expansion comes first; it and the rounds are all vector work.
// Rotations: on NEON the vector type's own rotl (base/simd/vec.h: a shift
// and a shift-right-and-insert, two instructions where a shift-and-or
// takes three); on x86, where V::rotl is the same two shifts and an or as
// SM3_ROTL, SM3_ROTL, with which GCC schedules the 4- and 8-lane key
// derivation 2 to 4 % faster (measured on Zen 3). The rotations by 17 and
// 23 are those by 9 and 15 turned by a byte: one byte shuffle instead of a
// rotation.
#if defined(__x86_64__) || defined(_M_X64)
#define SM3_LANES_ROTL(x, n) SM3_ROTL(x, n)
#else
#define SM3_LANES_ROTL(x, n) ((x).template rotl<n>())
#endif
#define SM3_LANES_P0(x) ((x) ^ SM3_LANES_ROTL(x, 9) ^ (SM3_LANES_ROTL(x, 9)).template rotl<8>())
#define SM3_LANES_P1(x) ((x) ^ SM3_LANES_ROTL(x, 15) ^ (SM3_LANES_ROTL(x, 15)).template rotl<8>())
#define SM3_LANES_K(j) V::splat(&sm3detail::kRotatedT[j])
// Words 0..15 are read from the block itself, the expanded ones from w.
#define SM3_LANES_W(j) ((j) < 16 ? m[(j) < 16 ? (j) : 0] : w[(j) < 16 ? 16 : (j)])
#define SM3_LANES_WP(j) (SM3_LANES_W(j) ^ SM3_LANES_W((j) + 4))
#define SM3_LANES_ROUNDS4(R, j) SM3_ROUNDS4(R, a, b, c, d, e, f, g, h, SM3_LANES_K, SM3_LANES_W, SM3_LANES_WP, j)
#define SM3_ROUND_LOW_V(...) SM3_ROUND_LOW_P(SM3_LANES_ROTL, SM3_LANES_P0, __VA_ARGS__)
#define SM3_ROUND_HIGH_V(...) SM3_ROUND_HIGH_P(SM3_LANES_ROTL, SM3_LANES_P0, __VA_ARGS__)
#define SM3_EXPAND_V(w16, w13, w9, w6, w3, out)          \
    do {                                                 \
        auto x_ = (w16) ^ (w9) ^ SM3_LANES_ROTL(w3, 15); \
        auto y_ = SM3_LANES_ROTL(w13, 7) ^ (w6);         \
        (out) = SM3_LANES_P1(x_) ^ y_;                   \
    } while (0)

template <simd::Vec32 V>
void compress(V st[8], const V m[16]) {
    V w[68];
    for (int j = 16; j < 68; ++j)
        SM3_EXPAND_V(SM3_LANES_W(j - 16), SM3_LANES_W(j - 13), SM3_LANES_W(j - 9), SM3_LANES_W(j - 6),
                     SM3_LANES_W(j - 3), w[j]);
    V a = st[0], b = st[1], c = st[2], d = st[3];
    V e = st[4], f = st[5], g = st[6], h = st[7];
    SM3_LANES_ROUNDS4(SM3_ROUND_LOW_V, 0);
    SM3_LANES_ROUNDS4(SM3_ROUND_LOW_V, 4);
    SM3_LANES_ROUNDS4(SM3_ROUND_LOW_V, 8);
    SM3_LANES_ROUNDS4(SM3_ROUND_LOW_V, 12);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 16);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 20);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 24);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 28);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 32);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 36);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 40);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 44);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 48);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 52);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 56);
    SM3_LANES_ROUNDS4(SM3_ROUND_HIGH_V, 60);
    st[0] ^= a;
    st[1] ^= b;
    st[2] ^= c;
    st[3] ^= d;
    st[4] ^= e;
    st[5] ^= f;
    st[6] ^= g;
    st[7] ^= h;
    SM3_WIPE_VEC(typename V::Raw, w + 16, sizeof w - 16 * sizeof w[0]);
}

#undef SM3_LANES_ROTL
#undef SM3_LANES_P0
#undef SM3_LANES_P1
#undef SM3_LANES_K
#undef SM3_LANES_W
#undef SM3_LANES_WP
#undef SM3_LANES_ROUNDS4
#undef SM3_ROUND_LOW_V
#undef SM3_ROUND_HIGH_V
#undef SM3_EXPAND_V

// The kLanes digests of st, lane after lane, each word big-endian: in each
// 16-byte block of the registers a 4 x 4 transposition of words, block j
// of a register holding words of the digests of lanes 4j .. 4j + 3.
template <simd::Vec32 V>
void store_digests(const V st[8], unsigned char *out) {
    for (int half = 0; half < 2; ++half) {
        V r[4] = {st[4 * half], st[4 * half + 1], st[4 * half + 2], st[4 * half + 3]};
        V::transpose(r[0], r[1], r[2], r[3]);
        for (int l = 0; l < 4; ++l) simd::bswap32(r[l]).store_each(out + 32 * l + 16 * half, 4 * 32);
    }
}

// A key-derivation run in the lanes of V: the tail block or two of Z || ct
// is the same in every lane but for the counter's four bytes, which are
// ored into the words at rem_len / 4 (and the next one when rem_len is not
// a multiple of 4). Runs batches while at least half a batch of digests
// is left and returns the number of digests it wrote (the caller computes
// the rest one by one).
template <simd::Vec32 V>
size_t kdf(const sm3_kdf_prefix *prefix, uint32_t counter, size_t count, unsigned char *out) {
    constexpr size_t kLanes = V::kLanes;
    if (2 * count < kLanes) return 0;
    unsigned char tail[128];
    const size_t nblocks = sm3_kdf_tail(prefix, tail);
    V m[32], mm[32], st[8];
    for (size_t j = 0; j < 16 * nblocks; ++j) m[j] = V::splat(load_be32(tail + 4 * j));
    // The working copy: only the counter's words change from batch to batch.
    std::memcpy(mm, m, sizeof(V) * 16 * nblocks);
    const size_t word = prefix->rem_len / 4;
    const unsigned shift = static_cast<unsigned>(8 * (prefix->rem_len % 4));
    // The counter's bytes in the words at word and word + 1 (public).
    alignas(64) uint32_t ct_hi[kLanes], ct_lo[kLanes];
    alignas(64) unsigned char part[32 * kLanes];
    size_t done = 0;
    while (2 * (count - done) >= kLanes) {
        for (size_t i = 0; i < kLanes; ++i) {
            const uint32_t ct = counter + static_cast<uint32_t>(done + i);
            ct_hi[i] = ct >> shift;
            ct_lo[i] = shift != 0 ? ct << (32 - shift) : 0;
        }
        for (int i = 0; i < 8; ++i) st[i] = V::splat(prefix->v[i]);
        mm[word] = m[word] | V::load(reinterpret_cast<const unsigned char *>(ct_hi));
        if (shift != 0) mm[word + 1] = m[word + 1] | V::load(reinterpret_cast<const unsigned char *>(ct_lo));
        compress(st, mm);
        if (nblocks == 2) compress(st, mm + 16);
        const size_t n = count - done < kLanes ? count - done : kLanes;
        if (n == kLanes) {
            store_digests(st, out + 32 * done);
        } else {
            store_digests(st, part);
            std::memcpy(out + 32 * done, part, 32 * n);
        }
        done += n;
    }
    dovod::wipe(tail, sizeof tail);
    dovod::wipe(m, sizeof m);
    dovod::wipe(mm, sizeof mm);
    dovod::wipe(st, sizeof st);
    dovod::wipe(part, sizeof part);
    return done;
}

// The entry points of a core (sm3/core.h) from its stream block function
// Runs (sm3_runs_fn) and the lanes of V.
template <simd::Vec32 V, sm3_runs_fn Runs>
struct Core {
    static void compress(uint32_t v[8], const unsigned char *p, size_t nblocks) {
        Runs(v, v, nullptr, p, nblocks, nullptr, 0);
    }
    static void finish(const uint32_t v[8], const unsigned char *p, size_t len, uint64_t total,
                       unsigned char digest[32]) {
        sm3_finish_with(Runs, v, p, len, total, digest);
    }
    static void kdf(const sm3_kdf_prefix *prefix, uint32_t counter, size_t count, unsigned char *out) {
        const size_t done = sm3_lanes::kdf<V>(prefix, counter, count, out);
        if (done < count)
            sm3_kdf_serial(Runs, prefix, counter + static_cast<uint32_t>(done), count - done, out + 32 * done);
    }
    static constexpr sm3_core table(const char *name, uint32_t features, size_t stack) {
        return {name, features, compress, finish, kdf, stack};
    }
};

}  // namespace sm3_lanes
}  // namespace
