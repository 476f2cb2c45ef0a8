// Montgomery multiplication modulo p with the BMI2 and ADX instructions
// (mulx, adcx, adox: two independent carry chains). Used only on CPUs that
// report both (src/sm/cpu.h), from the functions of sm2p256_point_adx.cpp.
//
// Word-by-word (CIOS) form: four rounds of "add a * b_i, then one
// reduction step", where the reduction step for m = the low limb adds
// m * q = m * (p + 1) / 2^64 = m * (2^192 - 2^160 - 2^32 + 1) to the limbs
// above it with additions of m, m << 32 and m >> 32 only.
#pragma once

#include "sm/sm2p256/sm2p256_field.h"

namespace sm2p256 {

// One reduction step: (L1, L2, L3, L4, L5) += m * q for m = L0. The four
// limbs of m * q = [m - (m << 32), -(m >> 32), -(m << 32), m - (m >> 32)]
// (one borrow chain) depend on m alone and are ready before the additions.
#define SM2P256_RED(L0, L1, L2, L3, L4, L5)   \
    "movq %[" L0 "], %[lo]\n\t"               \
    "shlq $32, %[lo]\n\t"                     \
    "movq %[" L0 "], %[hi]\n\t"               \
    "shrq $32, %[hi]\n\t"                     \
    "movq %[" L0 "], %%rdx\n\t"               \
    "subq %[hi], %%rdx\n\t"                   \
    "subq %[lo], %[" L0 "]\n\t"               \
    "movl $0, %k[z]\n\t"                      \
    "sbbq %[hi], %[z]\n\t"                    \
    "movl $0, %k[hi]\n\t"                     \
    "sbbq %[lo], %[hi]\n\t"                   \
    "sbbq $0, %%rdx\n\t"                      \
    "addq %[" L0 "], %[" L1 "]\n\t"           \
    "adcq %[z], %[" L2 "]\n\t"                \
    "adcq %[hi], %[" L3 "]\n\t"               \
    "adcq %%rdx, %[" L4 "]\n\t"               \
    "adcq $0, %[" L5 "]\n\t"

// (L1 .. L5, N) += a * b[i], N a fresh top limb.
#define SM2P256_ROW(OFF, L1, L2, L3, L4, L5, N) \
    "movq " OFF "(%[b]), %%rdx\n\t"             \
    "xorl %k[z], %k[z]\n\t"                     \
    "mulxq 0(%[a]), %[lo], %[hi]\n\t"           \
    "adoxq %[lo], %[" L1 "]\n\t"                \
    "adcxq %[hi], %[" L2 "]\n\t"                \
    "mulxq 8(%[a]), %[lo], %[hi]\n\t"           \
    "adoxq %[lo], %[" L2 "]\n\t"                \
    "adcxq %[hi], %[" L3 "]\n\t"                \
    "mulxq 16(%[a]), %[lo], %[hi]\n\t"          \
    "adoxq %[lo], %[" L3 "]\n\t"                \
    "adcxq %[hi], %[" L4 "]\n\t"                \
    "mulxq 24(%[a]), %[lo], %[hi]\n\t"          \
    "adoxq %[lo], %[" L4 "]\n\t"                \
    "adcxq %[hi], %[" L5 "]\n\t"                \
    "movq %[z], %[" N "]\n\t"                   \
    "adoxq %[z], %[" L5 "]\n\t"                 \
    "adcxq %[z], %[" N "]\n\t"                  \
    "adoxq %[z], %[" N "]\n\t"

static inline void fe_mul_adx(fe &r, const fe &a, const fe &b) {
    uint64_t x0, x1, x2, x3, x4, x5, lo, hi, z;
    const uint64_t *pa = a.v, *pb = b.v;
    __asm__(
        // Row 0 into x0 .. x4.
        "movq 0(%[b]), %%rdx\n\t"
        "xorl %k[z], %k[z]\n\t"
        "mulxq 0(%[a]), %[x0], %[x1]\n\t"
        "mulxq 8(%[a]), %[lo], %[x2]\n\t"
        "adcxq %[lo], %[x1]\n\t"
        "mulxq 16(%[a]), %[lo], %[x3]\n\t"
        "adcxq %[lo], %[x2]\n\t"
        "mulxq 24(%[a]), %[lo], %[x4]\n\t"
        "adcxq %[lo], %[x3]\n\t"
        "adcxq %[z], %[x4]\n\t"
        "xorl %k[x5], %k[x5]\n\t"
        SM2P256_RED("x0", "x1", "x2", "x3", "x4", "x5")
        SM2P256_ROW("8", "x1", "x2", "x3", "x4", "x5", "x0")
        SM2P256_RED("x1", "x2", "x3", "x4", "x5", "x0")
        SM2P256_ROW("16", "x2", "x3", "x4", "x5", "x0", "x1")
        SM2P256_RED("x2", "x3", "x4", "x5", "x0", "x1")
        SM2P256_ROW("24", "x3", "x4", "x5", "x0", "x1", "x2")
        SM2P256_RED("x3", "x4", "x5", "x0", "x1", "x2")
        // (x4, x5, x0, x1 : x2) < 2p: subtract p, keep the value itself
        // when that borrows (cmov, no branch). Result in lo, hi, z, x3.
        "movq %[x4], %[lo]\n\t"
        "movq %[x5], %[hi]\n\t"
        "movq %[x0], %[z]\n\t"
        "movq %[x1], %[x3]\n\t"
        "subq $-1, %[lo]\n\t"
        "movabsq $0xffffffff00000000, %[a]\n\t"
        "sbbq %[a], %[hi]\n\t"
        "sbbq $-1, %[z]\n\t"
        "movabsq $0xfffffffeffffffff, %[b]\n\t"
        "sbbq %[b], %[x3]\n\t"
        "sbbq $0, %[x2]\n\t"
        "cmovcq %[x4], %[lo]\n\t"
        "cmovcq %[x5], %[hi]\n\t"
        "cmovcq %[x0], %[z]\n\t"
        "cmovcq %[x1], %[x3]\n\t"
        : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4),
          [x5] "=&r"(x5), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(z), [a] "+r"(pa), [b] "+r"(pb)
        : "m"(a), "m"(b)
        : "rdx", "cc");
    r.v[0] = lo;
    r.v[1] = hi;
    r.v[2] = z;
    r.v[3] = x3;
}

#undef SM2P256_RED
#undef SM2P256_ROW

}  // namespace sm2p256
