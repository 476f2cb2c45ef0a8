// SM4 block cipher (GM/T 0002) and the ECB, CBC, CFB-128 and OFB modes.
// Only the 256-byte S-box and the CK words are tables; L and L' are
// computed with rotations.
#include "sm/sm4.h"

#include <openssl/crypto.h>

#include <cstring>

#include "sm/bytes.h"

const uint8_t sm4_sbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

const uint32_t sm4_fk[4] = {0xa3b1bac6u, 0x56aa3350u, 0x677d9197u, 0xb27022dcu};

const uint32_t sm4_ck[32] = {
    0x00070e15u, 0x1c232a31u, 0x383f464du, 0x545b6269u,
    0x70777e85u, 0x8c939aa1u, 0xa8afb6bdu, 0xc4cbd2d9u,
    0xe0e7eef5u, 0xfc030a11u, 0x181f262du, 0x343b4249u,
    0x50575e65u, 0x6c737a81u, 0x888f969du, 0xa4abb2b9u,
    0xc0c7ced5u, 0xdce3eaf1u, 0xf8ff060du, 0x141b2229u,
    0x30373e45u, 0x4c535a61u, 0x686f767du, 0x848b9299u,
    0xa0a7aeb5u, 0xbcc3cad1u, 0xd8dfe6edu, 0xf4fb0209u,
    0x10171e25u, 0x2c333a41u, 0x484f565du, 0x646b7279u,
};

namespace {

// The key schedule; Reversed stores rk[31 - i] instead of rk[i].
template <bool Reversed>
void expand_key(uint32_t rk[32], const unsigned char key[16]) {
    uint32_t k0 = load_be32(key) ^ sm4_fk[0];
    uint32_t k1 = load_be32(key + 4) ^ sm4_fk[1];
    uint32_t k2 = load_be32(key + 8) ^ sm4_fk[2];
    uint32_t k3 = load_be32(key + 12) ^ sm4_fk[3];
    for (size_t i = 0; i < SM4_ROUNDS; i += 4) {
        k0 ^= sm4_t_prime(k1 ^ k2 ^ k3 ^ sm4_ck[i]);
        k1 ^= sm4_t_prime(k2 ^ k3 ^ k0 ^ sm4_ck[i + 1]);
        k2 ^= sm4_t_prime(k3 ^ k0 ^ k1 ^ sm4_ck[i + 2]);
        k3 ^= sm4_t_prime(k0 ^ k1 ^ k2 ^ sm4_ck[i + 3]);
        if (Reversed) {
            rk[31 - i] = k0;
            rk[30 - i] = k1;
            rk[29 - i] = k2;
            rk[28 - i] = k3;
        } else {
            rk[i] = k0;
            rk[i + 1] = k1;
            rk[i + 2] = k2;
            rk[i + 3] = k3;
        }
    }
}

// 32 rounds; Reversed takes the round keys from rk[31] down to rk[0], which
// decrypts under an encryption-order sequence without copying it. The state
// is read whole before the output is written, so in may equal out.
template <bool Reversed>
inline void crypt_rounds(const uint32_t *rk, const unsigned char *in, unsigned char *out) {
    uint32_t x0 = load_be32(in);
    uint32_t x1 = load_be32(in + 4);
    uint32_t x2 = load_be32(in + 8);
    uint32_t x3 = load_be32(in + 12);
    for (size_t i = 0; i < SM4_ROUNDS; i += 4) {
        // The word computed last joins the sum last: the rest is ready
        // earlier, which shortens the chain from round to round.
        const uint32_t k0 = rk[Reversed ? 31 - i : i];
        const uint32_t k1 = rk[Reversed ? 30 - i : i + 1];
        const uint32_t k2 = rk[Reversed ? 29 - i : i + 2];
        const uint32_t k3 = rk[Reversed ? 28 - i : i + 3];
        x0 ^= sm4_t((x1 ^ x2 ^ k0) ^ x3);
        x1 ^= sm4_t((x2 ^ x3 ^ k1) ^ x0);
        x2 ^= sm4_t((x3 ^ x0 ^ k2) ^ x1);
        x3 ^= sm4_t((x0 ^ x1 ^ k3) ^ x2);
    }
    // The reverse transformation R: X35, X34, X33, X32.
    store_be32(out, x3);
    store_be32(out + 4, x2);
    store_be32(out + 8, x1);
    store_be32(out + 12, x0);
}

// N independent blocks (contiguous, N * 16 bytes) at once. The rounds of
// one block form a serial chain; interleaving blocks lets their rounds
// overlap. All input is read before any output is written.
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
        for (size_t j = 0; j < N; ++j) x0[j] ^= sm4_t(x1[j] ^ x2[j] ^ x3[j] ^ k0);
        for (size_t j = 0; j < N; ++j) x1[j] ^= sm4_t(x2[j] ^ x3[j] ^ x0[j] ^ k1);
        for (size_t j = 0; j < N; ++j) x2[j] ^= sm4_t(x3[j] ^ x0[j] ^ x1[j] ^ k2);
        for (size_t j = 0; j < N; ++j) x3[j] ^= sm4_t(x0[j] ^ x1[j] ^ x2[j] ^ k3);
    }
    for (size_t j = 0; j < N; ++j) {
        store_be32(out + 16 * j, x3[j]);
        store_be32(out + 16 * j + 4, x2[j]);
        store_be32(out + 16 * j + 8, x1[j]);
        store_be32(out + 16 * j + 12, x0[j]);
    }
}

