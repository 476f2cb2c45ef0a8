// Montgomery multiplication modulo p with the BMI2 and ADX instructions
// (mulx, adcx, adox: two independent carry chains). Used only on CPUs that
// report both (src/sm/cpu.h), from the functions of sm2p256_point_adx.cpp.
//
// Product, then reduction: the full 512-bit product (or square) first,
// then four Montgomery steps on its low half alone, added to the high half
// at the end. For m = the low limb, a step adds m * q with
// q = (p + 1) / 2^64 = 2^192 - 2^160 - 2^32 + 1 to the limbs above it,
// written as (m, 0, 0, m) - (s, h, s, h) with s = m << 32, h = m >> 32 (low
// limb first): one addition chain and one subtraction chain, no products.
// The reduction of the low half only waits for the low limbs, so it runs
// while the last rows of the product are still multiplying.
//
// The limbs are read through pointer registers with a memory clobber (not
// "m" operands): unoptimised builds need a register per "m" operand's
// address, and the eleven working registers plus rdx leave none spare.
#pragma once

#include "sm/sm2p256/sm2p256_field.h"

namespace sm2p256 {

// One reduction step on the low half (A0, A1, A2, A3) -> (A1, A2, A3, A0):
// (A1, A2, A3, 0) + m * q for m = A0, which stays below 2^256, as
// (A1 + m, A2, A3, m) - (s, h, s, h). Both chains run modulo 2^256: a carry
// lost from the first is the borrow lost from the second.
#define SM2P256_RED(A0, A1, A2, A3)             \
    "movq %[" A0 "], %[lo]\n\t"                 \
    "shlq $32, %[lo]\n\t"                       \
    "movq %[" A0 "], %[hi]\n\t"                 \
    "shrq $32, %[hi]\n\t"                       \
    "addq %[" A0 "], %[" A1 "]\n\t"             \
    "adcq $0, %[" A2 "]\n\t"                    \
    "adcq $0, %[" A3 "]\n\t"                    \
    "adcq $0, %[" A0 "]\n\t"                    \
    "subq %[lo], %[" A1 "]\n\t"                 \
    "sbbq %[hi], %[" A2 "]\n\t"                 \
    "sbbq %[lo], %[" A3 "]\n\t"                 \
    "sbbq %[hi], %[" A0 "]\n\t"

// (t0 .. t3) += (t4 .. t7) into (t0 .. t3 : z) < 2p, then minus p unless
// that borrows (cmov, no branch); the result in t4 .. t7.
#define SM2P256_FINAL                           \
    "xorl %k[z], %k[z]\n\t"                     \
    "addq %[t4], %[t0]\n\t"                     \
    "adcq %[t5], %[t1]\n\t"                     \
    "adcq %[t6], %[t2]\n\t"                     \
    "adcq %[t7], %[t3]\n\t"                     \
    "adcq $0, %[z]\n\t"                         \
    "movq %[t0], %[t4]\n\t"                     \
    "movq %[t1], %[t5]\n\t"                     \
    "movq %[t2], %[t6]\n\t"                     \
    "movq %[t3], %[t7]\n\t"                     \
    "subq $-1, %[t4]\n\t"                       \
    "movabsq $0xffffffff00000000, %[lo]\n\t"    \
    "sbbq %[lo], %[t5]\n\t"                     \
    "sbbq $-1, %[t6]\n\t"                       \
    "movabsq $0xfffffffeffffffff, %[lo]\n\t"    \
    "sbbq %[lo], %[t7]\n\t"                     \
    "sbbq $0, %[z]\n\t"                         \
    "cmovcq %[t0], %[t4]\n\t"                   \
    "cmovcq %[t1], %[t5]\n\t"                   \
    "cmovcq %[t2], %[t6]\n\t"                   \
    "cmovcq %[t3], %[t7]\n\t"

// r = a * b / R mod p (Montgomery form).
static inline void fe_mul_adx(fe &r, const fe &a, const fe &b) {
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, z;
    const uint64_t *pa = a.v, *pb = b.v;
    __asm__(
        // Row 0 into t0 .. t4.
        "movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %[t0], %[t1]\n\t"
        "mulxq 8(%[a]), %[lo], %[t2]\n\t"
        "addq %[lo], %[t1]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        // Rows 1 to 3 on two carry chains.
        "movq 8(%[b]), %%rdx\n\t"
        "xorl %k[z], %k[z]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t1]\n\t"
        "adcxq %[hi], %[t2]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[t5]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[z], %[t5]\n\t"
        "adoxq %[z], %[t5]\n\t"
        "movq 16(%[b]), %%rdx\n\t"
        "xorl %k[z], %k[z]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "mulxq 24(%[a]), %[lo], %[t6]\n\t"
        "adoxq %[lo], %[t5]\n\t"
        "adcxq %[z], %[t6]\n\t"
        "adoxq %[z], %[t6]\n\t"
        "movq 24(%[b]), %%rdx\n\t"
        "xorl %k[z], %k[z]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t5]\n\t"
        "adcxq %[hi], %[t6]\n\t"
        "mulxq 24(%[a]), %[lo], %[t7]\n\t"
        "adoxq %[lo], %[t6]\n\t"
        "adcxq %[z], %[t7]\n\t"
        "adoxq %[z], %[t7]\n\t"
        SM2P256_RED("t0", "t1", "t2", "t3")
        SM2P256_RED("t1", "t2", "t3", "t0")
        SM2P256_RED("t2", "t3", "t0", "t1")
        SM2P256_RED("t3", "t0", "t1", "t2")
        SM2P256_FINAL
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
          [z] "=&r"(z)
        : [a] "r"(pa), [b] "r"(pb)
        : "rdx", "cc", "memory");
    r.v[0] = t4;
    r.v[1] = t5;
    r.v[2] = t6;
    r.v[3] = t7;
}

// r = a^2 / R mod p: the six cross products once, doubled, plus the four
// squares.
static inline void fe_sqr_adx(fe &r, const fe &a) {
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, z;
    const uint64_t *pa = a.v;
    __asm__(
        "movq 0(%[a]), %%rdx\n\t"
        "xorl %k[z], %k[z]\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "adcxq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adcxq %[z], %[t4]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "xorl %k[t5], %k[t5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "adoxq %[z], %[t5]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t6]\n\t"
        "addq %[lo], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        "xorl %k[t7], %k[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq $0, %[t7]\n\t"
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
        SM2P256_RED("t0", "t1", "t2", "t3")
        SM2P256_RED("t1", "t2", "t3", "t0")
        SM2P256_RED("t2", "t3", "t0", "t1")
        SM2P256_RED("t3", "t0", "t1", "t2")
        SM2P256_FINAL
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
          [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
          [z] "=&r"(z)
        : [a] "r"(pa)
        : "rdx", "cc", "memory");
    r.v[0] = t4;
    r.v[1] = t5;
    r.v[2] = t6;
    r.v[3] = t7;
}
#undef SM2P256_RED
#undef SM2P256_FINAL

}  // namespace sm2p256
