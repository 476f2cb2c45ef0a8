// SM4 (GM/T 0002): the key schedule, single blocks and the ECB, CBC,
// CFB-128 and OFB modes over whole blocks, on the core the process chose
// (sm4/core.h). Runs of blocks go to the core whole, so that the
// independent blocks of ECB and of CBC and CFB decryption are computed
// side by side.
#include "sm4/sm4.h"

#include <cstring>

#include "base/wipe.h"
#include "sm4/core.h"

namespace {

// After a call into core from the calling function's frame: the stack the
// core's frames used, where the compiler may have spilled state words,
// round keys and data, is cleared (sm4/core.h).
void scrub(const sm4_core *core) { dovod::scrub_stack(core->stack); }

}  // namespace

void sm4_expand_key(uint32_t rk[32], const unsigned char key[16]) {
    const sm4_core *core = sm4_cores.active();
    core->expand_key(rk, key);
    scrub(core);
}

void sm4_expand_key_reversed(uint32_t rk[32], const unsigned char key[16]) {
    sm4_expand_key(rk, key);
    for (size_t i = 0; i < SM4_ROUNDS / 2; ++i) {
        const uint32_t t = rk[i];
        rk[i] = rk[31 - i];
        rk[31 - i] = t;
    }
}

void sm4_encrypt_block(const uint32_t rk[32], const unsigned char in[16], unsigned char out[16]) {
    const sm4_core *core = sm4_cores.active();
    core->crypt_blocks(rk, in, out, 1);
    scrub(core);
}

void sm4_decrypt_block(const uint32_t rk[32], const unsigned char in[16], unsigned char out[16]) {
    const sm4_core *core = sm4_cores.active();
    core->crypt_blocks_reversed(rk, in, out, 1);
    scrub(core);
}

// ---- modes ---------------------------------------------------------------

void sm4_key_setup(sm4_key_ctx *ctx, const unsigned char key[16]) { sm4_expand_key(ctx->rk, key); }

void sm4_ecb_encrypt(const sm4_key_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    const sm4_core *core = sm4_cores.active();
    core->crypt_blocks(ctx->rk, in, out, len / SM4_BLOCK);
    scrub(core);
}

void sm4_ecb_decrypt(const sm4_key_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    const sm4_core *core = sm4_cores.active();
    core->crypt_blocks_reversed(ctx->rk, in, out, len / SM4_BLOCK);
    scrub(core);
}

void sm4_ofb_crypt(sm4_mode_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    const sm4_core *core = sm4_cores.active();
    core->ofb(ctx->rk, ctx->iv, in, out, len / SM4_BLOCK);
    scrub(core);
}

void sm4_mode_setup_encrypt(sm4_mode_ctx *ctx, const unsigned char *key, const unsigned char *iv) {
    if (iv != nullptr) std::memcpy(ctx->iv, iv, SM4_BLOCK);
    if (key != nullptr) sm4_expand_key(ctx->rk, key);
}

void sm4_mode_setup_decrypt(sm4_mode_ctx *ctx, const unsigned char *key, const unsigned char *iv) {
    if (iv != nullptr) std::memcpy(ctx->iv, iv, SM4_BLOCK);
    if (key == nullptr) return;
    if (ctx->mode == SM4_MODE_CBC)
        sm4_expand_key_reversed(ctx->rk, key);
    else
        sm4_expand_key(ctx->rk, key);
}

void sm4_cbc_crypt(sm4_mode_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    const sm4_core *core = sm4_cores.active();
    if (ctx->direction == SM4_DIR_ENCRYPT)
        core->cbc_encrypt(ctx->rk, ctx->iv, in, out, len / SM4_BLOCK);
    else
        core->cbc_decrypt(ctx->rk, ctx->iv, in, out, len / SM4_BLOCK);
    scrub(core);
}

void sm4_cfb_crypt(sm4_mode_ctx *ctx, size_t len, const unsigned char *in, unsigned char *out) {
    const sm4_core *core = sm4_cores.active();
    if (ctx->direction == SM4_DIR_ENCRYPT)
        core->cfb_encrypt(ctx->rk, ctx->iv, in, out, len / SM4_BLOCK);
    else
        core->cfb_decrypt(ctx->rk, ctx->iv, in, out, len / SM4_BLOCK);
    scrub(core);
}

int sm4_cbc_block(sm4_mode_ctx *ctx, const unsigned char in[16], unsigned char out[16]) {
    sm4_cbc_crypt(ctx, SM4_BLOCK, in, out);
    return 0;
}

int sm4_cfb_block(sm4_mode_ctx *ctx, const unsigned char in[16], unsigned char out[16]) {
    sm4_cfb_crypt(ctx, SM4_BLOCK, in, out);
    return 0;
}
