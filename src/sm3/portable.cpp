// The portable SM3 core: plain C++ for every CPU, the fallback of the
// dispatch and the reference the SIMD cores are tested against. The message
// words are expanded one round ahead of their use, in the integer registers.
#include <cstring>

#include "sm3/core.h"
#include "sm3/common.h"
#include "sm3/round.h"

namespace {

using sm3detail::kRotatedT;

// W[j] for j >= 16, from the sixteen words before it.
#define SM3_EXPAND_AT(j) SM3_EXPAND(w[(j) - 16], w[(j) - 13], w[(j) - 9], w[(j) - 6], w[(j) - 3], w[j])

#define K_(j) kRotatedT[j]
#define W_(j) w[j]
#define WP_(j) (w[j] ^ w[(j) + 4])

// From round 12 on, the four rounds from j first expand the four words
// W[j + 4 .. j + 7] they are the first to need.
#define ROUNDS4_X(R, j)                                                 \
    do {                                                                \
        for (int x = (j) + 4; x < (j) + 8; ++x) SM3_EXPAND_AT(x);       \
        SM3_ROUNDS4(R, a, b, c, d, e, f, g, h, K_, W_, WP_, j);         \
    } while (0)

void compress(uint32_t v[8], const unsigned char *p, size_t nblocks) {
    uint32_t w[68];
    for (; nblocks > 0; --nblocks, p += 64) {
        for (int j = 0; j < 16; ++j) w[j] = load_be32(p + 4 * j);
        uint32_t a = v[0], b = v[1], c = v[2], d = v[3];
        uint32_t e = v[4], f = v[5], g = v[6], h = v[7];
        SM3_ROUNDS4(SM3_ROUND_LOW, a, b, c, d, e, f, g, h, K_, W_, WP_, 0);
        SM3_ROUNDS4(SM3_ROUND_LOW, a, b, c, d, e, f, g, h, K_, W_, WP_, 4);
        SM3_ROUNDS4(SM3_ROUND_LOW, a, b, c, d, e, f, g, h, K_, W_, WP_, 8);
        ROUNDS4_X(SM3_ROUND_LOW, 12);
        ROUNDS4_X(SM3_ROUND_HIGH, 16);
        ROUNDS4_X(SM3_ROUND_HIGH, 20);
        ROUNDS4_X(SM3_ROUND_HIGH, 24);
        ROUNDS4_X(SM3_ROUND_HIGH, 28);
        ROUNDS4_X(SM3_ROUND_HIGH, 32);
        ROUNDS4_X(SM3_ROUND_HIGH, 36);
        ROUNDS4_X(SM3_ROUND_HIGH, 40);
        ROUNDS4_X(SM3_ROUND_HIGH, 44);
        ROUNDS4_X(SM3_ROUND_HIGH, 48);
        ROUNDS4_X(SM3_ROUND_HIGH, 52);
        ROUNDS4_X(SM3_ROUND_HIGH, 56);
        ROUNDS4_X(SM3_ROUND_HIGH, 60);
        v[0] ^= a;
        v[1] ^= b;
        v[2] ^= c;
        v[3] ^= d;
        v[4] ^= e;
        v[5] ^= f;
        v[6] ^= g;
        v[7] ^= h;
    }
    // The expanded words derive from the message, which may be secret.
    dovod::wipe(w, sizeof w);
}

}  // namespace

void sm3_portable_runs(const uint32_t vin[8], uint32_t vout[8], unsigned char digest[32], const unsigned char *p1,
                       size_t n1, const unsigned char *p2, size_t n2) {
    uint32_t v[8];
    std::memcpy(v, vin, sizeof v);
    compress(v, p1, n1);
    compress(v, p2, n2);
    sm3_runs_out(vout, digest, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    dovod::wipe(v, sizeof v);
}

namespace {

void finish(const uint32_t v[8], const unsigned char *p, size_t len, uint64_t total,
            unsigned char digest[32]) {
    sm3_finish_with(sm3_portable_runs, v, p, len, total, digest);
}

void kdf(const sm3_kdf_prefix *prefix, uint32_t counter, size_t count, unsigned char *out) {
    sm3_kdf_serial(sm3_portable_runs, prefix, counter, count, out);
}

}  // namespace

const sm3_core sm3_core_portable = {"portable", 0, compress, finish, kdf, 2048};
