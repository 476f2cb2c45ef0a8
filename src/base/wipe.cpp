#include "base/wipe.h"

namespace dovod {

namespace {

// The depths the cores state are those of the System V x86-64 and AAPCS64
// calling conventions. Under the Windows x64 convention the same code has
// larger frames: each function that uses xmm6 to xmm15 saves them in its
// own frame (up to 160 bytes) and each call reserves 32 bytes of home
// space, so the spills lie deeper: on the aesni cores between 256 and 512 bytes
// more (measured under Wine).
#if defined(_WIN32)
constexpr size_t kConventionMargin = 1024;
#else
constexpr size_t kConventionMargin = 0;
#endif

}  // namespace

__attribute__((noinline)) void scrub_stack(size_t n) {
    if (n == 0) return;
    n += kConventionMargin;
    // The block lies at the bottom of this frame, which begins where the
    // frame of a function called from the same place began.
    void *frame = __builtin_alloca(n);
    wipe_block(frame, n);
}

}  // namespace dovod
