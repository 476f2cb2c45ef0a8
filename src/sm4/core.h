// SM4 cores: the block transformation over runs of blocks, one
// implementation per instruction set, behind one table of entry points
// (base/core_table.h).
//
// The mode routines (sm4/modes.cpp) hand whole runs of blocks to the core the
// process runs: the first of sm4_cores (the most capable first) whose
// features the CPU has, chosen once, at the first SM4 call:
//
//   vaes      16 blocks a pass in ymm registers (VAES + AVX2), the single-
//             block path of the aesni core for the serial modes;
//   avx2      the vaes core's pass for CPUs without VAES (AVX2 + AES-NI):
//             two 128-bit aesenclast a ymm register;
//   aesni     8 blocks a pass in xmm registers (AES-NI + AVX);
//   aesni-sse the aesni core's code in the legacy SSE encoding, for CPUs
//             with AES-NI but without AVX (SSSE3 + AES-NI);
//   sm4e      aarch64 with the SM4 instructions: SM4E for four rounds of a
//             block, SM4EKEY for the key schedule, eight blocks side by
//             side in the parallel modes (sm4/sm4e.cpp);
//   aese      aarch64 with AES: the aesni core's algorithm in NEON
//             registers, AESE for AES's S-box and TBL for the affine
//             maps' nibble lookups (sm4/aese.cpp);
//   portable  plain C++ for any CPU: 32 blocks a pass bitsliced, the
//             S-box a Boolean circuit (sm4/portable.cpp).
//
// Every core is constant-time: no branch, loop bound or memory index
// depends on keys, round keys, data or chaining values. The x86-64
// cores' S-box runs through AES's (aesenclast with an all-zero round key)
// between two affine maps over GF(2) computed with nibble shuffles; the
// output map and L are folded into shuffle tables (sm4/affine.h,
// sm4/lanes.h, where their code is written once for every vector width).
// Their serial modes (CBC and CFB encryption, OFB) and key schedule run one
// block at a time through a constant-time single-block path in xmm
// registers, the same code in the four cores.
//
// All entry points: rk is a 32-word round-key sequence, n a block count
// (any, 0 included), in and out n * 16 bytes that are either the same
// buffer or do not overlap; iv is the 16-byte chaining register, read at
// the start and left holding the value the next call continues from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/core_table.h"

struct sm4_core {
    const char *name;   // "vaes", "avx2", "aesni", "aesni-sse", "portable", ...
    uint32_t features;  // CPU_* bits (base/cpu.h) the core needs

    // Round keys of key, in encryption order.
    void (*expand_key)(uint32_t rk[32], const unsigned char key[16]);
    // n independent blocks with the round keys in the order stored, or
    // from rk[31] down to rk[0] (decryption under an encryption-order rk).
    void (*crypt_blocks)(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n);
    void (*crypt_blocks_reversed)(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n);
    // CBC decryption, rk in decryption order: P_i = D(C_i) ^ C_(i-1).
    void (*cbc_decrypt)(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n);
    // CFB-128 decryption, rk in encryption order: P_i = C_i ^ E(C_(i-1)).
    void (*cfb_decrypt)(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n);
    // The serial modes, rk in encryption order.
    void (*cbc_encrypt)(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n);
    void (*cfb_encrypt)(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n);
    void (*ofb)(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n);
    // T(x) = L(tau(x)) on n words, through the code of the multi-block
    // rounds (tests: every S-box value in every byte position).
    void (*t_words)(const uint32_t *in, uint32_t *out, size_t n);
    // How far below its caller an entry point's frames reach: the bytes of
    // stack in which the compiler's spills of state words, round keys and
    // data may lie, which the mode routines clear after each call
    // (dovod::scrub_stack; 0: nothing to clear). Each core's figure is the
    // deepest such byte the tests find without the clearing, with a quarter
    // or more to spare (tests: the stack after a call on one secret is the
    // stack after it on another).
    size_t stack;
};

extern const sm4_core sm4_core_portable;
#ifdef DOVOD_X86_64
extern const sm4_core sm4_core_aesni;
extern const sm4_core sm4_core_aesni_sse;
extern const sm4_core sm4_core_avx2;
extern const sm4_core sm4_core_vaes;
#endif
#ifdef DOVOD_AARCH64
extern const sm4_core sm4_core_sm4e;
extern const sm4_core sm4_core_aese;
#endif

// Every core compiled in, the most capable first; sm4_cores.active() is the
// one the mode routines use.
extern core_table<sm4_core> sm4_cores;
