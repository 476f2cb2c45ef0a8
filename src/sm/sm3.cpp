// SM3 (GM/T 0004).
#include "sm/sm3.h"

#include <openssl/crypto.h>

#include <array>
#include <bit>
#include <cstring>

#include "kq.h"

namespace {

constexpr const char kUnit[] = "sm/sm3";

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

constexpr uint32_t round_constant(int j) { return j < 16 ? 0x79CC4519u : 0x7A879D8Au; }

// rotl(T_j, j mod 32), the form the rounds add.
constexpr std::array<uint32_t, 64> kRotatedT = [] {
    std::array<uint32_t, 64> k{};
    for (int j = 0; j < 64; ++j) k[j] = std::rotl(round_constant(j), j % 32);
    return k;
}();

inline uint32_t load_be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void store_be32(unsigned char *p, uint32_t x) {
    p[0] = static_cast<unsigned char>(x >> 24);
    p[1] = static_cast<unsigned char>(x >> 16);
    p[2] = static_cast<unsigned char>(x >> 8);
    p[3] = static_cast<unsigned char>(x);
}

inline void store_be64(unsigned char *p, uint64_t x) {
    store_be32(p, static_cast<uint32_t>(x >> 32));
    store_be32(p + 4, static_cast<uint32_t>(x));
}

inline uint32_t p0(uint32_t x) { return x ^ std::rotl(x, 9) ^ std::rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ std::rotl(x, 15) ^ std::rotl(x, 23); }

// FF_j and GG_j for j >= 16, in forms with fewer operations:
// (x & y) | (x & z) | (y & z) and (x & y) | (~x & z).
inline uint32_t ff1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t gg1(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }

// W[j] for j >= 16, from the sixteen words before it.
#define SM3_EXPAND(j)                                                                   \
    (w[j] = p1(w[(j) - 16] ^ w[(j) - 9] ^ std::rotl(w[(j) - 3], 15)) ^                  \
            std::rotl(w[(j) - 13], 7) ^ w[(j) - 6])

// One round. Instead of shifting the eight registers, the caller rotates
// the names: after a round, (A, B, C, D) continue as (D, A, B, C) and
// (E, F, G, H) as (H, E, F, G). Round j reads W[j] and W[j + 4].
#define SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, j)                     \
    do {                                                                 \
        const uint32_t a12 = std::rotl(A, 12);                           \
        const uint32_t ss1 = std::rotl((a12 + kRotatedT[j]) + E, 7);     \
        const uint32_t ss2 = ss1 ^ a12;                                  \
        const uint32_t tt1 = (FF(A, B, C) + (D + (w[j] ^ w[(j) + 4]))) + ss2; \
        const uint32_t tt2 = (GG(E, F, G) + (H + w[j])) + ss1;           \
        B = std::rotl(B, 9);                                             \
        F = std::rotl(F, 19);                                            \
        D = tt1;                                                         \
        H = p0(tt2);                                                     \
    } while (0)

// From round 12 on, each round first expands the word it is the first to
// need; expanding just in time keeps the expansion scalar and interleaved
// with the rounds.
#define SM3_ROUND_X(FF, GG, A, B, C, D, E, F, G, H, j) \
    do {                                               \
        SM3_EXPAND((j) + 4);                           \
        SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, j);  \
    } while (0)

#define SM3_XOR3(x, y, z) ((x) ^ (y) ^ (z))

#define SM3_ROUNDS4(R, FF, GG, j)                      \
    R(FF, GG, a, b, c, d, e, f, g, h, (j));            \
    R(FF, GG, d, a, b, c, h, e, f, g, (j) + 1);        \
    R(FF, GG, c, d, a, b, g, h, e, f, (j) + 2);        \
    R(FF, GG, b, c, d, a, f, g, h, e, (j) + 3)

// Compresses nblocks consecutive 64-byte blocks into v.
void compress_blocks(uint32_t v[8], const unsigned char *p, size_t nblocks) {
    uint32_t w[68];
    for (; nblocks > 0; --nblocks, p += 64) {
        for (int j = 0; j < 16; ++j) w[j] = load_be32(p + 4 * j);

        uint32_t a = v[0], b = v[1], c = v[2], d = v[3];
        uint32_t e = v[4], f = v[5], g = v[6], h = v[7];

        SM3_ROUNDS4(SM3_ROUND, SM3_XOR3, SM3_XOR3, 0);
        SM3_ROUNDS4(SM3_ROUND, SM3_XOR3, SM3_XOR3, 4);
        SM3_ROUNDS4(SM3_ROUND, SM3_XOR3, SM3_XOR3, 8);
        SM3_ROUNDS4(SM3_ROUND_X, SM3_XOR3, SM3_XOR3, 12);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 16);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 20);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 24);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 28);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 32);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 36);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 40);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 44);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 48);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 52);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 56);
        SM3_ROUNDS4(SM3_ROUND_X, ff1, gg1, 60);

        v[0] ^= a;
        v[1] ^= b;
        v[2] ^= c;
        v[3] ^= d;
        v[4] ^= e;
        v[5] ^= f;
        v[6] ^= g;
        v[7] ^= h;
    }
    // The expanded words are derived from the message, which may be secret.
    OPENSSL_cleanse(w, sizeof w);
}

