// SM3 compression cores (GM/T 0004) behind one interface, one core per
// instruction set, in one table (base/core_table.h) from which the first
// core the CPU has is chosen once per process.
//
// A core compresses a run of consecutive 64-byte blocks into a chaining
// value (one stream), and computes runs of SM2 key-derivation digests
// (GB/T 32918.4: SM3(Z || ct) for consecutive counters ct), which are
// independent of one another and so are hashed in SIMD lanes side by side.
//
//   portable  plain C++, every CPU; the fallback and the reference the
//             others are tested against;
//   ssse3     x86-64 with SSSE3: message expansion four words at a time in
//             SSE registers, the key derivation in four lanes;
//   avx2      x86-64 with AVX2, BMI1 and BMI2: VEX-coded expansion, rorx and
//             andn in the rounds, the key derivation in eight lanes;
//   armv8-sm3 aarch64 with the SM3 instructions (SM3SS1, SM3TT1A/B,
//             SM3TT2A/B, SM3PARTW1/2), the key derivation one digest after
//             the other (sm3/armv8.cpp);
//   neon      aarch64 without them: the key derivation in four lanes of a
//             NEON register (sm3/neon.cpp), one stream portable.
//
// The cores neither branch on nor index memory by the data they hash; only
// lengths steer them. Their stack copies of message words are wiped before
// they return, and the unit clears the stack their frames used after each
// call (the registers the compiler spilled there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/core_table.h"

// What a key-derivation run starts from: Z split into its whole 64-byte
// blocks, already compressed into v, and the rem_len (0..63) bytes after
// them; z_len is the length of Z in bytes.
struct sm3_kdf_prefix {
    uint32_t v[8];
    unsigned char rem[64];
    size_t rem_len;
    uint64_t z_len;
};

struct sm3_core {
    const char *name;   // "avx2", "ssse3", "portable"
    uint32_t features;  // CPU_* bits (base/cpu.h) the core needs
    // v = CF(... CF(v, block 0) ..., block nblocks - 1); nblocks may be 0.
    void (*compress)(uint32_t v[8], const unsigned char *blocks, size_t nblocks);
    // The end of a message, in one call: from the chaining value v (not
    // modified), compresses the whole blocks of the len bytes at p, pads the
    // rest (len mod 64 bytes) for a message of total bytes in all,
    // compresses it and writes the digest.
    void (*finish)(const uint32_t v[8], const unsigned char *p, size_t len, uint64_t total,
                   unsigned char digest[32]);
    // For i = 0 .. count - 1: the 32-byte digest SM3(Z || be32(counter + i))
    // into out + 32 i. The counter does not wrap within a run (the caller
    // keeps counter + count - 1 within 32 bits).
    void (*kdf)(const sm3_kdf_prefix *prefix, uint32_t counter, size_t count, unsigned char *out);
    // How far below its caller an entry point's frames reach: the bytes of
    // stack in which the compiler's spills of message words and chaining
    // values may lie, which the unit clears after each call
    // (dovod::scrub_stack; 0: nothing to clear). Each core's figure is the
    // deepest such byte the tests find without the clearing, with a quarter
    // or more to spare (tests: the stack after a call on one secret is the
    // stack after it on another).
    size_t stack;
};

extern const sm3_core sm3_core_portable;
#ifdef DOVOD_X86_64
extern const sm3_core sm3_core_ssse3;
extern const sm3_core sm3_core_avx2;
#endif
#ifdef DOVOD_AARCH64
extern const sm3_core sm3_core_armv8;
extern const sm3_core sm3_core_neon;
#endif

// Every core compiled in, the most capable first, portable last;
// sm3_cores.active() is the one the library hashes on.
extern core_table<sm3_core> sm3_cores;
