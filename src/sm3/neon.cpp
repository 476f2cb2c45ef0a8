// The NEON SM3 core of aarch64 CPUs without the SM3 instructions: the key
// derivation of SM2 encryption in four lanes of a NEON register
// (sm3/simd.h on simd::V128Neon, as the ssse3 core runs them in an xmm
// register); one stream runs on the portable compression.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/cpu.h"
#include "base/simd/target.h"
#include "sm3/common.h"
#include "sm3/core.h"
#include "sm3/round.h"

DOVOD_TARGET_BEGIN("+simd")
#include "base/simd/neon_128.h"
#include "sm3/simd.h"
DOVOD_TARGET_END()

constinit const sm3_core sm3_core_neon =
    sm3_lanes::Core<simd::V128Neon, sm3_portable_runs>::table("neon", CPU_ARM_NEON, 4096);
