// The AVX2 + AES-NI SM4 core, for CPUs without VAES: the vaes core's pass
// (sm4/lanes.h, 16 blocks in ymm registers) on simd::V256Aesni, whose
// S-box step is two 128-bit aesenclast a register; on a CPU with AVX2 it
// outruns the 8 blocks of the aesni core, the nibble lookups and rotations
// being half the instructions for the same blocks. The serial modes and
// the key schedule: the single-block path in xmm registers.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/cpu.h"
#include "base/simd/target.h"
#include "base/wipe.h"
#include "sm4/affine.h"
#include "sm4/core.h"
#include "sm4/sm4.h"

DOVOD_TARGET_BEGIN("avx2,aes")
#include "base/simd/x86_256.h"
#include "sm4/lanes.h"
constinit const sm4_core sm4_core_avx2 = sm4_lanes::aes_core<simd::V256Aesni, simd::V128Avx>(
    "avx2", CPU_SSSE3 | CPU_SSE41 | CPU_AESNI | CPU_AVX | CPU_AVX2, 2048);
DOVOD_TARGET_END()
