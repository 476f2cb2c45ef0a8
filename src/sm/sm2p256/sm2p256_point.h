// Points of the recommended curve in homogeneous projective coordinates
// (X : Y : Z) with x = X/Z, y = Y/Z, the point at infinity (0 : 1 : 0),
// and the complete formulas of Renes, Costello and Batina ("Complete
// addition formulas for prime order elliptic curves", EUROCRYPT 2016,
// algorithms 4, 5 and 6 for a = -3): one sequence of field operations for
// every pair of inputs, doubling, infinity and P + (-P) included, so no
// case needs a branch.
#pragma once

#include <cstdint>

#include "sm/sm2p256/sm2p256_field.h"

namespace sm2p256 {

struct pt {
    fe x, y, z;
};

// An affine point (x, y), Montgomery form; never the point at infinity.
struct apt {
    fe x, y;
};

// The base point G.
extern const apt kG;

// The fixed-base table (sm2p256_base_table.cpp, written by
// gen/sm2p256_gen_table.cpp): row i, entry j = (j + 1) * 2^(7 i) * G as
// affine x (limbs 0-3) and y (limbs 4-7), Montgomery form. 37 rows of signed
// 7-bit digits cover every scalar below 2^256 with its carry.
inline constexpr int kBaseWindow = 7;
inline constexpr int kBaseRows = (256 + kBaseWindow) / kBaseWindow;  // 37
inline constexpr int kBaseEntries = 1 << (kBaseWindow - 1);         // 64
extern const uint64_t kBaseTable[kBaseRows][kBaseEntries][8];

// r = a + b, any inputs; r may alias a or b.
void pt_add(pt &r, const pt &a, const pt &b);
// r = a + b for an affine b; any a; r may alias a.
void pt_add_affine(pt &r, const pt &a, const apt &b);
// r = 2a, any a; r may alias a.
void pt_dbl(pt &r, const pt &a);

// r = the affine form of a. Returns ~0, or 0 when a is infinity (then r is
// (0, 0)). Constant time.
uint64_t pt_to_affine(apt &r, const pt &a);

static inline void pt_from_affine(pt &r, const apt &a) {
    r.x = a.x;
    r.y = a.y;
    r.z = kOne;
}

static inline void pt_set_infinity(pt &r) {
    r.x = fe{{0, 0, 0, 0}};
    r.y = kOne;
    r.z = fe{{0, 0, 0, 0}};
}

// ~0 when y^2 = x^3 - 3x + b. Constant time.
uint64_t apt_on_curve(const apt &a);

// Reads x || y (big-endian, 64 bytes). Returns ~0 when both coordinates are
// below p and the point satisfies the curve equation, else 0.
uint64_t apt_from_bytes(apt &r, const unsigned char in[64]);
void apt_to_bytes(unsigned char out[64], const apt &a);

// Signed fixed-window digits of a scalar: k = sum d_i 2^(w i), each digit
// in [-2^(w-1), 2^(w-1)] held as a magnitude and a sign mask. Constant
// time; count digits are produced from the plain limbs k.
void recode_signed(unsigned char *mag, uint64_t *neg, const uint64_t k[4], int w, int count);

// r = k*P for a plain scalar k < 2^256 and an affine P, constant time in k.
void pt_mul_ct(pt &r, const uint64_t k[4], const apt &P);

// r = k*G for a plain k < 2^256, constant time in k: one mixed addition per
// row of the table, each entry found by a scan of the whole row.
void pt_mul_base_ct(pt &r, const uint64_t k[4]);

// r = k*G for a public k (variable time: direct table entries).
void pt_mul_base_public(pt &r, const uint64_t k[4]);

// r = s*G + t*P for public plain scalars and a public P (variable time).
void pt_mul_sum_public(pt &r, const uint64_t s[4], const uint64_t t[4], const apt &P);

}  // namespace sm2p256
