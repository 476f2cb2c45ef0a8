// Point arithmetic: complete formulas, affine conversion, curve check and
// the constant-time variable-base multiplication.
#include "sm/sm2p256/sm2p256_point.h"

namespace sm2p256 {

// Group operations on curve points whose coordinates are in Montgomery form. Encoded points enter
// through apt_from_bytes, which joins the range checks with the curve equation. Sums and multiples
// stay projective, so pt_to_affine pays for a single field inversion at the end. pt_mul_ct recodes
// its scalar into signed digits, picks multiples of P by scanning a small table, and relies on
// pt_add accepting equal, opposite and infinite operands without a branch.
const apt kG = {
    {{0x61328990f418029eu, 0x3e7981eddca6c050u, 0xd6a1ed99ac24c3c3u, 0x91167a5ee1c13b05u}},
    {{0xc1354e593c2d0dddu, 0xc1f5e5788d3295fau, 0x8d4cfb066e2a48f8u, 0x63cd65d481d735bdu}},
};

void pt_add(pt &r, const pt &p, const pt &q) {
    // Renes-Costello-Batina, algorithm 4 (a = -3): 12M + 2 mult by b.
    const fe &X1 = p.x, &Y1 = p.y, &Z1 = p.z, &X2 = q.x, &Y2 = q.y, &Z2 = q.z;
    // The inputs are read through references and r may alias p or q, as in pt_add(acc, acc, sel),
    // so the work is done in locals and r is written last.
    fe t0, t1, t2, t3, t4, X3, Y3, Z3;
    fe_mul(t0, X1, X2);
    fe_mul(t1, Y1, Y2);
    fe_mul(t2, Z1, Z2);
    // One product replaces two: (X1 + Y1)(X2 + Y2) - X1*X2 - Y1*Y2 leaves X1*Y2 + X2*Y1. The Y, Z
    // and X, Z cross terms below are formed the same way.
    fe_add(t3, X1, Y1);
    fe_add(t4, X2, Y2);
    fe_mul(t3, t3, t4);
    fe_add(t4, t0, t1);
    fe_sub(t3, t3, t4);
    fe_add(t4, Y1, Z1);
    fe_add(X3, Y2, Z2);
    fe_mul(t4, t4, X3);
    fe_add(X3, t1, t2);
    fe_sub(t4, t4, X3);
    fe_add(X3, X1, Z1);
    fe_add(Y3, X2, Z2);
    fe_mul(X3, X3, Y3);
    fe_add(Y3, t0, t2);
    fe_sub(Y3, X3, Y3);
    fe_mul(Z3, kB, t2);
    fe_sub(X3, Y3, Z3);
    fe_add(Z3, X3, X3);
    fe_add(X3, X3, Z3);
    fe_sub(Z3, t1, X3);
    fe_add(X3, t1, X3);
    fe_mul(Y3, kB, Y3);
    fe_add(t1, t2, t2);
    fe_add(t2, t1, t2);
    fe_sub(Y3, Y3, t2);
    fe_sub(Y3, Y3, t0);
    fe_add(t1, Y3, Y3);
    fe_add(Y3, t1, Y3);
    fe_add(t1, t0, t0);
    fe_add(t0, t1, t0);
    fe_sub(t0, t0, t2);
    // The products that read Y3 come before Y3 is reused, and X3 * Z3 comes before X3 is
    // overwritten, so this order must stay.
    fe_mul(t1, t4, Y3);
    fe_mul(t2, t0, Y3);
    fe_mul(Y3, X3, Z3);
    fe_add(Y3, Y3, t2);
    fe_mul(X3, t3, X3);
    fe_sub(X3, X3, t1);
    fe_mul(Z3, t4, Z3);
    fe_mul(t1, t3, t0);
    fe_add(Z3, Z3, t1);
    r.x = X3;
    r.y = Y3;
    r.z = Z3;
}

// Infinity as p needs no special case: for (0 : 1 : 0) plus (x, y), t3 = x, t4 = 1 and X3 = Z3 = y
// before the final products, so r = (x*y : y^2 : y), which is (x, y).
void pt_add_affine(pt &r, const pt &p, const apt &q) {
    // Algorithm 5 (a = -3, Z2 = 1): 11M + 2 mult by b.
    const fe &X1 = p.x, &Y1 = p.y, &Z1 = p.z, &X2 = q.x, &Y2 = q.y;
    fe t0, t1, t2, t3, t4, X3, Y3, Z3;
    fe_mul(t0, X1, X2);
    fe_mul(t1, Y1, Y2);
    fe_add(t3, X2, Y2);
    fe_add(t4, X1, Y1);
    fe_mul(t3, t3, t4);
    fe_add(t4, t0, t1);
    fe_sub(t3, t3, t4);
    fe_mul(t4, Y2, Z1);
    fe_add(t4, t4, Y1);
    fe_mul(Y3, X2, Z1);
    fe_add(Y3, Y3, X1);
    fe_mul(Z3, kB, Z1);
    fe_sub(X3, Y3, Z3);
    fe_add(Z3, X3, X3);
    fe_add(X3, X3, Z3);
    fe_sub(Z3, t1, X3);
    fe_add(X3, t1, X3);
    fe_mul(Y3, kB, Y3);
    fe_add(t1, Z1, Z1);
    fe_add(t2, t1, Z1);
    fe_sub(Y3, Y3, t2);
    fe_sub(Y3, Y3, t0);
    fe_add(t1, Y3, Y3);
    fe_add(Y3, t1, Y3);
    fe_add(t1, t0, t0);
    fe_add(t0, t1, t0);
    fe_sub(t0, t0, t2);
    fe_mul(t1, t4, Y3);
    fe_mul(t2, t0, Y3);
    fe_mul(Y3, X3, Z3);
    fe_add(Y3, Y3, t2);
    fe_mul(X3, t3, X3);
    fe_sub(X3, X3, t1);
    fe_mul(Z3, t4, Z3);
    fe_mul(t1, t3, t0);
    fe_add(Z3, Z3, t1);
    r.x = X3;
    r.y = Y3;
    r.z = Z3;
}

void pt_dbl(pt &r, const pt &p) {
    // Algorithm 6 (a = -3): 8M + 3S + 2 mult by b.
    const fe &X = p.x, &Y = p.y, &Z = p.z;
    fe t0, t1, t2, t3, X3, Y3, Z3;
    fe_sqr(t0, X);
    fe_sqr(t1, Y);
    fe_sqr(t2, Z);
    fe_mul(t3, X, Y);
    fe_add(t3, t3, t3);
    fe_mul(Z3, X, Z);
    fe_add(Z3, Z3, Z3);
    fe_mul(Y3, kB, t2);
    fe_sub(Y3, Y3, Z3);
    fe_add(X3, Y3, Y3);
    fe_add(Y3, X3, Y3);
    fe_sub(X3, t1, Y3);
    fe_add(Y3, t1, Y3);
    // Must precede the next line, which overwrites X3 while its old value is a factor here.
    fe_mul(Y3, X3, Y3);
    fe_mul(X3, X3, t3);
    fe_add(t3, t2, t2);
    fe_add(t2, t2, t3);
    fe_mul(Z3, kB, Z3);
    fe_sub(Z3, Z3, t2);
    fe_sub(Z3, Z3, t0);
    fe_add(t3, Z3, Z3);
    fe_add(Z3, Z3, t3);
    fe_add(t3, t0, t0);
    fe_add(t0, t3, t0);
    fe_sub(t0, t0, t2);
    fe_mul(t0, t0, Z3);
    fe_add(Y3, Y3, t0);
    fe_mul(t0, Y, Z);
    fe_add(t0, t0, t0);
    fe_mul(Z3, t0, Z3);
    fe_sub(X3, X3, Z3);
    // Z3 = 8 * Y^3 * Z: t0 is 2*Y*Z and the two doublings supply the 4. With Z = 0 it stays 0, so
    // infinity doubles to infinity.
    fe_mul(Z3, t0, t1);
    fe_add(Z3, Z3, Z3);
    fe_add(Z3, Z3, Z3);
    r.x = X3;
    r.y = Y3;
    r.z = Z3;
}

uint64_t pt_to_affine(apt &r, const pt &a) {
    fe zi;
    fe_inv(zi, a.z);
    fe_mul(r.x, a.x, zi);
    fe_mul(r.y, a.y, zi);
    const uint64_t finite = ~fe_is_zero(a.z);
    wipe(&zi, sizeof zi);
    return finite;
}

// The (0, 0) that pt_to_affine leaves for infinity is rejected here: the left side is 0 and the
// right side is b.
uint64_t apt_on_curve(const apt &a) {
    fe y2, x3, t;
    fe_sqr(y2, a.y);
    fe_sqr(x3, a.x);
    fe_mul(x3, x3, a.x);
    fe_add(t, a.x, a.x);
    fe_add(t, t, a.x);
    fe_sub(x3, x3, t);
    fe_add(x3, x3, kB);
    return fe_equal(y2, x3);
}

uint64_t apt_from_bytes(apt &r, const unsigned char in[64]) {
    const uint64_t ok = fe_from_bytes(r.x, in) & fe_from_bytes(r.y, in + 32);
    return ok & apt_on_curve(r);
}

void apt_to_bytes(unsigned char out[64], const apt &a) {
    fe_to_bytes(out, a.x);
    fe_to_bytes(out + 32, a.y);
}

namespace {

// Bits pos .. pos + w - 1 of k (zero beyond bit 255); pos is public.
unsigned window_bits(const uint64_t k[4], int pos, int w) {
    if (pos >= 256) return 0;
    const int limb = pos / 64, off = pos % 64;
    uint64_t v = k[limb] >> off;
    // Joins a window that straddles two limbs: pos 60 with w 5 takes four bits from limb 0 and one
    // from limb 1. Here off is nonzero, which keeps the shift below 64.
    if (off + w > 64 && limb + 1 < 4) v |= k[limb + 1] << (64 - off);
    return static_cast<unsigned>(v & ((uint64_t{1} << w) - 1));
}

}  // namespace

// For w = 5, v = 16 stays 16, v = 17 becomes -15 with a carry, and v = 32 becomes 0 with a carry
// and its sign mask set. The last carry is dropped, so count must leave room for it; w may be at
// most 8 for a magnitude to fit a byte.
void recode_signed(unsigned char *mag, uint64_t *neg, const uint64_t k[4], int w, int count) {
    uint64_t carry = 0;
    const uint64_t full = uint64_t{1} << w;
    for (int i = 0; i < count; ++i) {
        const uint64_t v = window_bits(k, i * w, w) + carry;  // 0 .. 2^w
        carry = (v + (full >> 1) - 1) >> w;                    // v > 2^(w-1)
        const uint64_t m = ct_barrier(0 - carry);
        // |v - carry * 2^w|: v when not carried, 2^w - v when carried.
        mag[i] = static_cast<unsigned char>((v & ~m) | ((full - v) & m));
        neg[i] = m;
    }
}

namespace {

constexpr int kVarWindow = 5;
// Enough digits for any k < 2^256 and the carry out of its top window.
constexpr int kVarDigits = (256 + kVarWindow) / kVarWindow;  // 52
// Signed digits need only the magnitudes 1 to 16, half of what unsigned 5-bit digits would take.
constexpr int kVarTable = 1 << (kVarWindow - 1);                      // 16

// r = table[mag - 1] (or infinity for mag 0), negated when neg: a scan of
// the whole table.
void select_point(pt &r, const pt table[kVarTable], unsigned mag, uint64_t neg) {
    pt_set_infinity(r);
    for (int i = 0; i < kVarTable; ++i) {
        const uint64_t m = ct_is_zero_mask(static_cast<uint64_t>(i + 1) ^ mag);
        fe_cmov(r.x, table[i].x, m);
        fe_cmov(r.y, table[i].y, m);
        fe_cmov(r.z, table[i].z, m);
    }
    // The negation is computed for either sign and the mask picks the result. A zero digit with
    // its mask set gives (0 : -1 : 0), still infinity.
    fe ny;
    fe_neg(ny, r.y);
    fe_cmov(r.y, ny, neg);
}

}  // namespace

void pt_mul_ct(pt &r, const uint64_t k[4], const apt &P) {
    pt table[kVarTable];
    pt_from_affine(table[0], P);
    pt_dbl(table[1], table[0]);
    // table[i] holds (i + 1) * P.
    for (int i = 2; i < kVarTable; ++i) pt_add_affine(table[i], table[i - 1], P);

    unsigned char mag[kVarDigits];
    uint64_t neg[kVarDigits];
    recode_signed(mag, neg, k, kVarWindow, kVarDigits);

    pt acc, sel;
    // The top digit covers bit 255 and a carry, so it is at most 2 and produces no carry of its
    // own.
    select_point(acc, table, mag[kVarDigits - 1], neg[kVarDigits - 1]);
    // Horner's rule, acc = 32 * acc + d_i * P, in a fixed number of steps. For k = 17 the digits
    // are -15 and 1, giving 32P - 15P.
    for (int i = kVarDigits - 2; i >= 0; --i) {
        for (int j = 0; j < kVarWindow; ++j) pt_dbl(acc, acc);
        select_point(sel, table, mag[i], neg[i]);
        pt_add(acc, acc, sel);
    }
    r = acc;
    wipe(table, sizeof table);
    wipe(mag, sizeof mag);
    wipe(neg, sizeof neg);
    wipe(&acc, sizeof acc);
    wipe(&sel, sizeof sel);
}

void pt_mul_sum_public(pt &r, const uint64_t s[4], const uint64_t t[4], const apt &P) {
    pt a, b;
    pt_mul_base_public(a, s);
    pt_mul_ct(b, t, P);
    // a and b may be equal, opposite or infinite; the complete formula covers these cases.
    pt_add(r, a, b);
}

}  // namespace sm2p256
