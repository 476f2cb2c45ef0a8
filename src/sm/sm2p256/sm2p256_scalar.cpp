// Scalars modulo the group order n, in Montgomery form (R = 2^256) on four
// 64-bit limbs, with word-by-word Montgomery multiplication. Constant time.
#include <cstring>

#include "sm/sm2p256/sm2p256.h"
#include "sm/sm2p256/sm2p256_field.h"
#include "sm/sm2p256/sm2p256_scalar.h"

namespace sm2p256 {

namespace {

// Arithmetic modulo n on values kept fully reduced, so that zero and equality can be tested limb
// by limb. Plain values enter through a multiplication by R^2 and leave through one by 1; sums,
// differences and products in between stay in Montgomery form. mont_mul and reduce_once carry
// nearly all of the work, and the inverse is a fixed chain of mont_mul calls. Limbs run from least
// to most significant.
constexpr uint64_t kN[4] = {0x53bbf40939d54123u, 0x7203df6b21c6052bu, 0xffffffffffffffffu,
                            0xfffffffeffffffffu};
// -n^-1 mod 2^64.
constexpr uint64_t kN0 = 0x327f9e8872350975u;
// R mod n and R^2 mod n.
constexpr uint64_t kOneN[4] = {0xac440bf6c62abeddu, 0x8dfc2094de39fad4u, 0x0000000000000000u,
                               0x0000000100000000u};
// mont_mul divides by R, so multiplying a plain value x by R^2 gives x * R, its Montgomery form.
constexpr uint64_t kR2N[4] = {0x901192af7c114f20u, 0x3464504ade6fa2fau, 0x620fc84c3affe0d4u,
                              0x1eb5e412a22b3d3bu};

// r = (c : t) - n when that is not negative, else t; for (c : t) < 2n.
// Returns ~0 when (c : t) < n (t kept).
uint64_t reduce_once(uint64_t r[4], uint64_t c, const uint64_t t[4]) {
    uint64_t b, u[4];
    u[0] = subb(t[0], kN[0], 0, &b);
    u[1] = subb(t[1], kN[1], b, &b);
    u[2] = subb(t[2], kN[2], b, &b);
    u[3] = subb(t[3], kN[3], b, &b);
    // Takes the borrow through the carry word c, so b ends as 1 exactly when (c : t) < n. For t =
    // n and c = 0 there is no borrow and r becomes 0; for t = n - 1 the borrow keeps t.
    subb(c, 0, b, &b);
    const uint64_t keep = ct_barrier(0 - b);
    for (int i = 0; i < 4; ++i) r[i] = u[i] ^ ((u[i] ^ t[i]) & keep);
    return keep;
}

// r = a * b / R mod n. One factor must be below n, the other may be any four-limb value: the sum
// before the last step is then below 2n, which a single subtraction reduces. r may alias a or b,
// since it is written only after the loop.
void mont_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        uint64_t c = 0;
        u128 acc;
        for (int j = 0; j < 4; ++j) {
            // Cannot overflow: (2^64 - 1)^2 + 2 * (2^64 - 1) = 2^128 - 1.
            acc = static_cast<u128>(a[j]) * b[i] + t[j] + c;
            t[j] = static_cast<uint64_t>(acc);
            c = static_cast<uint64_t>(acc >> 64);
        }
        acc = static_cast<u128>(t[4]) + c;
        t[4] = static_cast<uint64_t>(acc);
        t[5] = static_cast<uint64_t>(acc >> 64);
        // m makes t + m * n divisible by 2^64. The low word of the next sum is therefore zero and
        // only its carry is kept; storing each word at t[j - 1] does the division.
        const uint64_t m = t[0] * kN0;
        acc = static_cast<u128>(m) * kN[0] + t[0];
        c = static_cast<uint64_t>(acc >> 64);
        for (int j = 1; j < 4; ++j) {
            acc = static_cast<u128>(m) * kN[j] + t[j] + c;
            t[j - 1] = static_cast<uint64_t>(acc);
            c = static_cast<uint64_t>(acc >> 64);
        }
        acc = static_cast<u128>(t[4]) + c;
        t[3] = static_cast<uint64_t>(acc);
        t[4] = t[5] + static_cast<uint64_t>(acc >> 64);
    }
    reduce_once(r, t[4], t);
    wipe(t, sizeof t);
}

