// The SM3 core of ARMv8 CPUs with the SM3 instructions (FEAT_SM3, from
// ARMv8.2). Chosen only where the kernel reports them (base/cpu.h:
// CPU_ARM_SM3).
//
// The chaining value is two NEON registers, (D, C, B, A) and (H, G, F, E)
// from lane 0 up, as the instructions take them. A round is three of them:
// SM3SS1 forms SS1 from A, E and the rotated constant; SM3TT1A/B updates A
// to D (FF, SS2 and W'_j, the shifts of B and D included) and SM3TT2A/B E
// to H (GG and P0), each picking W_j or W'_j from a lane of the message
// register. The message expansion runs four words at a time with SM3PARTW1
// and SM3PARTW2, each group of four words computed as the rounds first need
// it. The key derivation runs its digests one after the other on this
// compression (sm3/common.h): the instructions leave no NEON lanes free to
// hash several messages side by side.
//
// Constant time: only the block count steers the code; the message and the
// chaining value are never a branch condition or a memory index. The code
// keeps no array of message words (GCC spills a few registers of the 32 at
// most); the padded tails of finish and kdf are wiped by sm3/common.h.
#include <arm_neon.h>

#include <array>
#include <cstring>

#include "sm3/common.h"
#include "sm3/core.h"
#include "sm3/round.h"

#pragma GCC target("arch=armv8.2-a+sm4")

namespace {

// The rotated constant of each round in the top lane, where SM3SS1 reads
// it: one load a round from one table, whose address the rounds take from
// a register (as constants GCC would load them from a literal pool entry
// each, with an address computation each).
alignas(16) constexpr auto kT4 = [] {
    std::array<std::array<uint32_t, 4>, 64> t{};
    for (size_t j = 0; j < 64; ++j) t[j][3] = sm3detail::kRotatedT[j];
    return t;
}();

// W[j .. j + 3] from the sixteen words before them: w0 = W[j - 16 ..],
// w1 = W[j - 12 ..], w2 = W[j - 8 ..], w3 = W[j - 4 ..].
__attribute__((always_inline)) inline uint32x4_t expand4(uint32x4_t w0, uint32x4_t w1, uint32x4_t w2, uint32x4_t w3) {
    const uint32x4_t w9 = vextq_u32(w1, w2, 3);   // W[j - 9 .. j - 6]
    const uint32x4_t w13 = vextq_u32(w0, w1, 3);  // W[j - 13 .. j - 10]
    const uint32x4_t w6 = vextq_u32(w2, w3, 2);   // W[j - 6 .. j - 3]
    const uint32x4_t t = vsm3partw1q_u32(w0, w9, w3);
    return vsm3partw2q_u32(t, w6, w13);
}

// Round j (lane j mod 4 of w and wp = W ^ W[+4]); High: rounds 16 to 63.
template <int J, bool High>
__attribute__((always_inline)) inline void round(uint32x4_t &abcd, uint32x4_t &efgh, uint32x4_t w, uint32x4_t wp,
                                                 const uint32_t *t4) {
    const uint32x4_t ss1 = vsm3ss1q_u32(abcd, efgh, vld1q_u32(t4 + 4 * J));
    if constexpr (High) {
        abcd = vsm3tt1bq_u32(abcd, ss1, wp, J % 4);
        efgh = vsm3tt2bq_u32(efgh, ss1, w, J % 4);
    } else {
        abcd = vsm3tt1aq_u32(abcd, ss1, wp, J % 4);
        efgh = vsm3tt2aq_u32(efgh, ss1, w, J % 4);
    }
}

template <int J>
__attribute__((always_inline)) inline void rounds4(uint32x4_t &abcd, uint32x4_t &efgh, uint32x4_t w, uint32x4_t w_next,
                                                   const uint32_t *t4) {
    const uint32x4_t wp = veorq_u32(w, w_next);
    round<J, (J >= 16)>(abcd, efgh, w, wp, t4);
    round<J + 1, (J >= 16)>(abcd, efgh, w, wp, t4);
    round<J + 2, (J >= 16)>(abcd, efgh, w, wp, t4);
    round<J + 3, (J >= 16)>(abcd, efgh, w, wp, t4);
}

// Groups of four rounds from J on: the window holds W[J .. J + 15], and
// each group first expands the next four words.
template <int J>
__attribute__((always_inline)) inline void rounds_from(uint32x4_t &abcd, uint32x4_t &efgh, uint32x4_t w0, uint32x4_t w1,
                                                       uint32x4_t w2, uint32x4_t w3, const uint32_t *t4) {
    if constexpr (J < 64) {
        const uint32x4_t w4 = expand4(w0, w1, w2, w3);
        rounds4<J>(abcd, efgh, w0, w1, t4);
        rounds_from<J + 4>(abcd, efgh, w1, w2, w3, w4, t4);
    }
}

inline uint32x4_t reversed(uint32x4_t x) {
    const uint32x4_t v = vrev64q_u32(x);
    return vextq_u32(v, v, 2);
}

inline uint32x4_t load_words(const unsigned char *p) { return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p))); }

