// The point arithmetic on the BMI2/ADX field multiplication
// (sm2p256_field_adx.h). Chosen by active_ops() only on CPUs that report
// BMI2 and ADX. The instructions beyond baseline x86-64 appear in inline
// assembly only, so this file needs no target options of its own, and no
// compiler-generated code here differs from the baseline build.
#include "sm/sm2p256/sm2p256_field_adx.h"
#include "sm/sm2p256/sm2p256_point.h"
#include "sm/sm2p256/sm2p256_divsteps.h"

#include <emmintrin.h>

#define SM2P256_IMPL adx
namespace sm2p256 {
namespace adx {
namespace {
inline void fmul(fe &r, const fe &a, const fe &b) { fe_mul_adx(r, a, b); }
inline void fsqr(fe &r, const fe &a) { fe_sqr_adx(r, a); }
}  // namespace
}  // namespace adx
}  // namespace sm2p256
#include "sm/sm2p256/sm2p256_point_impl.inc"
