// The AES-NI SM4 core for CPUs without AVX (or whose OS or hypervisor does
// not save the ymm state, so that cpu_features() reports no AVX):
// sm4/lanes.h on simd::V128, the aesni core's code in the legacy SSE
// encoding, 8 blocks a pass in xmm registers and the single-block path of
// the serial modes and the key schedule. It needs SSSE3 (pshufb) and AES-NI
// (aesenclast) and nothing else, so that such a CPU runs its serial modes
// at the speed of the AES round instead of the bitsliced circuit's.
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

DOVOD_TARGET_BEGIN("ssse3,aes")
#include "base/simd/x86_128.h"
#include "sm4/lanes.h"
constinit const sm4_core sm4_core_aesni_sse =
    sm4_lanes::aes_core<simd::V128, simd::V128>("aesni-sse", CPU_SSSE3 | CPU_AESNI, 1536);
DOVOD_TARGET_END()
