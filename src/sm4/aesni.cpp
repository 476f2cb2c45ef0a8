// The AES-NI + AVX SM4 core: sm4/lanes.h on simd::V128Avx, 8 blocks a pass
// in xmm registers, and the single-block path of the serial modes and the
// key schedule in xmm registers.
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

DOVOD_TARGET_BEGIN("ssse3,sse4.1,aes,avx")
#include "base/simd/x86_128.h"
#include "sm4/lanes.h"
constinit const sm4_core sm4_core_aesni =
    sm4_lanes::aes_core<simd::V128Avx, simd::V128Avx>("aesni", CPU_SSSE3 | CPU_SSE41 | CPU_AESNI | CPU_AVX, 1024);
DOVOD_TARGET_END()