// Blocks per pass in the modes whose blocks are independent.
inline constexpr size_t kLanes = 4;
inline constexpr size_t kLaneBytes = kLanes * SM4_BLOCK;

}  // namespace

void sm4_expand_key(uint32_t rk[32], const unsigned char key[16]) { expand_key<false>(rk, key); }

void sm4_expand_key_reversed(uint32_t rk[32], const unsigned char key[16]) {
    expand_key<true>(rk, key);
}

void sm4_crypt_block(const uint32_t rk[32], const unsigned char in[16], unsigned char out[16]) {
    crypt_rounds<false>(rk, in, out);
}

void sm4_encrypt_block(const uint32_t rk[32], const unsigned char in[16], unsigned char out[16]) {
    crypt_rounds<false>(rk, in, out);
}

void sm4_decrypt_block(const uint32_t rk[32], const unsigned char in[16], unsigned char out[16]) {
    crypt_rounds<true>(rk, in, out);
}

// ---- modes ---------------------------------------------------------------

void sm4_key_setup(sm4_key_ctx *ctx, const unsigned char key[16]) { sm4_expand_key(ctx->rk, key); }

void sm4_key_iv_setup(sm4_key_ctx *ctx, const unsigned char *key, const unsigned char *iv) {
    if (iv != nullptr) std::memcpy(ctx->iv, iv, SM4_BLOCK);
    if (key != nullptr) sm4_expand_key(ctx->rk, key);
}

namespace {

template <bool Reversed>
void ecb_run(const uint32_t *rk, size_t len, const unsigned char *in, unsigned char *out) {
    size_t blocks = len / SM4_BLOCK;
    for (; blocks >= kLanes; blocks -= kLanes, in += kLaneBytes, out += kLaneBytes)
        crypt_lanes<kLanes, Reversed>(rk, in, out);
    for (; blocks > 0; --blocks, in += SM4_BLOCK, out += SM4_BLOCK) crypt_rounds<Reversed>(rk, in, out);
}

}  // namespace

void sm4_ecb_encrypt(const sm4_key_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    ecb_run<false>(ctx->rk, len, in, out);
}

void sm4_ecb_decrypt(const sm4_key_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    ecb_run<true>(ctx->rk, len, in, out);
}

void sm4_ofb_crypt(sm4_key_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    for (size_t blocks = len / SM4_BLOCK; blocks > 0; --blocks) {
        crypt_rounds<false>(ctx->rk, ctx->iv, ctx->iv);
        xor16(out, in, ctx->iv);
        in += SM4_BLOCK;
        out += SM4_BLOCK;
    }
}

void sm4_mode_setup_encrypt(sm4_mode_ctx *ctx, const unsigned char *key, const unsigned char *iv) {
    if (iv != nullptr) std::memcpy(ctx->iv, iv, SM4_BLOCK);
    if (key != nullptr) sm4_expand_key(ctx->rk, key);
}

void sm4_mode_setup_decrypt(sm4_mode_ctx *ctx, const unsigned char *key, const unsigned char *iv) {
    if (iv != nullptr) std::memcpy(ctx->iv, iv, SM4_BLOCK);
    if (key == nullptr) return;
    if (ctx->mode == SM4_MODE_CBC)
        sm4_expand_key_reversed(ctx->rk, key);
    else
        sm4_expand_key(ctx->rk, key);
}

