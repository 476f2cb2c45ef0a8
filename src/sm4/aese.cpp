// The SM4 core of ARMv8 CPUs with the AES instructions but without SM4's
// (Cortex-A72 class): sm4/lanes.h on simd::V128Neon, the S-box through
// AES's (AESE under an all-zero round key) between the two affine maps,
// whose nibble lookups are TBL; four blocks a register, as the aesni core
// runs them in xmm registers. No table in memory is indexed by key or data.
#include <arm_neon.h>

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

DOVOD_TARGET_BEGIN("+crypto")  // GCC 12 declares AESE under crypto (AES and SHA-2)
#include "base/simd/neon_128.h"
#include "sm4/lanes.h"
constinit const sm4_core sm4_core_aese = sm4_lanes::aes_core<simd::V128Neon, simd::V128Neon>("aese", CPU_ARM_AES, 1280);
DOVOD_TARGET_END()
