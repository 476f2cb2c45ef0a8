// What a call leaves on the stack below its caller that depends on its
// secret inputs: the bytes of the stack region the call's frames used that
// differ between runs of the same call, made from the same place, on two
// different secrets. Before each run the region is painted with one
// pattern; after it, the region is read back. A constant-time call takes
// the same path and writes the same public words (return addresses, saved
// registers, pointers, lengths) every time, so a byte that differs holds
// something derived from the secret: a spilled register or a local copy
// that was not wiped.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define DOVOD_RESIDUE_DEFINED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define DOVOD_RESIDUE_DEFINED(p, n) ((void)0)
#endif

namespace testsupport {

// The region probed: deeper than any SM3 or SM4 call goes.
inline constexpr size_t kResidueDepth = 16384;

// AddressSanitizer lays frames out with red zones around their locals, so
// they reach deeper than the depths the cores state for the build that
// ships: there the check is left out.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidueCheckable = false;
#else
inline constexpr bool kResidueCheckable = true;
#endif

// Where the region is read back to: one place for every run, so that the
// runs pass the same pointers.
inline unsigned char g_residue[kResidueDepth];

// Paints the region (read false) or reads what lies there into g_residue.
// One function for both, so that its frame, and the region, is the same.
// Reading what earlier frames left there is the point: the compiler's
// warning about a read of memory the function never wrote is silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((noinline)) inline void residue_probe(bool read) {
    volatile unsigned char region[kResidueDepth];
    if (!read) {
        for (size_t i = 0; i < kResidueDepth; ++i) region[i] = static_cast<unsigned char>(0xA5 ^ i);
    } else {
        // What earlier frames left there is, to memcheck, undefined.
        DOVOD_RESIDUE_DEFINED(const_cast<unsigned char *>(region), kResidueDepth);
        for (size_t i = 0; i < kResidueDepth; ++i) g_residue[i] = region[i];
    }
}
#pragma GCC diagnostic pop

// call() between painting the region below this frame and reading it back.
__attribute__((noinline)) inline void residue_after(const std::function<void()> &call) {
    residue_probe(false);
    call();
    residue_probe(true);
}

// The runs and the region after each; in memory, not in registers that the
// call's frames might save.
inline volatile int g_residue_run;
inline unsigned char g_residue_runs[4][kResidueDepth];

// What secret_residue finds: the number of bytes of the region that hold
// something of the secret, and how far below the region's top the deepest
// of them lies (0: none), about the depth a core must clear.
struct Residue {
    size_t bytes;
    size_t deepest;
};

// The bytes of the region that hold something of the secret after
// call(): call() runs four times from one place, after load(0),
// load(1), load(0) and load(1) have put one of two secrets where call()
// reads them (the loads run before the region is painted). A byte counts
// when it is the same after both runs on each secret and differs between
// the secrets; a byte that differs between two runs on the same secret is
// a word the harness left in a register that some frame stored (a push to
// align the stack stores whatever the register holds).
__attribute__((noinline)) inline Residue secret_residue(const std::function<void(int)> &load,
                                                        const std::function<void()> &call) {
    g_residue_run = 0;
    while (g_residue_run < 4) {
        load(g_residue_run % 2);
        residue_after(call);
        std::memcpy(g_residue_runs[g_residue_run], g_residue, kResidueDepth);
        g_residue_run = g_residue_run + 1;
    }
    Residue found{0, 0};
    for (size_t i = 0; i < kResidueDepth; ++i) {
        const auto &r = g_residue_runs;
        const bool stable = r[0][i] == r[2][i] && r[1][i] == r[3][i];
        const bool secret = stable && r[0][i] != r[1][i];
        found.bytes += secret;
        // The region's first byte is its deepest (the stack grows down).
        if (secret && found.deepest == 0) found.deepest = kResidueDepth - i;
    }
    return found;
}

}  // namespace testsupport
