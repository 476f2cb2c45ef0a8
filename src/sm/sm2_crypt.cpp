#include "sm/sm2_crypt.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "random.h"
#include "sm/ec_param.h"
#include "sm/sm3.h"
#include "sm/util.h"
#include "sm/xy_ecpoint.h"

namespace {

constexpr int32_t kCoordinateBytes = 32;

// An all-zero key stream means a new k. For a one-byte message that is a
// 1/256 event per draw; this many in a row only happen when the random
// source is broken, and then encryption fails rather than loop.
constexpr int kMaxDraws = 64;

// 1 when all len bytes are zero; the time does not depend on the bytes.
int is_all_zero(const unsigned char *p, size_t len) {
    unsigned char acc = 0;
    for (size_t i = 0; i < len; ++i) acc |= p[i];
    return acc == 0;
}

// A coordinate as exactly 32 bytes; 0 for a value that does not fit.
int put_coordinate(const BIGNUM *v, unsigned char out[32]) {
    if (BN_is_negative(v)) return 0;
    return bn_write_fixed(v, out, kCoordinateBytes);
}

// x2 || y2 of the shared point, the input of the key derivation and the
// frame of C3.
int shared_secret_bytes(const xy_ecpoint *shared, unsigned char out[64]) {
    return put_coordinate(shared->x, out) && put_coordinate(shared->y, out + 32);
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

// A point from two 32-byte big-endian coordinates; 0 unless it is a point
// of the curve.
int point_from_xy(xy_ecpoint *point, const unsigned char x[32], const unsigned char y[32],
                  const ec_param *param) {
    dovod::Bn bx(BN_bin2bn(x, 32, nullptr));
    dovod::Bn by(BN_bin2bn(y, 32, nullptr));
    if (!bx || !by) return 0;
    return xy_ecpoint_init_xy(point, bx.get(), by.get(), param);
}

}  // namespace

void sm2_xor(unsigned char *dst, const unsigned char *a, const unsigned char *b, size_t len) {
    for (size_t i = 0; i < len; ++i) dst[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

int sm2_encrypt_prepare(const unsigned char public_key[65], const unsigned char *msg,
                        uint32_t msg_len, sm2_encryption *enc) {
    dovod::EcParam param(ec_param_new_recommended());
    if (!param) return 0;
    const ec_param *curve = param.get();
    dovod::XyPoint pb(xy_ecpoint_new(curve));
    dovod::XyPoint c1(xy_ecpoint_new(curve));
    dovod::XyPoint shared(xy_ecpoint_new(curve));
    dovod::SecretBn k(BN_new());
    if (!pb || !c1 || !shared || !k) return 0;
    // A public key off the curve would leave [k]PB meaningless (or at
    // infinity, a key stream anyone can compute): refuse it.
    if (!point_from_xy(pb.get(), public_key + 1, public_key + 33, curve)) return 0;

    dovod::SecretBytes<64> xy2;
    const uint64_t klen = uint64_t{msg_len} * 8;
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        if (!rand_scalar(k.get(), curve->n)) return 0;
        if (!xy_ecpoint_mul_bn(c1.get(), curve->G, k.get(), curve)) return 0;
        if (!xy_ecpoint_mul_bn(shared.get(), pb.get(), k.get(), curve)) return 0;
        if (!shared_secret_bytes(shared.get(), xy2.b)) return 0;
        dovod::KqBlock t = sm2_kdf(xy2.b, klen, sizeof xy2.b);
        if (!t.ok()) return 0;
        if (msg_len > 0 && is_all_zero(t.data(), msg_len)) continue;

        enc->c1[0] = 0x04;
        if (!put_coordinate(c1.get()->x, enc->c1 + 1) || !put_coordinate(c1.get()->y, enc->c1 + 33))
            return 0;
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
    dovod::EcParam param(ec_param_new_recommended());
    if (!param) return 0;
    const ec_param *curve = param.get();
    dovod::SecretBn d(BN_bin2bn(private_key, 32, nullptr));
    dovod::XyPoint c1(xy_ecpoint_new(curve));
    dovod::XyPoint shared(xy_ecpoint_new(curve));
    if (!d || !c1 || !shared) return 0;
    if (!point_from_xy(c1.get(), x1, y1, curve)) return 0;
    // [d]C1 in constant time; a key that is a multiple of n gives the
    // point at infinity and fails here.
    if (!xy_ecpoint_mul_bn(shared.get(), c1.get(), d.get(), curve)) return 0;
    dovod::SecretBytes<64> xy2;
    if (!shared_secret_bytes(shared.get(), xy2.b)) return 0;

    // The key stream block becomes the working copy of the plaintext; it
    // is wiped when released, on every path.
    dovod::KqBlock plain = sm2_kdf(xy2.b, uint64_t{len} * 8, sizeof xy2.b);
    if (!plain.ok()) return 0;
    if (len > 0 && is_all_zero(plain.data(), len)) return 0;
    sm2_xor(plain.data(), plain.data(), c2, len);

    unsigned char u[32];
    check_value(xy2.b, plain.data(), len, u);
    if (CRYPTO_memcmp(u, c3, sizeof u) != 0) return 0;
    if (len > 0) std::memmove(out, plain.data(), len);
    return 1;
}

int sm2_decrypt(const unsigned char private_key[32], const unsigned char *cipher,
                uint32_t plain_len, unsigned char *out) {
    return sm2_decrypt_parts(private_key, cipher + 1, cipher + 33, cipher + SM2_C1_BYTES,
                             cipher + SM2_RAW_OVERHEAD, plain_len, out);
}
