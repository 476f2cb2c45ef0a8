// The SM4 core of ARMv8 CPUs with the SM4 instructions (FEAT_SM4, from
// ARMv8.2: SM4E runs four rounds of one block, SM4EKEY four rounds of the
// key schedule). Chosen only where the kernel reports them (base/cpu.h:
// CPU_ARM_SM4).
//
// A block is one NEON register of four 32-bit lanes, word i of the block
// in lane i (the bytes of each word reversed on load, as the words are
// big-endian); after SM4E the register holds the last four words of the
// state, and the block is their reverse. The round keys sit in eight
// registers for a whole call. The parallel paths (ECB, CBC and CFB
// decryption) run eight blocks side by side, so that the latency of one
// SM4E is covered by the other blocks' (then four, then one for the tail);
// the serial ones (CBC and CFB encryption, OFB) one block at a time.
//
// Constant time: the S-box is inside the instruction; no table, no branch
// and no loop bound depends on a key, a round key or data (only the block
// count steers the loops). Nothing secret is stored outside the caller's
// buffers: the state and the round keys stay in registers (GCC keeps the
// ciphertext of a four-block CFB decryption pass on the stack, which is
// not secret).
#include <arm_neon.h>

#include <cstring>

#include "sm4/core.h"
#include "sm4/sm4.h"

#pragma GCC target("arch=armv8.2-a+sm4")

namespace {

// The round keys in eight registers: in the order stored, or from rk[31]
// down to rk[0].
template <bool Reversed>
__attribute__((always_inline)) inline void load_keys(const uint32_t rk[32], uint32x4_t k[8]) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        if constexpr (Reversed) {
            const uint32x4_t v = vrev64q_u32(vld1q_u32(rk + 28 - 4 * i));
            k[i] = vextq_u32(v, v, 2);
        } else {
            k[i] = vld1q_u32(rk + 4 * i);
        }
    }
}

inline uint32x4_t load_block(const unsigned char *p) { return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p))); }

// Words (x32, x33, x34, x35) out as the block x35 || x34 || x33 || x32.
inline uint8x16_t block_bytes(uint32x4_t x) {
    const uint32x4_t v = vrev64q_u32(x);
    return vrev32q_u8(vreinterpretq_u8_u32(vextq_u32(v, v, 2)));
}

inline uint32x4_t crypt1(const uint32x4_t rk[8], uint32x4_t x) {
    for (int i = 0; i < 8; ++i) x = vsm4eq_u32(x, rk[i]);
    return x;
}

// out[j] = E(in[j]) for N blocks in registers, the rounds of the N blocks
// interleaved.
template <int N>
inline void crypt_n(const uint32x4_t rk[8], uint32x4_t x[N]) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < N; ++j) x[j] = vsm4eq_u32(x[j], rk[i]);
}

// N blocks from in to out; all of them are read before any is written.
template <int N>
inline void ecb_n(const uint32x4_t rk[8], const unsigned char *in, unsigned char *out) {
    uint32x4_t x[N];
    for (int j = 0; j < N; ++j) x[j] = load_block(in + 16 * j);
    crypt_n<N>(rk, x);
    for (int j = 0; j < N; ++j) vst1q_u8(out + 16 * j, block_bytes(x[j]));
}

template <bool Reversed>
void ecb(const uint32_t rk32[32], const unsigned char *in, unsigned char *out, size_t n) {
    uint32x4_t rk[8];
    load_keys<Reversed>(rk32, rk);
    for (; n >= 8; n -= 8, in += 128, out += 128) ecb_n<8>(rk, in, out);
    if (n >= 4) {
        ecb_n<4>(rk, in, out);
        n -= 4;
        in += 64;
        out += 64;
    }
    for (; n > 0; --n, in += 16, out += 16) ecb_n<1>(rk, in, out);
}

void expand_key(uint32_t rk[32], const unsigned char key[16]) {
    uint32x4_t k = veorq_u32(load_block(key), vld1q_u32(sm4_fk));
    for (int i = 0; i < 8; ++i) {
        k = vsm4ekeyq_u32(k, vld1q_u32(sm4_ck + 4 * i));
        vst1q_u32(rk + 4 * i, k);
    }
}

void crypt_blocks(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
    ecb<false>(rk, in, out, n);
}

void crypt_blocks_reversed(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
    ecb<true>(rk, in, out, n);
}

// P_i = D(C_i) ^ C_(i-1) for N blocks, the ciphertext kept in registers
// (out may be in); prev is C_(-1) and becomes the last C_i.
template <int N>
inline void cbc_decrypt_n(const uint32x4_t rk[8], uint8x16_t &prev, const unsigned char *in, unsigned char *out) {
    uint8x16_t c[N];
    uint32x4_t x[N];
    for (int j = 0; j < N; ++j) {
        c[j] = vld1q_u8(in + 16 * j);
        x[j] = vreinterpretq_u32_u8(vrev32q_u8(c[j]));
    }
    crypt_n<N>(rk, x);
    vst1q_u8(out, veorq_u8(block_bytes(x[0]), prev));
    for (int j = 1; j < N; ++j) vst1q_u8(out + 16 * j, veorq_u8(block_bytes(x[j]), c[j - 1]));
    prev = c[N - 1];
}