// r = a^(2^k) for k >= 1; a k of 0 would still square once.
void mont_sqr_n(uint64_t r[4], const uint64_t a[4], int k) {
    mont_mul(r, a, a);
    for (int i = 1; i < k; ++i) mont_mul(r, r, r);
}

}  // namespace

void scalar_from_plain(sm2p256_scalar *r, const uint64_t plain[4]) {
    // plain < 2n here.
    uint64_t t[4];
    reduce_once(t, 0, plain);
    mont_mul(r->w, t, kR2N);
    wipe(t, sizeof t);
}

void scalar_to_plain(uint64_t plain[4], const sm2p256_scalar *a) {
    const uint64_t one[4] = {1, 0, 0, 0};
    // Multiplying by plain 1 strips the factor R, and the reduction in mont_mul leaves the result
    // below n.
    mont_mul(plain, a->w, one);
}

}  // namespace sm2p256

using namespace sm2p256;

// An input of n or more is still stored, reduced: n + 5 yields 5 with a return of 0. Callers that
// accept only canonical encodings have to test the mask.
uint64_t sm2p256_scalar_from_bytes(sm2p256_scalar *r, const unsigned char in[32]) {
    uint64_t t[4], u[4];
    limbs_from_bytes(t, in);
    // in < 2^256 < 2n.
    const uint64_t below = reduce_once(u, 0, t);
    mont_mul(r->w, u, kR2N);
    wipe(t, sizeof t);
    wipe(u, sizeof u);
    return below;
}

void sm2p256_scalar_to_bytes(unsigned char out[32], const sm2p256_scalar *a) {
    uint64_t t[4];
    scalar_to_plain(t, a);
    limbs_to_bytes(out, t);
    wipe(t, sizeof t);
}

// 1 in Montgomery form is R mod n, not the limb value 1.
void sm2p256_scalar_set_one(sm2p256_scalar *r) { std::memcpy(r->w, kOneN, sizeof kOneN); }

void sm2p256_scalar_add(sm2p256_scalar *r, const sm2p256_scalar *a, const sm2p256_scalar *b) {
    uint64_t c, t[4];
    t[0] = addc(a->w[0], b->w[0], 0, &c);
    t[1] = addc(a->w[1], b->w[1], c, &c);
    t[2] = addc(a->w[2], b->w[2], c, &c);
    t[3] = addc(a->w[3], b->w[3], c, &c);
    // With both inputs below n the sum is below 2n but may pass 2^256, so the carry goes in as the
    // fifth word.
    reduce_once(r->w, c, t);
}

void sm2p256_scalar_sub(sm2p256_scalar *r, const sm2p256_scalar *a, const sm2p256_scalar *b) {
    uint64_t bo, c, t[4];
    t[0] = subb(a->w[0], b->w[0], 0, &bo);
    t[1] = subb(a->w[1], b->w[1], bo, &bo);
    t[2] = subb(a->w[2], b->w[2], bo, &bo);
    t[3] = subb(a->w[3], b->w[3], bo, &bo);
    // After a borrow n is added back and the carry out is dropped: 3 - 5 wraps to 2^256 - 2, and
    // adding n leaves n - 2.
    const uint64_t m = ct_barrier(0 - bo);
    r->w[0] = addc(t[0], kN[0] & m, 0, &c);
    r->w[1] = addc(t[1], kN[1] & m, c, &c);
    r->w[2] = addc(t[2], kN[2] & m, c, &c);
    r->w[3] = addc(t[3], kN[3] & m, c, &c);
}

// Zero maps to zero, not n, because 0 - 0 gives no borrow.
void sm2p256_scalar_neg(sm2p256_scalar *r, const sm2p256_scalar *a) {
    const sm2p256_scalar zero = {{0, 0, 0, 0}};
    sm2p256_scalar_sub(r, &zero, a);
}

void sm2p256_scalar_mul(sm2p256_scalar *r, const sm2p256_scalar *a, const sm2p256_scalar *b) {
    mont_mul(r->w, a->w, b->w);
}

