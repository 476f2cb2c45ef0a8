#include "base/wipe.h"

namespace dovod {

__attribute__((noinline)) void scrub_stack(size_t n) {
    if (n == 0) return;
    // The block lies at the bottom of this frame, which begins where the
    // frame of a function called from the same place began.
    void *frame = __builtin_alloca(n);
    wipe_block(frame, n);
}

}  // namespace dovod
