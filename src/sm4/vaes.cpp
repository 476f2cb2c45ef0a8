// The VAES + AVX2 SM4 core: sm4/lanes.h on simd::V256, 16 blocks a pass
// in ymm registers (two blocks a register); the serial modes and the key
// schedule on simd::V128Avx, the single-block path of the aesni core.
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

DOVOD_TARGET_BEGIN("avx2,aes,vaes")
#include "base/simd/x86_256.h"
#include "sm4/lanes.h"
constinit const sm4_core sm4_core_vaes = sm4_lanes::aes_core<simd::V256, simd::V128Avx>(
    "vaes", CPU_SSSE3 | CPU_SSE41 | CPU_AESNI | CPU_AVX | CPU_AVX2 | CPU_VAES, 2048);
DOVOD_TARGET_END()