// (D, C, B, A), (H, G, F, E) = CF over nblocks blocks. The state is worked
// on in locals: through the references every round would store it again
// (a vector of 32-bit words may alias the constants it reads).
__attribute__((always_inline)) inline void compress_regs(uint32x4_t &abcd_io, uint32x4_t &efgh_io,
                                                         const unsigned char *p, size_t nblocks) {
    uint32x4_t abcd = abcd_io, efgh = efgh_io;
    const uint32_t *t4 = kT4[0].data();
    for (; nblocks > 0; --nblocks, p += 64) {
        // Inside the loop, or GCC copies the whole table to the stack
        // before it, to load each constant from there.
        __asm__("" : "+r"(t4));
        const uint32x4_t a0 = abcd, e0 = efgh;
        rounds_from<0>(abcd, efgh, load_words(p), load_words(p + 16), load_words(p + 32), load_words(p + 48), t4);
        abcd = veorq_u32(abcd, a0);
        efgh = veorq_u32(efgh, e0);
    }
    abcd_io = abcd;
    efgh_io = efgh;
}

void compress(uint32_t v[8], const unsigned char *p, size_t nblocks) {
    uint32x4_t abcd = reversed(vld1q_u32(v)), efgh = reversed(vld1q_u32(v + 4));
    compress_regs(abcd, efgh, p, nblocks);
    vst1q_u32(v, reversed(abcd));
    vst1q_u32(v + 4, reversed(efgh));
}

void compress_runs(const uint32_t vin[8], uint32_t vout[8], unsigned char digest[32], const unsigned char *p1,
                   size_t n1, const unsigned char *p2, size_t n2) {
    uint32x4_t abcd = reversed(vld1q_u32(vin)), efgh = reversed(vld1q_u32(vin + 4));
    compress_regs(abcd, efgh, p1, n1);
    compress_regs(abcd, efgh, p2, n2);
    abcd = reversed(abcd);
    efgh = reversed(efgh);
    if (vout != nullptr) {
        vst1q_u32(vout, abcd);
        vst1q_u32(vout + 4, efgh);
    }
    if (digest != nullptr) {
        vst1q_u8(digest, vrev32q_u8(vreinterpretq_u8_u32(abcd)));
        vst1q_u8(digest + 16, vrev32q_u8(vreinterpretq_u8_u32(efgh)));
    }
}

void finish(const uint32_t v[8], const unsigned char *p, size_t len, uint64_t total, unsigned char digest[32]) {
    sm3_finish_with(compress_runs, v, p, len, total, digest);
}

void kdf(const sm3_kdf_prefix *prefix, uint32_t counter, size_t count, unsigned char *out) {
    sm3_kdf_serial(compress_runs, prefix, counter, count, out);
}

}  // namespace

const sm3_core sm3_core_armv8 = {"armv8-sm3", CPU_ARM_SM3, compress, finish, kdf, 512};
