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

// One reduction step on the low half (A0, A1, A2, A3) -> (A1, A2, A3, A0):
// (A1, A2, A3, 0) + m * q for m = A0, which stays below 2^256.
#define SM2P256_RED4(A0, A1, A2, A3)          \
    "movq %[" A0 "], %[lo]\n\t"               \
    "shlq $32, %[lo]\n\t"                     \
    "movq %[" A0 "], %[hi]\n\t"               \
    "shrq $32, %[hi]\n\t"                     \
    "movq %[" A0 "], %%rdx\n\t"               \
    "subq %[hi], %%rdx\n\t"                   \
    "subq %[lo], %[" A0 "]\n\t"               \
    "movl $0, %k[z]\n\t"                      \
    "sbbq %[hi], %[z]\n\t"                    \
    "movl $0, %k[hi]\n\t"                     \
    "sbbq %[lo], %[hi]\n\t"                   \
    "sbbq $0, %%rdx\n\t"                      \
    "addq %[" A0 "], %[" A1 "]\n\t"           \
    "adcq %[z], %[" A2 "]\n\t"                \
    "adcq %[hi], %[" A3 "]\n\t"               \
    "adcq $0, %%rdx\n\t"                      \
    "movq %%rdx, %[" A0 "]\n\t"

// r = a^2 mod p (Montgomery form): the six cross products once, doubled,
// plus the four squares, then four reduction steps on the low half.
static inline void fe_sqr_adx(fe &r, const fe &a) {
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, z;
    const uint64_t *pa = a.v;
    __asm__(
        // a0 * (a1, a2, a3) into t1 .. t4.
        "movq 0(%[a]), %%rdx\n\t"
        "xorl %k[z], %k[z]\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adcxq %[z], %[t4]\n\t"
        // a1 * (a2, a3) into t3 .. t5.
        "movq 8(%[a]), %%rdx\n\t"
        "xorl %k[t5], %k[t5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "adoxq %[z], %[t5]\n\t"
        // a2 * a3 into t5, t6.
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t6]\n\t"
        "addq %[lo], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        // Doubled into t1 .. t7.
        "xorl %k[t7], %k[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq $0, %[t7]\n\t"
        // Plus a_i^2 at limbs 2i, 2i + 1.
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[hi]\n\t"
        "addq %[hi], %[t1]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "adcq %[hi], %[t3]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t4]\n\t"
        "adcq %[hi], %[t5]\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t6]\n\t"
        "adcq %[hi], %[t7]\n\t"
        // Reduce the low half, then add it to the high half.
        SM2P256_RED4("t0", "t1", "t2", "t3")
        SM2P256_RED4("t1", "t2", "t3", "t0")
        SM2P256_RED4("t2", "t3", "t0", "t1")
        SM2P256_RED4("t3", "t0", "t1", "t2")
        "xorl %k[z], %k[z]\n\t"
        "addq %[t4], %[t0]\n\t"
        "adcq %[t5], %[t1]\n\t"
        "adcq %[t6], %[t2]\n\t"
        "adcq %[t7], %[t3]\n\t"
        "adcq $0, %[z]\n\t"
        // (t0 .. t3 : z) < 2p: subtract p unless that borrows.
        "movq %[t0], %[t4]\n\t"
        "movq %[t1], %[t5]\n\t"
        "movq %[t2], %[t6]\n\t"
        "movq %[t3], %[t7]\n\t"
        "subq $-1, %[t4]\n\t"
        "movabsq $0xffffffff00000000, %[lo]\n\t"
        "sbbq %[lo], %[t5]\n\t"
        "sbbq $-1, %[t6]\n\t"
        "movabsq $0xfffffffeffffffff, %[lo]\n\t"
        "sbbq %[lo], %[t7]\n\t"
        "sbbq $0, %[z]\n\t"
        "cmovcq %[t0], %[t4]\n\t"
        "cmovcq %[t1], %[t5]\n\t"
        "cmovcq %[t2], %[t6]\n\t"
        "cmovcq %[t3], %[t7]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
          [z] "=&r"(z)
        : [a] "r"(pa), "m"(a)
        : "rdx", "cc");
    r.v[0] = t4;
    r.v[1] = t5;
    r.v[2] = t6;
    r.v[3] = t7;
}

#undef SM2P256_RED
#undef SM2P256_RED4
#undef SM2P256_ROW

}  // namespace sm2p256
