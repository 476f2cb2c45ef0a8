// Field inversion and byte conversions modulo p.
#include "sm/sm2p256/sm2p256_field.h"

#include <cstring>

namespace sm2p256 {

void wipe(void *p, unsigned long n) {
    std::memset(p, 0, n);
    // The buffer is dead afterwards; the barrier makes the compiler assume
    // it is read, so the stores stay.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// The bytes are big-endian and the limbs little-endian: in[24..31] becomes r[0], in[0..7] becomes
// r[3]. Nothing is reduced here.
void limbs_from_bytes(uint64_t r[4], const unsigned char in[32]) {
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) w = (w << 8) | in[(3 - i) * 8 + j];
        r[i] = w;
    }
}

void limbs_to_bytes(unsigned char out[32], const uint64_t a[4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            out[(3 - i) * 8 + j] = static_cast<unsigned char>(a[i] >> (56 - 8 * j));
}

uint64_t fe_from_bytes(fe &r, const unsigned char in[32]) {
    uint64_t t[4];
    limbs_from_bytes(t, in);
    // in < 2^256 < 2p: one conditional subtraction reduces it.
    uint64_t b, u[4];
    u[0] = subb(t[0], kP.v[0], 0, &b);
    u[1] = subb(t[1], kP.v[1], b, &b);
    u[2] = subb(t[2], kP.v[2], b, &b);
    u[3] = subb(t[3], kP.v[3], b, &b);
    // The last borrow is 1 exactly when t < p, so the mask is all ones to keep t and zero to take
    // t - p, without a branch.
    const uint64_t below = ct_barrier(0 - b);
    fe plain;
    for (int i = 0; i < 4; ++i) plain.v[i] = u[i] ^ ((u[i] ^ t[i]) & below);
    // Multiplying by R^2 with the Montgomery factor 1/R leaves plain * R, the form the other field
    // functions work on.
    fe_mul(r, plain, kR2);
    wipe(t, sizeof t);
    wipe(u, sizeof u);
    wipe(&plain, sizeof plain);
    // An input of p or more is still stored, reduced; only a zero mask tells the caller it was not
    // canonical.
    return below;
}

void fe_to_bytes(unsigned char out[32], const fe &a) {
    const fe one = {{1, 0, 0, 0}};
    fe plain;
    // A Montgomery product with plain 1 divides out R.
    fe_mul(plain, a, one);
    limbs_to_bytes(out, plain.v);
    wipe(&plain, sizeof plain);
}

// Computes a^(p-2), which is 1/a by Fermat; zero yields zero. The operation sequence is fixed, and
// r may be a because it is written last.
void fe_inv(fe &r, const fe &a) {
    // p - 2 = [31 ones][0][128 ones][32 zeros][62 ones][0][1] from the top.
    // x_k = a^(2^k - 1).
    fe x1 = a, x2, x3, x6, x12, x15, x30, x31, x32, t;
    fe_sqr(x2, x1);
    fe_mul(x2, x2, x1);
    fe_sqr(x3, x2);
    fe_mul(x3, x3, x1);
    // Exponent 7 shifted by 3 bits plus 7 is 63, six ones.
    fe_sqr_n(x6, x3, 3);
    fe_mul(x6, x6, x3);
    fe_sqr_n(x12, x6, 6);
    fe_mul(x12, x12, x6);
    fe_sqr_n(x15, x12, 3);
    fe_mul(x15, x15, x3);
    fe_sqr_n(x30, x15, 15);
    fe_mul(x30, x30, x15);
    fe_sqr(x31, x30);
    fe_mul(x31, x31, x1);
    fe_sqr(x32, x31);
    fe_mul(x32, x32, x1);

    fe_sqr(t, x31);  // the zero bit
    // Each round appends 32 ones, 128 in all.
    for (int i = 0; i < 4; ++i) {
        fe_sqr_n(t, t, 32);
        fe_mul(t, t, x32);
    }
    fe_sqr_n(t, t, 32);
    // Makes room for the first 31 of the 62 ones.
    fe_sqr_n(t, t, 31);
    fe_mul(t, t, x31);
    fe_sqr_n(t, t, 31);
    fe_mul(t, t, x31);
    // Appends the final bits 01.
    fe_sqr_n(t, t, 2);
    fe_mul(r, t, x1);

    wipe(&x1, sizeof x1);
    wipe(&x2, sizeof x2);
    wipe(&x3, sizeof x3);
    wipe(&x6, sizeof x6);
    wipe(&x12, sizeof x12);
    wipe(&x15, sizeof x15);
    wipe(&x30, sizeof x30);
    wipe(&x31, sizeof x31);
    wipe(&x32, sizeof x32);
    wipe(&t, sizeof t);
}

}  // namespace sm2p256