void cbc_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n) {
    uint32x4_t k[8];
    load_keys<false>(rk, k);
    uint8x16_t prev = vld1q_u8(iv);
    for (; n >= 8; n -= 8, in += 128, out += 128) cbc_decrypt_n<8>(k, prev, in, out);
    if (n >= 4) {
        cbc_decrypt_n<4>(k, prev, in, out);
        n -= 4;
        in += 64;
        out += 64;
    }
    for (; n > 0; --n, in += 16, out += 16) cbc_decrypt_n<1>(k, prev, in, out);
    vst1q_u8(iv, prev);
}

// P_i = C_i ^ E(C_(i-1)) for N blocks; prev is C_(-1) and becomes the last
// C_i.
template <int N>
inline void cfb_decrypt_n(const uint32x4_t rk[8], uint8x16_t &prev, const unsigned char *in, unsigned char *out) {
    uint8x16_t c[N];
    uint32x4_t x[N];
    for (int j = 0; j < N; ++j) c[j] = vld1q_u8(in + 16 * j);
    x[0] = vreinterpretq_u32_u8(vrev32q_u8(prev));
    for (int j = 1; j < N; ++j) x[j] = vreinterpretq_u32_u8(vrev32q_u8(c[j - 1]));
    crypt_n<N>(rk, x);
    for (int j = 0; j < N; ++j) vst1q_u8(out + 16 * j, veorq_u8(block_bytes(x[j]), c[j]));
    prev = c[N - 1];
}

void cfb_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n) {
    uint32x4_t k[8];
    load_keys<false>(rk, k);
    uint8x16_t prev = vld1q_u8(iv);
    for (; n >= 8; n -= 8, in += 128, out += 128) cfb_decrypt_n<8>(k, prev, in, out);
    if (n >= 4) {
        cfb_decrypt_n<4>(k, prev, in, out);
        n -= 4;
        in += 64;
        out += 64;
    }
    for (; n > 0; --n, in += 16, out += 16) cfb_decrypt_n<1>(k, prev, in, out);
    vst1q_u8(iv, prev);
}

void cbc_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n) {
    uint32x4_t k[8];
    load_keys<false>(rk, k);
    uint8x16_t v = vld1q_u8(iv);
    for (; n > 0; --n, in += 16, out += 16) {
        const uint8x16_t p = veorq_u8(v, vld1q_u8(in));
        v = block_bytes(crypt1(k, vreinterpretq_u32_u8(vrev32q_u8(p))));
        vst1q_u8(out, v);
    }
    vst1q_u8(iv, v);
}

void cfb_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n) {
    uint32x4_t k[8];
    load_keys<false>(rk, k);
    uint8x16_t v = vld1q_u8(iv);
    for (; n > 0; --n, in += 16, out += 16) {
        v = veorq_u8(block_bytes(crypt1(k, vreinterpretq_u32_u8(vrev32q_u8(v)))), vld1q_u8(in));
        vst1q_u8(out, v);
    }
    vst1q_u8(iv, v);
}

void ofb(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n) {
    uint32x4_t k[8];
    load_keys<false>(rk, k);
    uint8x16_t v = vld1q_u8(iv);
    for (; n > 0; --n, in += 16, out += 16) {
        v = block_bytes(crypt1(k, vreinterpretq_u32_u8(vrev32q_u8(v))));
        vst1q_u8(out, veorq_u8(v, vld1q_u8(in)));
    }
    vst1q_u8(iv, v);
}

// T(x) through one SM4E: from the state (0, x, 0, 0) and a zero round key
// its first round gives X4 = 0 ^ T(x ^ 0 ^ 0 ^ 0), which ends in lane 0.
void t_words(const uint32_t *in, uint32_t *out, size_t n) {
    const uint32x4_t zero = vdupq_n_u32(0);
    for (size_t i = 0; i < n; ++i) out[i] = vgetq_lane_u32(vsm4eq_u32(vsetq_lane_u32(in[i], zero, 1), zero), 0);
}

}  // namespace

// Stack 0: the state, round keys and data stay in NEON registers, nothing
// is spilled.
const sm4_core sm4_core_sm4e = {
    "sm4e",      CPU_ARM_SM4, expand_key,  crypt_blocks, crypt_blocks_reversed,
    cbc_decrypt, cfb_decrypt, cbc_encrypt, cfb_encrypt,  ofb,
    t_words,     0,
};
