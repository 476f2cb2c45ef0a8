#include "sm/sm2_crypt.h"

#include <cstring>
#include <utility>

#include "ct.h"
#include "random.h"
#include "sm/sm2_curve.h"
#include "sm/sm2p256/sm2p256.h"
#include "sm/sm3.h"
#include "sm/util.h"

namespace {

// An all-zero key stream means a new k. For a one-byte message that is a
// 1/256 event per draw; this many in a row only happen when the random
// source is broken, and then encryption fails rather than loop.
constexpr int kMaxDraws = 64;

// All ones when the len bytes are all zero; the time does not depend on
// the bytes.
uint64_t all_zero_mask(const unsigned char *p, size_t len) {
    uint64_t acc = 0;
    for (size_t i = 0; i < len; ++i) acc |= p[i];
    return ct_is_zero_mask(acc);
}

// C3 = SM3(x2 || M || y2).
void check_value(const unsigned char xy2[64], const unsigned char *msg, size_t len,
                 unsigned char c3[32]) {
    sm3_ctx h;
    sm3_init(&h);
    sm3_update(&h, xy2, 32);
    sm3_update(&h, msg, len);
    sm3_update(&h, xy2 + 32, 32);
    sm3_final(&h, c3);
    sm3_cleanse(&h);
}

}  // namespace

void sm2_xor(unsigned char *dst, const unsigned char *a, const unsigned char *b, size_t len) {
    // Sixteen bytes at a time (each chunk is read before it is written, so
    // dst may be a); a byte loop would cost a cycle a byte on long messages.
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        uint64_t x[2], y[2];
        std::memcpy(x, a + i, 16);
        std::memcpy(y, b + i, 16);
        x[0] ^= y[0];
        x[1] ^= y[1];
        std::memcpy(dst + i, x, 16);
    }
    for (; i < len; ++i) dst[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

int sm2_encrypt_prepare(const unsigned char public_key[65], const unsigned char *msg,
                        uint32_t msg_len, sm2_encryption *enc) {
    // A public key off the curve would leave [k]PB meaningless (or at
    // infinity, a key stream anyone can compute): refuse it.
    const unsigned char *pb = public_key + 1;  // x || y
    if (sm2p256_point_check(pb) != 1) return 0;

    dovod::SecretBytes<32> k;
    dovod::SecretBytes<64> xy2;
    unsigned char c1[64];
    const uint64_t klen = uint64_t{msg_len} * 8;
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        if (rand_scalar_bytes(k.b, SM2_CURVE.n) != 1) return 0;
        // C1 = [k]G from the constant table, (x2, y2) = [k]PB (one
        // inversion for both); both finite for k in [1, n - 1] on a curve
        // of prime order.
        uint64_t ok = sm2p256_base_point_mul(c1, xy2.b, k.b, pb);
        dovod::KqBlock t = sm2_kdf(xy2.b, klen, sizeof xy2.b);
        if (!t.ok()) return 0;
        // A draw is thrown away when the key stream is all zero (for a
        // message of one byte or more): the only verdict made public.
        if (msg_len > 0) ok &= ~all_zero_mask(t.data(), msg_len);
        ct_declassify(&ok, sizeof ok);
        if (ok == 0) continue;

        // C1 is part of the ciphertext: public from here on (its DER form
        // depends on the coordinates' first bits).
        ct_declassify(c1, sizeof c1);
        enc->c1[0] = 0x04;
        std::memcpy(enc->c1 + 1, c1, sizeof c1);
        check_value(xy2.b, msg, msg_len, enc->c3);
        enc->keystream = std::move(t);
        return 1;
    }
    return 0;
}

int sm2_encrypt(const unsigned char public_key[65], const unsigned char *msg, uint32_t msg_len,
                unsigned char *out) {
    sm2_encryption enc;
    if (!sm2_encrypt_prepare(public_key, msg, msg_len, &enc)) return 0;
    // C2 first: a message placed at out + 97 (in place) is read before C1
    // and C3 could reach it.
    sm2_xor(out + SM2_RAW_OVERHEAD, msg, enc.keystream.data(), msg_len);
    std::memcpy(out, enc.c1, SM2_C1_BYTES);
    std::memcpy(out + SM2_C1_BYTES, enc.c3, SM2_C3_BYTES);
    return 1;
}

int sm2_decrypt_parts(const unsigned char private_key[32], const unsigned char x1[32],
                      const unsigned char y1[32], const unsigned char c3[32],
                      const unsigned char *c2, uint32_t len, unsigned char *out) {
    unsigned char c1[64];
    std::memcpy(c1, x1, 32);
    std::memcpy(c1 + 32, y1, 32);
    // C1 is public: one off the curve is refused before any use of d.
    if (sm2p256_point_check(c1) != 1) return 0;
    // (x2, y2) = [d]C1 in constant time; a key that is a multiple of n
    // gives the point at infinity, which fails the verdict below.
    dovod::SecretBytes<64> xy2;
    uint64_t ok = sm2p256_point_mul(xy2.b, private_key, c1);

    // The key stream block becomes the working copy of the plaintext; it
    // is wiped when released, on every path.
    dovod::KqBlock plain = sm2_kdf(xy2.b, uint64_t{len} * 8, sizeof xy2.b);
    if (!plain.ok()) return 0;
    if (len > 0) ok &= ~all_zero_mask(plain.data(), len);
    sm2_xor(plain.data(), plain.data(), c2, len);

    dovod::SecretBytes<32> u;
    check_value(xy2.b, plain.data(), len, u.b);
    ok &= ct_bytes_equal_mask(u.b, c3, sizeof u.b);
    // The decryption's verdict, accept or refuse: the only thing made
    // public before the plaintext is copied out.
    ct_declassify(&ok, sizeof ok);
    if (ok == 0) return 0;
    if (len > 0) std::memmove(out, plain.data(), len);
    return 1;
}

int sm2_decrypt(const unsigned char private_key[32], const unsigned char *cipher,
                uint32_t plain_len, unsigned char *out) {
    return sm2_decrypt_parts(private_key, cipher + 1, cipher + 33, cipher + SM2_C1_BYTES,
                             cipher + SM2_RAW_OVERHEAD, plain_len, out);
}
