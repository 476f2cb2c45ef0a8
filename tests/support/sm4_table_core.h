// SM4 as GM/T 0002 writes it, with the S-box as a table: the oracle the
// SM4 cores are tested against (the tests and the fuzz targets), and the
// table core the benchmarks compare the cores with. This was the library's
// portable core until the constant-time one replaced it; it lives in the
// tests only, as its lookups are indexed by key and data bytes (not
// constant-time).
//
// sm4ref::table_core has the entry points of a library core (sm4/core.h),
// so that a test can run it wherever it runs a core; the word functions
// tau, t and t_prime are the definitions the cores' own are checked with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "sm4/core.h"
#include "sm4/sm4.h"

namespace sm4ref {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// tau: the S-box applied to each byte of the word, in place.
inline uint32_t tau(uint32_t x) {
    return static_cast<uint32_t>(sm4_sbox[x >> 24]) << 24 | static_cast<uint32_t>(sm4_sbox[(x >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(sm4_sbox[(x >> 8) & 0xFF]) << 8 | static_cast<uint32_t>(sm4_sbox[x & 0xFF]);
}

// T(x) = L(tau(x)), L(B) = B ^ B<<<2 ^ B<<<10 ^ B<<<18 ^ B<<<24 (rounds).
inline uint32_t t(uint32_t x) {
    const uint32_t b = tau(x);
    return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}

// T'(x) = L'(tau(x)), L'(B) = B ^ B<<<13 ^ B<<<23 (key schedule).
inline uint32_t t_prime(uint32_t x) {
    const uint32_t b = tau(x);
    return b ^ rotl(b, 13) ^ rotl(b, 23);
}

namespace table_detail {

inline void expand_key(uint32_t rk[32], const unsigned char key[16]) {
    uint32_t k0 = load_be32(key) ^ sm4_fk[0];
    uint32_t k1 = load_be32(key + 4) ^ sm4_fk[1];
    uint32_t k2 = load_be32(key + 8) ^ sm4_fk[2];
    uint32_t k3 = load_be32(key + 12) ^ sm4_fk[3];
    for (size_t i = 0; i < SM4_ROUNDS; i += 4) {
        rk[i] = k0 ^= t_prime(k1 ^ k2 ^ k3 ^ sm4_ck[i]);
        rk[i + 1] = k1 ^= t_prime(k2 ^ k3 ^ k0 ^ sm4_ck[i + 1]);
        rk[i + 2] = k2 ^= t_prime(k3 ^ k0 ^ k1 ^ sm4_ck[i + 2]);
        rk[i + 3] = k3 ^= t_prime(k0 ^ k1 ^ k2 ^ sm4_ck[i + 3]);
    }
}

// 32 rounds over N independent blocks (N * 16 contiguous bytes); Reversed
// takes the round keys from rk[31] down to rk[0]. Interleaving blocks lets
// their rounds overlap. All input is read before any output is written.
template <size_t N, bool Reversed>
inline void crypt_lanes(const uint32_t *rk, const unsigned char *in, unsigned char *out) {
    uint32_t x0[N], x1[N], x2[N], x3[N];
    for (size_t j = 0; j < N; ++j) {
        x0[j] = load_be32(in + 16 * j);
        x1[j] = load_be32(in + 16 * j + 4);
        x2[j] = load_be32(in + 16 * j + 8);
        x3[j] = load_be32(in + 16 * j + 12);
    }
    for (size_t i = 0; i < SM4_ROUNDS; i += 4) {
        const uint32_t k0 = rk[Reversed ? 31 - i : i];
        const uint32_t k1 = rk[Reversed ? 30 - i : i + 1];
        const uint32_t k2 = rk[Reversed ? 29 - i : i + 2];
        const uint32_t k3 = rk[Reversed ? 28 - i : i + 3];
        // The word computed last joins the sum last: the rest is ready
        // earlier, which shortens the chain from round to round.
        for (size_t j = 0; j < N; ++j) x0[j] ^= t((x1[j] ^ x2[j] ^ k0) ^ x3[j]);
        for (size_t j = 0; j < N; ++j) x1[j] ^= t((x2[j] ^ x3[j] ^ k1) ^ x0[j]);
        for (size_t j = 0; j < N; ++j) x2[j] ^= t((x3[j] ^ x0[j] ^ k2) ^ x1[j]);
        for (size_t j = 0; j < N; ++j) x3[j] ^= t((x0[j] ^ x1[j] ^ k3) ^ x2[j]);
    }
    // The reverse transformation R: X35, X34, X33, X32.
    for (size_t j = 0; j < N; ++j) {
        store_be32(out + 16 * j, x3[j]);
        store_be32(out + 16 * j + 4, x2[j]);
        store_be32(out + 16 * j + 8, x1[j]);
        store_be32(out + 16 * j + 12, x0[j]);
    }
}

inline constexpr size_t kLanes = 4;
inline constexpr size_t kLaneBytes = kLanes * SM4_BLOCK;

template <bool Reversed>
inline void crypt_run(const uint32_t *rk, const unsigned char *in, unsigned char *out, size_t n) {
    for (; n >= kLanes; n -= kLanes, in += kLaneBytes, out += kLaneBytes) crypt_lanes<kLanes, Reversed>(rk, in, out);
    for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) crypt_lanes<1, Reversed>(rk, in, out);
}

inline void crypt_blocks(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
    crypt_run<false>(rk, in, out, n);
}

inline void crypt_blocks_reversed(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
    crypt_run<true>(rk, in, out, n);
}

inline void cbc_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n) {
    // P_i = D(C_i) ^ C_(i-1); the ciphertext is kept aside first, as out
    // may be in.
    unsigned char c[kLaneBytes];
    while (n > 0) {
        const size_t k = n < kLanes ? 1 : kLanes;
        std::memcpy(c, in, k * SM4_BLOCK);
        if (k == kLanes)
            crypt_lanes<kLanes, false>(rk, c, out);
        else
            crypt_lanes<1, false>(rk, c, out);
        xor16(out, out, iv);
        for (size_t j = 1; j < k; ++j) xor16(out + 16 * j, out + 16 * j, c + 16 * (j - 1));
        std::memcpy(iv, c + 16 * (k - 1), SM4_BLOCK);
        n -= k;
        in += k * SM4_BLOCK;
        out += k * SM4_BLOCK;
    }
}

inline void cfb_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n) {
    // P_i = C_i ^ E(C_(i-1)): the keystream blocks are independent.
    unsigned char feed[kLaneBytes], ks[kLaneBytes];
    while (n > 0) {
        const size_t k = n < kLanes ? 1 : kLanes;
        std::memcpy(feed, iv, SM4_BLOCK);
        std::memcpy(feed + SM4_BLOCK, in, (k - 1) * SM4_BLOCK);
        std::memcpy(iv, in + 16 * (k - 1), SM4_BLOCK);
        if (k == kLanes)
            crypt_lanes<kLanes, false>(rk, feed, ks);
        else
            crypt_lanes<1, false>(rk, feed, ks);
        for (size_t j = 0; j < k; ++j) xor16(out + 16 * j, in + 16 * j, ks + 16 * j);
        n -= k;
        in += k * SM4_BLOCK;
        out += k * SM4_BLOCK;
    }
    dovod::wipe(ks, sizeof ks);
}

inline void cbc_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n) {
    for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
        xor16(iv, iv, in);
        crypt_lanes<1, false>(rk, iv, iv);
        std::memcpy(out, iv, SM4_BLOCK);
    }
}

inline void cfb_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n) {
    for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
        crypt_lanes<1, false>(rk, iv, iv);
        xor16(iv, iv, in);
        std::memcpy(out, iv, SM4_BLOCK);
    }
}

inline void ofb(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n) {
    for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
        crypt_lanes<1, false>(rk, iv, iv);
        xor16(out, in, iv);
    }
}

inline void t_words(const uint32_t *in, uint32_t *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = t(in[i]);
}

}  // namespace table_detail

inline const sm4_core table_core = {
    .name = "table",
    .features = 0,
    .expand_key = table_detail::expand_key,
    .crypt_blocks = table_detail::crypt_blocks,
    .crypt_blocks_reversed = table_detail::crypt_blocks_reversed,
    .cbc_decrypt = table_detail::cbc_decrypt,
    .cfb_decrypt = table_detail::cfb_decrypt,
    .cbc_encrypt = table_detail::cbc_encrypt,
    .cfb_encrypt = table_detail::cfb_encrypt,
    .ofb = table_detail::ofb,
    .t_words = table_detail::t_words,
    .stack = 2048,
};

}  // namespace sm4ref
