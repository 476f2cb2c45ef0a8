// SM2 digital signature (GM/T 0003.2, GB/T 32918.2).
#include "sm2/sign.h"

#include <cstring>
#include <initializer_list>

#include "base/ct.h"
#include "base/buffers.h"
#include "base/random.h"
#include "sm2p256/scalar.h"
#include "sm2p256/sm2p256.h"
#include "sm2/digest.h"
#include "sm2/nonce.h"

namespace {

// A signature attempt is repeated only when r = 0, r + k = n or s = 0,
// each with probability about 2^-255; a source that keeps producing such
// nonces is broken, and signing ends.
constexpr int kMaxSignAttempts = 64;

}  // namespace

uint64_t sm2_sign_key_init(sm2_sign_key *key, const unsigned char d[32]) {
    sm2p256_scalar one, d1;
    sm2p256_scalar_from_bytes(&key->d, d);
    sm2p256_scalar_set_one(&one);
    sm2p256_scalar_add(&d1, &key->d, &one);
    sm2p256_scalar_inv(&key->inv1d, &d1);
    const uint64_t ok = ~sm2p256_scalar_is_zero(&key->d) & ~sm2p256_scalar_is_zero(&d1);
    sm2p256_scalar_wipe(&d1);
    sm2p256_scrub_stack();
    return ok;
}

void sm2_sign_key_wipe(sm2_sign_key *key) {
    sm2p256_scalar_wipe(&key->d);
    sm2p256_scalar_wipe(&key->inv1d);
}

uint64_t sm2_sign_with_point(unsigned char sig[64], const sm2_sign_key *key, const unsigned char k[32],
                             const unsigned char x1_bytes[32], uint64_t finite, const unsigned char e[32]) {
    sm2p256_scalar ks, es, x1, r, rk, rd, s;
    sm2p256_scalar_from_bytes(&ks, k);
    sm2p256_scalar_from_bytes(&es, e);
    sm2p256_scalar_from_bytes(&x1, x1_bytes);  // x1 < p < 2n: reduced modulo n
    sm2p256_scalar_add(&r, &es, &x1);
    sm2p256_scalar_add(&rk, &r, &ks);
    sm2p256_scalar_mul(&rd, &r, &key->d);
    sm2p256_scalar_sub(&s, &ks, &rd);
    sm2p256_scalar_mul(&s, &s, &key->inv1d);
    const uint64_t ok =
        finite & ~sm2p256_scalar_is_zero(&r) & ~sm2p256_scalar_is_zero(&rk) & ~sm2p256_scalar_is_zero(&s);
    sm2p256_scalar_to_bytes(sig, &r);
    sm2p256_scalar_to_bytes(sig + 32, &s);
    const unsigned char zeros[64] = {0};
    ct_select_bytes(sig, zeros, 64, ~ok);
    for (sm2p256_scalar *v : {&ks, &x1, &rk, &rd, &r, &s}) sm2p256_scalar_wipe(v);
    sm2p256_scrub_stack();
    return ok;
}

uint64_t sm2_sign_with_nonce(unsigned char sig[64], const sm2_sign_key *key, const unsigned char k[32],
                             const unsigned char e[32]) {
    dovod::SecretArray<64> kg;
    const uint64_t finite = sm2p256_base_mul(kg.b, k);
    return sm2_sign_with_point(sig, key, k, kg.b, finite, e);
}

namespace {

// Signs e with a prepared key: nonces from nonce until an attempt gives a
// signature. Each attempt's verdict (r = 0, r + k = n or s = 0 draw again)
// is the only thing made public of it; the accepted r || s is public too.
int sign_with_key(const sm2_sign_key *key, const unsigned char e[32], sm2_nonce_bytes_fn nonce, void *nonce_arg,
                  unsigned char sig[64]) {
    dovod::SecretArray<32> k;
    unsigned char attempt[64];
    for (int i = 0; i < kMaxSignAttempts; ++i) {
        if (nonce(k.b, nonce_arg) != 1) return 0;
        uint64_t signed_ok = sm2_sign_with_nonce(attempt, key, k.b, e);
        ct_declassify(&signed_ok, sizeof signed_ok);
        if (signed_ok == 0) continue;
        ct_declassify(attempt, sizeof attempt);
        std::memcpy(sig, attempt, sizeof attempt);
        return 1;
    }
    return 0;
}

// Prepares d for signing; 0 for a key that cannot sign (d = 0 or n - 1
// modulo n), a verdict on the key as a whole.
int prepare_sign_key(sm2_sign_key *key, const unsigned char priv[32]) {
    uint64_t can_sign = sm2_sign_key_init(key, priv);
    ct_declassify(&can_sign, sizeof can_sign);
    return can_sign != 0;
}

// Wipes the prepared key on every path out of a signing call.
struct SignKey {
    sm2_sign_key key;
    SignKey() = default;
    SignKey(const SignKey &) = delete;
    SignKey &operator=(const SignKey &) = delete;
    ~SignKey() { sm2_sign_key_wipe(&key); }
};

// The hedged nonces of one signature (sm2/nonce.h): a generator seeded with
// 32 fresh bytes of the random source, d mod n and e, wiped on every path
// out of the call.
struct HedgedNonces {
    sm2_nonce_gen gen;
    HedgedNonces() = default;
    HedgedNonces(const HedgedNonces &) = delete;
    HedgedNonces &operator=(const HedgedNonces &) = delete;
    ~HedgedNonces() { sm2_nonce_gen_wipe(&gen); }

