// The SM3 round and message expansion (GM/T 0004) as macros over any type
// with 32-bit unsigned lanes: uint32_t for one stream, GCC vector types
// (uint32_t __attribute__((vector_size(16 or 32)))) for four or eight lanes.
// Macros rather than functions so that each core's code is compiled with
// that core's target options where it is expanded.
//
// Arguments are evaluated more than once: pass plain variables.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace sm3detail {

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// rotl(T_j, j mod 32): the form in which round j adds its constant.
inline constexpr std::array<uint32_t, 64> kRotatedT = [] {
    std::array<uint32_t, 64> k{};
    for (int j = 0; j < 64; ++j) k[j] = std::rotl(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j % 32);
    return k;
}();

}  // namespace sm3detail

#define SM3_ROTL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
#define SM3_P0(x) ((x) ^ SM3_ROTL(x, 9) ^ SM3_ROTL(x, 17))
#define SM3_P1(x) ((x) ^ SM3_ROTL(x, 15) ^ SM3_ROTL(x, 23))

// W[j] from W[j-16], W[j-13], W[j-9], W[j-6] and W[j-3].
#define SM3_EXPAND(w16, w13, w9, w6, w3, out)                 \
    do {                                                      \
        auto x_ = (w16) ^ (w9) ^ SM3_ROTL(w3, 15);            \
        auto y_ = SM3_ROTL(w13, 7) ^ (w6);                    \
        (out) = SM3_P1(x_) ^ y_;                              \
    } while (0)

// One round with constant k = rotl(T_j, j), message word w = W[j] and
// wp = W'[j] = W[j] ^ W[j + 4]. Instead of shifting the eight registers the
// caller renames them: (A, B, C, D) continue as (D, A, B, C) and (E, F, G,
// H) as (H, E, F, G). The sums are grouped so that the terms that depend on
// the previous round's A and E come last.
//
// Rounds 0..15: FF = GG = X ^ Y ^ Z. The _P forms take the rotation
// ROTL(x, n) and the P0 to use.
#define SM3_ROUND_LOW_P(ROTL, P0, A, B, C, D, E, F, G, H, k, w, wp) \
    do {                                                            \
        auto a12_ = ROTL(A, 12);                                    \
        auto s_ = (a12_ + (k)) + (E);                               \
        auto ss1_ = ROTL(s_, 7);                                    \
        auto ss2_ = ss1_ ^ a12_;                                    \
        auto tt1_ = (((D) + (wp)) + ((A) ^ ((B) ^ (C)))) + ss2_;    \
        auto tt2_ = (((H) + (w)) + ((E) ^ ((F) ^ (G)))) + ss1_;     \
        (B) = ROTL(B, 9);                                           \
        (F) = ROTL(F, 19);                                          \
        (D) = tt1_;                                                 \
        (H) = P0(tt2_);                                             \
    } while (0)

#define SM3_ROUND_LOW(...) SM3_ROUND_LOW_P(SM3_ROTL, SM3_P0, __VA_ARGS__)

// Rounds 16..63: FF = majority, written (B & C) + (A & (B ^ C)), and
// GG = choice, written (E & F) + (~E & G); each pair of terms has no bit
// in common, so + gives the same as |.
#define SM3_ROUND_HIGH_P(ROTL, P0, A, B, C, D, E, F, G, H, k, w, wp)             \
    do {                                                                         \
        auto a12_ = ROTL(A, 12);                                                 \
        auto s_ = (a12_ + (k)) + (E);                                            \
        auto ss1_ = ROTL(s_, 7);                                                 \
        auto ss2_ = ss1_ ^ a12_;                                                 \
        auto tt1_ = ((((D) + (wp)) + ((B) & (C))) + ((A) & ((B) ^ (C)))) + ss2_; \
        auto tt2_ = ((((H) + (w)) + (~(E) & (G))) + ((E) & (F))) + ss1_;         \
        (B) = ROTL(B, 9);                                                        \
        (F) = ROTL(F, 19);                                                       \
        (D) = tt1_;                                                              \
        (H) = P0(tt2_);                                                          \
    } while (0)

#define SM3_ROUND_HIGH(...) SM3_ROUND_HIGH_P(SM3_ROTL, SM3_P0, __VA_ARGS__)

// The same rounds for one stream in integer registers, with two sums kept
// apart: rotl(A, 12) + k is formed before E arrives (a three-operand lea
// would put two cycles on the critical path), and D + W'[j] and H + W[j]
// are formed before the terms of the round's A and E.
#define SM3_HOLD(x) __asm__("" : "+r"(x))

#define SM3_ROUND_LOW_S(A, B, C, D, E, F, G, H, k, w, wp)           \
    do {                                                            \
        uint32_t a12_ = SM3_ROTL(A, 12);                            \
        uint32_t k12_ = a12_ + (k);                                 \
        SM3_HOLD(k12_);                                             \
        uint32_t ss1_ = k12_ + (E);                                 \
        ss1_ = SM3_ROTL(ss1_, 7);                                   \
        uint32_t ss2_ = ss1_ ^ a12_;                                \
        uint32_t dw_ = (D) + (wp);                                  \
        uint32_t hw_ = (H) + (w);                                   \
        uint32_t tt1_ = (dw_ + ((A) ^ ((B) ^ (C)))) + ss2_;         \
        uint32_t tt2_ = (hw_ + ((E) ^ ((F) ^ (G)))) + ss1_;         \
        (B) = SM3_ROTL(B, 9);                                       \
        (F) = SM3_ROTL(F, 19);                                      \
        (D) = tt1_;                                                 \
        (H) = SM3_P0(tt2_);                                         \
    } while (0)

#define SM3_ROUND_HIGH_S(A, B, C, D, E, F, G, H, k, w, wp)                    \
    do {                                                                      \
        uint32_t a12_ = SM3_ROTL(A, 12);                                      \
        uint32_t k12_ = a12_ + (k);                                           \
        SM3_HOLD(k12_);                                                       \
        uint32_t ss1_ = k12_ + (E);                                           \
        ss1_ = SM3_ROTL(ss1_, 7);                                             \
        uint32_t ss2_ = ss1_ ^ a12_;                                          \
        uint32_t dw_ = (D) + (wp);                                            \
        uint32_t hw_ = (H) + (w);                                             \
        uint32_t tt1_ = ((dw_ + ((B) & (C))) + ((A) & ((B) ^ (C)))) + ss2_;   \
        uint32_t tt2_ = ((hw_ + (~(E) & (G))) + ((E) & (F))) + ss1_;          \
        (B) = SM3_ROTL(B, 9);                                                 \
        (F) = SM3_ROTL(F, 19);                                                \
        (D) = tt1_;                                                           \
        (H) = SM3_P0(tt2_);                                                   \
    } while (0)

// Four rounds j .. j + 3 with the register names rotated; W(j) and WP(j)
// name the message words of round j.
#define SM3_ROUNDS4(R, a, b, c, d, e, f, g, h, K, W, WP, j)              \
    do {                                                                 \
        R(a, b, c, d, e, f, g, h, K(j), W(j), WP(j));                    \
        R(d, a, b, c, h, e, f, g, K((j) + 1), W((j) + 1), WP((j) + 1));  \
        R(c, d, a, b, g, h, e, f, K((j) + 2), W((j) + 2), WP((j) + 2));  \
        R(b, c, d, a, f, g, h, e, K((j) + 3), W((j) + 3), WP((j) + 3));  \
    } while (0)