#undef SM3_ROUNDS4
#undef SM3_XOR3
#undef SM3_ROUND_X
#undef SM3_ROUND
#undef SM3_EXPAND

void write_digest(const uint32_t v[8], unsigned char digest[32]) {
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, v[i]);
}

}  // namespace

void sm3_init(sm3_ctx *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    for (int j = 0; j < 64; ++j) ctx->t[j] = round_constant(j);
    std::memcpy(ctx->v, kIv, sizeof kIv);
}

int sm3_new(sm3_ctx **ctx) {
    *ctx = static_cast<sm3_ctx *>(KQ_DebugMalloc(sizeof(sm3_ctx), kUnit, __LINE__));
    if (*ctx == nullptr) return 0;
    sm3_init(*ctx);
    return 1;
}

void sm3_update(sm3_ctx *ctx, const void *data, size_t len) {
    if (len == 0) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    ctx->total_len += len;

    if (ctx->num != 0) {
        size_t n = SM3_BLOCK_LENGTH - ctx->num;
        if (n > len) n = len;
        std::memcpy(ctx->block + ctx->num, p, n);
        ctx->num += static_cast<uint32_t>(n);
        p += n;
        len -= n;
        if (ctx->num < SM3_BLOCK_LENGTH) return;
        compress_blocks(ctx->v, ctx->block, 1);
        ctx->num = 0;
    }
    // Whole blocks straight from the input.
    const size_t whole = len / SM3_BLOCK_LENGTH;
    if (whole != 0) {
        compress_blocks(ctx->v, p, whole);
        p += whole * SM3_BLOCK_LENGTH;
        len -= whole * SM3_BLOCK_LENGTH;
    }
    std::memcpy(ctx->v_out, ctx->v, sizeof ctx->v);
    if (len != 0) {
        std::memcpy(ctx->block, p, len);
        ctx->num = static_cast<uint32_t>(len);
    }
}

void sm3_final(sm3_ctx *ctx, unsigned char digest[32]) {
    ctx->total_len *= 8;  // message length in bits, modulo 2^64
    const uint32_t num = ctx->num;
    std::memset(ctx->block + num, 0, SM3_BLOCK_LENGTH - num);
    ctx->block[num] = 0x80;
    std::memcpy(ctx->v_out, ctx->v, sizeof ctx->v);
    if (num > 55) {
        // No room for the length: it goes into a block of its own.
        compress_blocks(ctx->v_out, ctx->block, 1);
        std::memcpy(ctx->v, ctx->v_out, sizeof ctx->v);
        ctx->num = 0;
        std::memset(ctx->block, 0, SM3_BLOCK_LENGTH);
    }
    store_be64(ctx->block + 56, ctx->total_len);
    compress_blocks(ctx->v_out, ctx->block, 1);
    write_digest(ctx->v_out, digest);
}

void sm3_restart(sm3_ctx *ctx) {
    ctx->num = 0;
    ctx->total_len = 0;
    std::memcpy(ctx->v, kIv, sizeof kIv);
    std::memset(ctx->v_out, 0, sizeof ctx->v_out);
    OPENSSL_cleanse(ctx->block, sizeof ctx->block);
}

void sm3_cleanse(sm3_ctx *ctx) { OPENSSL_cleanse(ctx, sizeof *ctx); }

void sm3_free(sm3_ctx *ctx) {
    if (ctx == nullptr) return;
    sm3_cleanse(ctx);
    KQ_DebugFree(ctx, kUnit, __LINE__);
}

void sm3_compress(const sm3_ctx *, const uint32_t vin[8], const unsigned char block[64],
                  uint32_t vout[8]) {
    uint32_t v[8];
    std::memcpy(v, vin, sizeof v);
    compress_blocks(v, block, 1);
    std::memcpy(vout, v, sizeof v);
}

void sm3_digest(const void *data, size_t len, unsigned char digest[32]) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t v[8];
    std::memcpy(v, kIv, sizeof v);
    const size_t whole = len / SM3_BLOCK_LENGTH;
    if (whole != 0) compress_blocks(v, p, whole);

    // The tail, the 0x80 byte and the bit length fill one or two blocks.
    const size_t rest = len % SM3_BLOCK_LENGTH;
    unsigned char tail[2 * SM3_BLOCK_LENGTH] = {};
    if (rest != 0) std::memcpy(tail, p + whole * SM3_BLOCK_LENGTH, rest);
    tail[rest] = 0x80;
    const size_t tail_blocks = rest <= 55 ? 1 : 2;
    store_be64(tail + tail_blocks * SM3_BLOCK_LENGTH - 8, static_cast<uint64_t>(len) * 8);
    compress_blocks(v, tail, tail_blocks);
    write_digest(v, digest);
    OPENSSL_cleanse(tail, sizeof tail);
    OPENSSL_cleanse(v, sizeof v);
}