// Raises a to n - 2, which by Fermat's little theorem is the inverse for nonzero a; zero gives
// zero. The sequence of operations is the same for every a.
void sm2p256_scalar_inv(sm2p256_scalar *r, const sm2p256_scalar *a) {
    // n - 2 = [31 ones][0][96 ones] followed by the 128-bit low half
    // 7203DF6B21C6052B53BBF40939D54121, taken in fixed 4-bit windows. The
    // exponent is public; the windows index a table by its digits only.
    uint64_t x[16][4];
    // x[i] will hold a^i. x[0] stays unset, which is why the digit loop skips zero digits. Copying
    // a first and writing r last lets r alias a.
    std::memcpy(x[1], a->w, sizeof x[1]);
    for (int i = 2; i < 16; ++i) mont_mul(x[i], x[i - 1], x[1]);
    // x31 = a^(2^31 - 1), x32 = a^(2^32 - 1), from x15 = a^(2^4 - 1).
    uint64_t x8[4], x16[4], x31[4], x32[4], t[4];
    // Shifting the exponent and filling it with ones doubles its length: 15 * 16 + 15 = 255 = 2^8
    // - 1.
    mont_sqr_n(x8, x[15], 4);
    mont_mul(x8, x8, x[15]);
    mont_sqr_n(x16, x8, 8);
    mont_mul(x16, x16, x8);
    mont_sqr_n(x32, x16, 16);
    mont_mul(x32, x32, x16);
    // x31 = x16^(2^15) * a^(2^15 - 1), a^(2^15 - 1) = x8^(2^7) * a^(2^7 - 1).
    {
        uint64_t x7[4], x15[4];
        mont_sqr_n(x7, x[7], 4);
        mont_mul(x7, x7, x[15]);  // a^(7 * 16 + 15) = a^(2^7 - 1)
        mont_sqr_n(x15, x8, 7);
        mont_mul(x15, x15, x7);
        mont_sqr_n(x31, x16, 15);
        mont_mul(x31, x31, x15);
        wipe(x7, sizeof x7);
        wipe(x15, sizeof x15);
    }
    mont_mul(t, x31, x31);  // the zero bit
    // Each pass appends 32 one bits to the exponent, which started as 2^32 - 2; three passes
    // complete the upper 128 bits.
    for (int i = 0; i < 3; ++i) {
        mont_sqr_n(t, t, 32);
        mont_mul(t, t, x32);
    }
    static const unsigned char kLow[16] = {0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B,
                                           0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x21};
    for (int i = 0; i < 32; ++i) {
        // High nibble first: the byte 0x72 gives the digits 7 and then 2.
        const unsigned digit = (kLow[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 15;
        mont_sqr_n(t, t, 4);
        if (digit != 0) mont_mul(t, t, x[digit]);
    }
    std::memcpy(r->w, t, sizeof t);
    // The table and the partial powers are all derived from a, which may be secret.
    wipe(x, sizeof x);
    wipe(x8, sizeof x8);
    wipe(x16, sizeof x16);
    wipe(x31, sizeof x31);
    wipe(x32, sizeof x32);
    wipe(t, sizeof t);
}

// Works on the Montgomery form directly: 0 * R is 0, and a reduced zero has no second
// representation.
uint64_t sm2p256_scalar_is_zero(const sm2p256_scalar *a) {
    return ct_is_zero_mask(a->w[0] | a->w[1] | a->w[2] | a->w[3]);
}

uint64_t sm2p256_scalar_equal(const sm2p256_scalar *a, const sm2p256_scalar *b) {
    return ct_is_zero_mask((a->w[0] ^ b->w[0]) | (a->w[1] ^ b->w[1]) | (a->w[2] ^ b->w[2]) |
                           (a->w[3] ^ b->w[3]));
}

// Replaces r by a when mask is ~0 and keeps r when it is 0. Other masks would mix bits of both
// values.
void sm2p256_scalar_select(sm2p256_scalar *r, const sm2p256_scalar *a, uint64_t mask) {
    const uint64_t m = ct_barrier(mask);
    for (int i = 0; i < 4; ++i) r->w[i] ^= (r->w[i] ^ a->w[i]) & m;
}

void sm2p256_scalar_wipe(sm2p256_scalar *a) { wipe(a, sizeof *a); }