    // 0 when the random source fails.
    int start(const sm2_sign_key *key, const unsigned char e[32]) {
        dovod::SecretArray<32> entropy, d;
        if (rand_fill(entropy.b, 32) != 1) return 0;
        sm2p256_scalar_to_bytes(d.b, &key->d);
        sm2_nonce_gen_init(&gen, entropy.b, d.b, e);
        return 1;
    }

    // The nonce source of sign_with_key, arg the generator.
    static int next(unsigned char k[32], void *arg) { return sm2_nonce_gen_next(static_cast<sm2_nonce_gen *>(arg), k); }
};

// Signs e with a prepared key and hedged nonces.
int sign_hedged(const sm2_sign_key *key, const unsigned char e[32], unsigned char sig[64]) {
    HedgedNonces nonces;
    if (!nonces.start(key, e)) return 0;
    return sign_with_key(key, e, HedgedNonces::next, &nonces.gen, sig);
}

}  // namespace

int sm2_sign_digest_with(const unsigned char priv[32], const unsigned char e[32],
                         sm2_nonce_bytes_fn nonce, void *nonce_arg, unsigned char sig[64]) {
    SignKey key;
    if (!prepare_sign_key(&key.key, priv)) return 0;
    return sign_with_key(&key.key, e, nonce, nonce_arg, sig);
}

int sm2_sign_digest_prepared(const sm2_sign_key *key, const unsigned char e[32], unsigned char sig[64]) {
    return sign_hedged(key, e, sig);
}

int sm2_sign_digest(const unsigned char priv[32], const unsigned char e[32], unsigned char sig[64]) {
    SignKey key;
    if (!prepare_sign_key(&key.key, priv)) return 0;
    return sign_hedged(&key.key, e, sig);
}

int sm2_verify_digest(const unsigned char x[32], const unsigned char y[32],
                      const unsigned char sig[64], const unsigned char e[32]) {
    // r and s in [1, n - 1], t = (r + s) mod n not 0. The engine refuses a
    // key off the curve (an unchecked point at infinity would let anyone
    // forge r = e + x(s * G)) and a sum at infinity.
    sm2p256_scalar r, s, t, es, c;
    if (sm2p256_scalar_from_bytes(&r, sig) == 0 || sm2p256_scalar_is_zero(&r) != 0) return 0;
    if (sm2p256_scalar_from_bytes(&s, sig + 32) == 0 || sm2p256_scalar_is_zero(&s) != 0) return 0;
    sm2p256_scalar_add(&t, &r, &s);
    if (sm2p256_scalar_is_zero(&t) != 0) return 0;
    // (e + x1') mod n = r exactly when x1' mod n = (r - e) mod n.
    sm2p256_scalar_from_bytes(&es, e);
    sm2p256_scalar_sub(&c, &r, &es);
    unsigned char pa[64], tb[32], cb[32];
    std::memcpy(pa, x, 32);
    std::memcpy(pa + 32, y, 32);
    sm2p256_scalar_to_bytes(tb, &t);
    sm2p256_scalar_to_bytes(cb, &c);
    return sm2p256_verify_sum_x_equals(sig + 32, tb, pa, cb);
}

namespace {

// e = SM3(Z || M) with the default identity, Z over the signer's public
// key P = d * G (finite: the key was prepared). The nonces depend on e, so
// P is computed before any nonce, with a field inversion of its own.
int message_digest_of(const unsigned char priv[32], const unsigned char *msg, uint32_t len, unsigned char e[32]) {
    unsigned char pub[65];
    pub[0] = 0x04;
    sm2p256_base_mul(pub + 1, priv);
    uint32_t e_len = 0;
    return sm2_hash(1, msg, len, pub, 65, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LEN, e, &e_len);
}

}  // namespace

int sm2_sign_message_with(const unsigned char priv[32], const unsigned char *msg, uint32_t len,
                          sm2_nonce_bytes_fn nonce, void *nonce_arg, unsigned char sig[64]) {
    SignKey key;
    if (!prepare_sign_key(&key.key, priv)) return 0;
    unsigned char e[32];
    if (message_digest_of(priv, msg, len, e) != 1) return 0;
    return sign_with_key(&key.key, e, nonce, nonce_arg, sig);
}

int sm2_sign_message(const void *, const unsigned char priv[32], const unsigned char *msg,
                     uint32_t len, unsigned char sig[64]) {
    SignKey key;
    if (!prepare_sign_key(&key.key, priv)) return 0;
    unsigned char e[32];
    if (message_digest_of(priv, msg, len, e) != 1) return 0;
    return sign_hedged(&key.key, e, sig);
}

int sm2_verify_message(const void *, const unsigned char x[32], const unsigned char y[32],
                       const unsigned char sig[64], const unsigned char *msg, uint32_t len) {
    unsigned char pub[65];
    pub[0] = 0x04;
    std::memcpy(pub + 1, x, 32);
    std::memcpy(pub + 33, y, 32);
    unsigned char e[32];
    uint32_t e_len = 0;
    if (sm2_hash(1, msg, len, pub, 65, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LEN, e, &e_len) != 1)
        return 0;
    return sm2_verify_digest(x, y, sig, e);
}
