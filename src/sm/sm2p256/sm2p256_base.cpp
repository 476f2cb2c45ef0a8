// Fixed-base multiplication k*G from the constant table of multiples of G:
// k in signed 7-bit digits, k = sum d_i 2^(7 i), |d_i| <= 64, and
// k*G = sum d_i (2^(7 i) G): one table entry per row, no doublings.
#include "sm/sm2p256/sm2p256_point.h"

namespace sm2p256 {

void pt_mul_base_ct(pt &r, const uint64_t k[4]) {
    unsigned char mag[kBaseRows];
    uint64_t neg[kBaseRows];
    recode_signed(mag, neg, k, kBaseWindow, kBaseRows);
    pt acc, sum;
    apt sel;
    pt_set_infinity(acc);
    for (int i = 0; i < kBaseRows; ++i) {
        // Entry |d_i| - 1 of row i by a scan of all 64 entries; nothing is
        // selected for d_i = 0, and the sum is then discarded.
        uint64_t w[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const uint64_t (*row)[8] = kBaseTable[i];
        const uint64_t digit = mag[i];
        for (int j = 0; j < kBaseEntries; ++j) {
            const uint64_t m = ct_is_zero_mask(static_cast<uint64_t>(j + 1) ^ digit);
            for (int l = 0; l < 8; ++l) w[l] |= row[j][l] & m;
        }
        for (int l = 0; l < 4; ++l) {
            sel.x.v[l] = w[l];
            sel.y.v[l] = w[l + 4];
        }
        fe ny;
        fe_neg(ny, sel.y);
        fe_cmov(sel.y, ny, neg[i]);
        pt_add_affine(sum, acc, sel);
        const uint64_t take = ~ct_is_zero_mask(digit);
        fe_cmov(acc.x, sum.x, take);
        fe_cmov(acc.y, sum.y, take);
        fe_cmov(acc.z, sum.z, take);
        wipe(w, sizeof w);
        wipe(&ny, sizeof ny);
    }
    r = acc;
    wipe(mag, sizeof mag);
    wipe(neg, sizeof neg);
    wipe(&acc, sizeof acc);
    wipe(&sum, sizeof sum);
    wipe(&sel, sizeof sel);
}

void pt_mul_base_public(pt &r, const uint64_t k[4]) {
    unsigned char mag[kBaseRows];
    uint64_t neg[kBaseRows];
    recode_signed(mag, neg, k, kBaseWindow, kBaseRows);
    pt_set_infinity(r);
    for (int i = 0; i < kBaseRows; ++i) {
        if (mag[i] == 0) continue;
        const uint64_t *e = kBaseTable[i][mag[i] - 1];
        apt a;
        for (int l = 0; l < 4; ++l) {
            a.x.v[l] = e[l];
            a.y.v[l] = e[l + 4];
        }
        if (neg[i] != 0) fe_neg(a.y, a.y);
        pt_add_affine(r, r, a);
    }
}

}  // namespace sm2p256
