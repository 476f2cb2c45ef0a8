// The SSSE3 SM3 core (x86-64 with SSSE3, for CPUs without AVX2).
//
// One stream: the message expansion runs in SSE registers four words at a
// time, one group ahead of the rounds in the integer registers. Key
// derivation: four counter blocks at once, one per 32-bit lane
// (sm3/simd.h on simd::V128).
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

DOVOD_TARGET_BEGIN("ssse3")
#include "base/simd/x86_128.h"
#include "sm3/simd.h"

namespace {

SM3_STREAM_RUNS(simd::V128, SM3_ROUND_LOW_S, SM3_ROUND_HIGH_S)

}  // namespace

DOVOD_TARGET_END()

constinit const sm3_core sm3_core_ssse3 = sm3_lanes::Core<simd::V128, compress_runs>::table("ssse3", CPU_SSSE3, 4096);
