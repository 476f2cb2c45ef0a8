// The AVX2 SM3 core (x86-64 with AVX2, BMI1 and BMI2).
//
// One stream: the message expansion runs in SSE registers (VEX-coded) four
// words at a time, one group ahead of the rounds, which run in the integer
// registers, written out instruction by instruction (below).
// Key derivation: eight counter blocks at once, one per 32-bit lane of the
// ymm registers (sm3/simd.h on simd::V256).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/cpu.h"
#include "base/simd/target.h"
#include "sm3/common.h"
#include "sm3/core.h"
#include "sm3/round.h"

DOVOD_TARGET_BEGIN("avx2,bmi,bmi2")
#include "base/simd/x86_128.h"
#include "base/simd/x86_256.h"
#include "sm3/simd.h"

namespace {

// The rounds of one stream in inline assembly, with the same arguments and
// renaming as SM3_ROUND_LOW_S / SM3_ROUND_HIGH_S (sm3_round.h, which the
// portable core runs and the tests compare against). One round is bound by
// the E chain (rotl(A, 12) + T_j is ready before E; then E + that, rotl 7,
// the sum into TT2 and P0: six cycles a round in rounds 0..15, seven from
// round 16 on, where the choice function costs one more step), and its 21
// or 24 integer operations keep four integer units (two of them for the
// rotations) busy most of the time, so every instruction the compiler adds
// lands on the chain. Written out, a round has no register copy at all:
// B and F are rotated by 9 and 19 into fresh registers first (they are C
// and G of the next round), and their old registers then hold the terms of
// FF and GG; rorx and andn take three operands. The majority is
// (B & C) + (A & (B ^ C)) with B & C = ~(B ^ C) & C, one andn; the choice
// (E & F) + (~E & G). The instruction order of the late rounds was chosen
// by measurement among valid orders (a few per cent apart on Zen 3; an
// xor form of the choice, ((F ^ G) & E) ^ G, was a tenth slower). The
// message words come from memory operands; t1 holds rotl(A, 12) and then
// SS2, t2 SS1 and then a rotation of TT2, t3 one term after another.
#define SM3_ASM_OPERANDS(A, B, C, D, E, F, G, H, K, W, WP)                                  \
    : [a] "+r"(A), [b] "+r"(B), [c] "+r"(C), [d] "+r"(D), [e] "+r"(E), [f] "+r"(F),         \
      [g] "+r"(G), [h] "+r"(H), [t1] "=&r"(t1_), [t2] "=&r"(t2_), [t3] "=&r"(t3_),          \
      [nb] "=&r"(nb_), [nf] "=&r"(nf_)                                                      \
    : [k] "i"(static_cast<int32_t>(K)), [w] "rm"(W), [wp] "rm"(WP)                          \
    : "cc"

// Rounds 0..15: FF = A ^ B ^ C, GG = E ^ F ^ G.
#define SM3_ROUND_LOW_ASM(A, B, C, D, E, F, G, H, K, W, WP)              \
    do {                                                                 \
        uint32_t t1_, t2_, t3_, nb_, nf_;                                \
        __asm__("rorx $20, %[a], %[t1]\n\t"     /* A <<< 12 */           \
                "lea %c[k](%q[t1]), %[t2]\n\t"  /* + T_j <<< j */        \
                "add %[e], %[t2]\n\t"                                    \
                "rorx $25, %[t2], %[t2]\n\t"    /* SS1 */                \
                "xor %[t2], %[t1]\n\t"          /* SS2 */                \
                "rorx $13, %[f], %[nf]\n\t"     /* F <<< 19 */           \
                "xor %[g], %[f]\n\t"                                     \
                "xor %[e], %[f]\n\t"            /* GG */                 \
                "add %[w], %[h]\n\t"                                     \
                "add %[f], %[h]\n\t"                                     \
                "add %[t2], %[h]\n\t"           /* TT2 */                \
                "rorx $23, %[b], %[nb]\n\t"     /* B <<< 9 */            \
                "xor %[c], %[b]\n\t"                                     \
                "xor %[a], %[b]\n\t"            /* FF */                 \
                "add %[wp], %[d]\n\t"                                    \
                "add %[b], %[d]\n\t"                                     \
                "add %[t1], %[d]\n\t"           /* TT1, the new A */     \
                "rorx $23, %[h], %[t3]\n\t"                              \
                "rorx $15, %[h], %[t2]\n\t"                              \
                "xor %[t3], %[h]\n\t"                                    \
                "xor %[t2], %[h]\n\t"           /* P0(TT2), the new E */ \
                SM3_ASM_OPERANDS(A, B, C, D, E, F, G, H, K, W, WP));     \
        (B) = nb_;                                                       \
        (F) = nf_;                                                       \
    } while (0)

// Rounds 16..63: FF = majority, GG = choice.
#define SM3_ROUND_HIGH_ASM(A, B, C, D, E, F, G, H, K, W, WP)                 \
    do {                                                                     \
        uint32_t t1_, t2_, t3_, nb_, nf_;                                    \
        __asm__("add %[wp], %[d]\n\t"                                        \
                "andn %[g], %[e], %[t3]\n\t"    /* ~E & G */                 \
                "rorx $20, %[a], %[t1]\n\t"     /* A <<< 12 */               \
                "rorx $23, %[b], %[nb]\n\t"     /* B <<< 9 */                \
                "xor %[c], %[b]\n\t"            /* B ^ C */                  \
                "add %[w], %[h]\n\t"                                         \
                "lea %c[k](%q[t1]), %[t2]\n\t"  /* + T_j <<< j */            \
                "add %[t3], %[h]\n\t"                                        \
                "add %[e], %[t2]\n\t"                                        \
                "andn %[c], %[b], %[t3]\n\t"    /* B & C */                  \
                "rorx $13, %[f], %[nf]\n\t"     /* F <<< 19 */               \
                "add %[t3], %[d]\n\t"                                        \
                "and %[e], %[f]\n\t"            /* E & F */                  \
                "rorx $25, %[t2], %[t2]\n\t"    /* SS1 */                    \
                "add %[f], %[h]\n\t"                                         \
                "xor %[t2], %[t1]\n\t"          /* SS2 */                    \
                "add %[t2], %[h]\n\t"           /* TT2 */                    \
                "rorx $15, %[h], %[t2]\n\t"                                  \
                "and %[a], %[b]\n\t"            /* A & (B ^ C) */            \
                "rorx $23, %[h], %[t3]\n\t"                                  \
                "xor %[t3], %[h]\n\t"                                        \
                "add %[b], %[d]\n\t"                                         \
                "xor %[t2], %[h]\n\t"           /* P0(TT2), the new E */     \
                "add %[t1], %[d]\n\t"           /* TT1, the new A */         \
                SM3_ASM_OPERANDS(A, B, C, D, E, F, G, H, K, W, WP));         \
        (B) = nb_;                                                           \
        (F) = nf_;                                                           \
    } while (0)

SM3_STREAM_RUNS(simd::V256, SM3_ROUND_LOW_ASM, SM3_ROUND_HIGH_ASM)

}  // namespace

DOVOD_TARGET_END()

constinit const sm3_core sm3_core_avx2 =
    sm3_lanes::Core<simd::V256, compress_runs>::table("avx2", CPU_AVX | CPU_AVX2 | CPU_BMI1 | CPU_BMI2, 1536);