namespace {

// CBC encryption of one block; t is scratch that holds plaintext ^ IV.
inline void cbc_encrypt_step(sm4_mode_ctx *ctx, const unsigned char *in, unsigned char *out,
                             unsigned char *t) {
    xor16(t, in, ctx->iv);
    crypt_rounds<false>(ctx->rk, t, out);
    std::memcpy(ctx->iv, out, SM4_BLOCK);
}

// CBC decryption of one block with decryption-order keys. The ciphertext is
// kept aside first: out may be in.
inline void cbc_decrypt_step(sm4_mode_ctx *ctx, const unsigned char *in, unsigned char *out) {
    unsigned char c[SM4_BLOCK];
    std::memcpy(c, in, SM4_BLOCK);
    crypt_rounds<false>(ctx->rk, c, out);
    xor16(out, out, ctx->iv);
    std::memcpy(ctx->iv, c, SM4_BLOCK);
}

// CFB-128 of one block; s is scratch for the keystream block.
inline void cfb_step(sm4_mode_ctx *ctx, const unsigned char *in, unsigned char *out,
                     unsigned char *s) {
    crypt_rounds<false>(ctx->rk, ctx->iv, s);
    if (ctx->direction == SM4_DIR_ENCRYPT) {
        xor16(out, in, s);
        std::memcpy(ctx->iv, out, SM4_BLOCK);
    } else {
        std::memcpy(ctx->iv, in, SM4_BLOCK);
        xor16(out, ctx->iv, s);
    }
}

}  // namespace

int sm4_cbc_block(sm4_mode_ctx *ctx, const unsigned char in[16], unsigned char out[16]) {
    if (ctx->direction == SM4_DIR_ENCRYPT) {
        unsigned char t[SM4_BLOCK];
        cbc_encrypt_step(ctx, in, out, t);
        OPENSSL_cleanse(t, sizeof t);
    } else {
        cbc_decrypt_step(ctx, in, out);
    }
    return 0;
}

int sm4_cfb_block(sm4_mode_ctx *ctx, const unsigned char in[16], unsigned char out[16]) {
    unsigned char s[SM4_BLOCK];
    cfb_step(ctx, in, out, s);
    OPENSSL_cleanse(s, sizeof s);
    return 0;
}

void sm4_cbc_crypt(sm4_mode_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    size_t blocks = len / SM4_BLOCK;
    if (blocks == 0) return;
    if (ctx->direction == SM4_DIR_ENCRYPT) {
        unsigned char t[SM4_BLOCK];
        for (; blocks > 0; --blocks, in += SM4_BLOCK, out += SM4_BLOCK)
            cbc_encrypt_step(ctx, in, out, t);
        OPENSSL_cleanse(t, sizeof t);
    } else {
        // Decryption blocks are independent: P_i = D(C_i) ^ C_{i-1}. The
        // ciphertext is kept aside first, as out may be in.
        unsigned char c[kLaneBytes];
        for (; blocks >= kLanes; blocks -= kLanes, in += kLaneBytes, out += kLaneBytes) {
            std::memcpy(c, in, kLaneBytes);
            crypt_lanes<kLanes, false>(ctx->rk, c, out);
            xor16(out, out, ctx->iv);
            for (size_t j = 1; j < kLanes; ++j) xor16(out + 16 * j, out + 16 * j, c + 16 * (j - 1));
            std::memcpy(ctx->iv, c + kLaneBytes - SM4_BLOCK, SM4_BLOCK);
        }
        for (; blocks > 0; --blocks, in += SM4_BLOCK, out += SM4_BLOCK)
            cbc_decrypt_step(ctx, in, out);
    }
}

void sm4_cfb_crypt(sm4_mode_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    size_t blocks = len / SM4_BLOCK;
    if (blocks == 0) return;
    if (ctx->direction != SM4_DIR_ENCRYPT && blocks >= kLanes) {
        // Decryption keystream blocks are independent: S_i = E(C_{i-1}),
        // with C_{-1} the register.
        unsigned char c[kLaneBytes], feed[kLaneBytes], ks[kLaneBytes];
        for (; blocks >= kLanes; blocks -= kLanes, in += kLaneBytes, out += kLaneBytes) {
            std::memcpy(c, in, kLaneBytes);
            std::memcpy(feed, ctx->iv, SM4_BLOCK);
            std::memcpy(feed + SM4_BLOCK, c, kLaneBytes - SM4_BLOCK);
            crypt_lanes<kLanes, false>(ctx->rk, feed, ks);
            for (size_t j = 0; j < kLanes; ++j) xor16(out + 16 * j, c + 16 * j, ks + 16 * j);
            std::memcpy(ctx->iv, c + kLaneBytes - SM4_BLOCK, SM4_BLOCK);
        }
        OPENSSL_cleanse(ks, sizeof ks);
    }
    unsigned char s[SM4_BLOCK];
    for (; blocks > 0; --blocks, in += SM4_BLOCK, out += SM4_BLOCK) cfb_step(ctx, in, out, s);
    OPENSSL_cleanse(s, sizeof s);
}
