// The table of SM4 cores.
#include "sm4/core.h"

namespace {

// One core a line, grouped by architecture.
// clang-format off
const sm4_core *const kCores[] = {
#ifdef DOVOD_X86_64
    &sm4_core_vaes,
    &sm4_core_avx2,
    &sm4_core_aesni,
    &sm4_core_aesni_sse,
#endif
#ifdef DOVOD_AARCH64
    &sm4_core_sm4e,
    &sm4_core_aese,
#endif
    &sm4_core_portable,
};
// clang-format on

}  // namespace

constinit core_table<sm4_core> sm4_cores("sm4", kCores);
