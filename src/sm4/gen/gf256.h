// The arithmetic of the SM4 S-box's algebraic form, for the generators of
// this folder (build-time programs only):
//     S(x) = A * inv(A * x + C) + C
// with inv the multiplicative inverse in GF(2^8) modulo x^8 + x^7 + x^6 +
// x^5 + x^4 + x^2 + 1 (inv(0) = 0), A the circulant 8x8 matrix over GF(2)
// whose first row is 1101 0011 (each further row the previous one rotated
// right by a column) and C = 0xD3; GF(2^8) modulo any polynomial, for AES's
// field beside SM4's.
#pragma once

#include <cstdint>

namespace sm4gen {

constexpr unsigned kSm4Poly = 0x1F5;  // x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1
constexpr unsigned kAesPoly = 0x11B;  // x^8 + x^4 + x^3 + x + 1
constexpr uint8_t kSm4RowA = 0xD3;
constexpr uint8_t kSm4C = 0xD3;

// a * b modulo poly (a degree-8 polynomial, bit i the coefficient of x^i).
inline uint8_t gf_mul(uint8_t a, uint8_t b, unsigned poly) {
    unsigned r = 0, x = a;
    for (int i = 0; i < 8; ++i) {
        if ((b >> i) & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<uint8_t>(r);
}

// a^e modulo poly.
inline uint8_t gf_pow(uint8_t a, unsigned e, unsigned poly) {
    uint8_t r = 1;
    for (; e > 0; e >>= 1, a = gf_mul(a, a, poly))
        if (e & 1) r = gf_mul(r, a, poly);
    return r;
}

// The inverse modulo poly, a^254 (a^255 = 1 for a != 0); 0 for 0, as both
// S-boxes have it.
inline uint8_t gf_inv(uint8_t a, unsigned poly) { return gf_pow(a, 254, poly); }

// The parity of the bits of a byte.
inline int parity(unsigned x) {
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return static_cast<int>(x & 1);
}

// A * x: output bit 7 - i is row i (row 0 = kSm4RowA, each next row rotated
// right by one) times x, bit 7 being the first column.
inline uint8_t sm4_a(uint8_t x) {
    uint8_t y = 0;
    for (int i = 0; i < 8; ++i) {
        const uint8_t row = static_cast<uint8_t>((kSm4RowA >> i) | (kSm4RowA << (8 - i)));
        y = static_cast<uint8_t>(y | parity(row & x) << (7 - i));
    }
    return y;
}

// S(x) from the algebraic form (the generators check it against the GM/T
// 0002 table before they derive anything from it).
inline uint8_t sm4_sbox_algebraic(uint8_t x) {
    return static_cast<uint8_t>(sm4_a(gf_inv(static_cast<uint8_t>(sm4_a(x) ^ kSm4C), kSm4Poly)) ^ kSm4C);
}

}  // namespace sm4gen
