// SM3 (GM/T 0004): contexts, padding and the choice of compression core.
#include "sm3/sm3.h"

#include <cstring>

#include "base/wipe.h"
#include "sm3/common.h"
#include "sm3/core.h"
#include "sm3/round.h"

namespace {

// One core a line, grouped by architecture.
// clang-format off
const sm3_core *const kCores[] = {
#ifdef DOVOD_X86_64
    &sm3_core_avx2,
    &sm3_core_ssse3,
#endif
#ifdef DOVOD_AARCH64
    &sm3_core_armv8,
    &sm3_core_neon,
#endif
    &sm3_core_portable,
};
// clang-format on

}  // namespace

constinit core_table<sm3_core> sm3_cores("sm3", kCores);

namespace {

// The initial chaining value, a word at a time: the cores read it a word at
// a time, and a 4-byte load is forwarded from a store of those four bytes,
// but not from the middle of a wider one (what memcpy would make of it), so
// the first round would wait until the stores reached the cache.
void set_iv(uint32_t v[8]) {
    for (int i = 0; i < 8; ++i) {
        v[i] = sm3detail::kIv[i];
        __asm__("" : : "r"(v + i) : "memory");
    }
}

// After a call into core from the calling function's frame: the stack the
// core's frames used, where the compiler may have spilled message words
// and chaining values, is cleared (sm3/core.h).
void scrub(const sm3_core *core) { dovod::scrub_stack(core->stack); }

}  // namespace

void sm3_init(sm3_ctx *ctx) {
    set_iv(ctx->v);
    ctx->total_len = 0;
    ctx->num = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
}

void sm3_update(sm3_ctx *ctx, const void *data, size_t len) {
    if (len == 0) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    ctx->total_len += len;
    const sm3_core *core = sm3_cores.active();
    bool compressed = false;

    if (ctx->num != 0) {
        size_t n = SM3_BLOCK_LENGTH - ctx->num;
        if (n > len) n = len;
        std::memcpy(ctx->block + ctx->num, p, n);
        ctx->num += static_cast<uint32_t>(n);
        p += n;
        len -= n;
        if (ctx->num < SM3_BLOCK_LENGTH) return;
        core->compress(ctx->v, ctx->block, 1);
        ctx->num = 0;
        compressed = true;
    }
    // Whole blocks straight from the input.
    const size_t whole = len / SM3_BLOCK_LENGTH;
    if (whole != 0) {
        core->compress(ctx->v, p, whole);
        p += whole * SM3_BLOCK_LENGTH;
        len -= whole * SM3_BLOCK_LENGTH;
        compressed = true;
    }
    if (len != 0) {
        std::memcpy(ctx->block, p, len);
        ctx->num = static_cast<uint32_t>(len);
    }
    if (compressed) scrub(core);
}

void sm3_final(sm3_ctx *ctx, unsigned char digest[32]) {
    const sm3_core *core = sm3_cores.active();
    core->finish(ctx->v, ctx->block, ctx->num, ctx->total_len, digest);
    scrub(core);
}

void sm3_restart(sm3_ctx *ctx) {
    set_iv(ctx->v);
    ctx->total_len = 0;
    ctx->num = 0;
    dovod::wipe(ctx->block, sizeof ctx->block);
}

void sm3_cleanse(sm3_ctx *ctx) { dovod::wipe(ctx, sizeof *ctx); }

void sm3_compress(const uint32_t vin[8], const unsigned char block[64], uint32_t vout[8]) {
    uint32_t v[8];
    std::memcpy(v, vin, sizeof v);
    const sm3_core *core = sm3_cores.active();
    core->compress(v, block, 1);
    scrub(core);
    std::memcpy(vout, v, sizeof v);
    dovod::wipe(v, sizeof v);
}

void sm3_digest(const void *data, size_t len, unsigned char digest[32]) {
    const sm3_core *core = sm3_cores.active();
    core->finish(sm3detail::kIv, static_cast<const unsigned char *>(data), len, len, digest);
    scrub(core);
}

void sm3_kdf_start(const unsigned char *z, size_t zlen, sm3_kdf_prefix *prefix) {
    set_iv(prefix->v);
    const size_t whole = zlen / SM3_BLOCK_LENGTH;
    if (whole != 0) {
        const sm3_core *core = sm3_cores.active();
        core->compress(prefix->v, z, whole);
        scrub(core);
    }
    prefix->rem_len = zlen % SM3_BLOCK_LENGTH;
    if (prefix->rem_len != 0) std::memcpy(prefix->rem, z + whole * SM3_BLOCK_LENGTH, prefix->rem_len);
    prefix->z_len = zlen;
}

void sm3_kdf_next(const sm3_kdf_prefix *prefix, uint32_t counter, size_t count, unsigned char *out) {
    if (count == 0) return;
    const sm3_core *core = sm3_cores.active();
    core->kdf(prefix, counter, count, out);
    scrub(core);
}

void sm3_kdf_digests(const unsigned char *z, size_t zlen, uint32_t counter, size_t count,
                     unsigned char *out) {
    if (count == 0) return;
    sm3_kdf_prefix prefix;
    sm3_kdf_start(z, zlen, &prefix);
    sm3_kdf_next(&prefix, counter, count, out);
    dovod::wipe(&prefix, sizeof prefix);
}
