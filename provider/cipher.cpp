// SM4 as OpenSSL ciphers: ECB and CBC (block modes, PKCS#7 padding on or
// off), CFB-128, OFB and CTR (stream modes: any length in every update).
// Whole runs of blocks go to the SM4 core the process chose (sm4/core.h):
// ECB, CBC and CFB decryption and the CTR key stream as many independent
// blocks side by side.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "base/ct.h"
#include "base/buffers.h"
#include "base/bytes.h"
#include "base/wipe.h"
#include "common.h"
#include "sm4/sm4.h"

namespace dovod::prov {
namespace {

constexpr char kUnit[] = "provider/sm4";
constexpr size_t kKeyLen = 16;
constexpr size_t kIvLen = 16;
// Bytes a step of the buffered paths works on at a time (on the stack).
constexpr size_t kChunk = 1024;

enum class Mode { kEcb, kCbc, kCfb, kOfb, kCtr };

struct Sm4Op {
    ProvCtx *prov;
    Mode mode;
    bool enc;
    bool key_set;
    bool iv_set;
    unsigned int padding;    // block modes: PKCS#7 on (1) or off (0)
    sm4_key_ctx key;         // encryption-order round keys
    sm4_mode_ctx m;          // CBC, CFB, OFB: round keys as the direction needs, chaining register
    unsigned char iv[16];    // the IV as given
    unsigned char ctr[16];   // CTR: the next counter block
    unsigned char ks[16];    // stream modes: the key-stream block in use (CFB: in m.iv)
    unsigned int num;        // stream modes: bytes of the current key-stream block used
    unsigned char buf[16];   // block modes: input held back
    size_t buf_len;
};

bool is_block_mode(Mode mode) { return mode == Mode::kEcb || mode == Mode::kCbc; }

// ---- whole blocks ------------------------------------------------------------

// len (a multiple of 16) bytes through the block mode; in and out the same
// buffer or apart.
void block_run(Sm4Op *op, const unsigned char *in, unsigned char *out, size_t len) {
    if (len == 0) return;
    if (op->mode == Mode::kEcb) {
        if (op->enc)
            sm4_ecb_encrypt(&op->key, len, in, out);
        else
            sm4_ecb_decrypt(&op->key, len, in, out);
    } else {
        sm4_cbc_crypt(&op->m, len, in, out);
    }
}

// Writes `blocks` successive counter blocks, from ctr on, to stream and
// advances ctr past them: the counter block as a 128-bit big-endian
// number, in two 64-bit halves, its carry taken without a branch.
void ctr_blocks(unsigned char ctr[16], unsigned char *stream, size_t blocks) {
    uint64_t hi = load_be64(ctr), lo = load_be64(ctr + 8);
    for (size_t i = 0; i < blocks; ++i) {
        const uint64_t block[2] = {be64_bytes(hi), be64_bytes(lo)};
        std::memcpy(stream + 16 * i, block, 16);
        ++lo;
        hi += 1 ^ ((lo | (0 - lo)) >> 63);  // 1 when lo wrapped to 0
    }
    store_be64(ctr, hi);
    store_be64(ctr + 8, lo);
}

// len (a multiple of 16) bytes through the stream mode, starting at a
// block boundary.
void stream_blocks(Sm4Op *op, const unsigned char *in, unsigned char *out, size_t len) {
    switch (op->mode) {
    case Mode::kCfb:
        sm4_cfb_crypt(&op->m, len, in, out);
        break;
    case Mode::kOfb:
        sm4_ofb_crypt(&op->m, len, in, out);
        break;
    case Mode::kCtr: {
        // Counter blocks encrypted as one ECB run, then added to the data.
        alignas(16) unsigned char stream[kChunk];
        while (len > 0) {
            const size_t n = len < kChunk ? len : kChunk;
            ctr_blocks(op->ctr, stream, n / 16);
            sm4_ecb_encrypt(&op->key, n, stream, stream);
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(in[i] ^ stream[i]);
            in += n;
            out += n;
            len -= n;
        }
        dovod::wipe(stream, sizeof stream);
        break;
    }
    default:
        break;
    }
}

// ---- stream modes --------------------------------------------------------------

// One byte of a stream mode inside a key-stream block.
unsigned char stream_byte(Sm4Op *op, unsigned char in) {
    if (op->num == 0) {
        switch (op->mode) {
        case Mode::kCfb:  // the register becomes E(previous ciphertext block)
        case Mode::kOfb:  // the register becomes the next key-stream block
            sm4_encrypt_block(op->m.rk, op->m.iv, op->m.iv);
            break;
        default:  // CTR
            ctr_blocks(op->ctr, op->ks, 1);
            sm4_encrypt_block(op->key.rk, op->ks, op->ks);
            break;
        }
    }
    unsigned char out;
    if (op->mode == Mode::kCtr) {
        out = static_cast<unsigned char>(in ^ op->ks[op->num]);
    } else if (op->mode == Mode::kOfb) {
        out = static_cast<unsigned char>(in ^ op->m.iv[op->num]);
    } else {
        // CFB: the register fills with ciphertext as the block goes on.
        out = static_cast<unsigned char>(in ^ op->m.iv[op->num]);
        op->m.iv[op->num] = op->enc ? out : in;
    }
    op->num = (op->num + 1) % 16;
    return out;
}

void stream_run(Sm4Op *op, const unsigned char *in, unsigned char *out, size_t len) {
    while (len > 0 && op->num != 0) {
        *out++ = stream_byte(op, *in++);
        --len;
    }
    const size_t whole = len & ~size_t{15};
    stream_blocks(op, in, out, whole);
    in += whole;
    out += whole;
    len -= whole;
    while (len > 0) {
        *out++ = stream_byte(op, *in++);
        --len;
    }
}

// ---- operations ----------------------------------------------------------------

int set_ctx_params(void *vop, const OSSL_PARAM params[]);

int init(void *vop, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
         const OSSL_PARAM params[], bool enc) {
    auto *op = static_cast<Sm4Op *>(vop);
    if (iv != nullptr && op->mode != Mode::kEcb) {
        if (ivlen != kIvLen) {
            DOVOD_PROV_ERROR(op->prov, kBadIvLength);
            return 0;
        }
        std::memcpy(op->iv, iv, kIvLen);
        std::memcpy(op->m.iv, iv, kIvLen);
        std::memcpy(op->ctr, iv, kIvLen);
        op->iv_set = true;
    } else if (iv == nullptr && op->iv_set && op->mode != Mode::kCtr) {
        // A new start without an IV starts CBC, CFB and OFB again from the
        // IV given last, as OpenSSL's own ciphers do (a context reused for
        // the next message under the same key and IV); CTR goes on
        // counting.
        std::memcpy(op->m.iv, op->iv, kIvLen);
    }
    if (key != nullptr) {
        if (keylen != kKeyLen) {
            DOVOD_PROV_ERROR(op->prov, kBadKeyLength);
            return 0;
        }
        sm4_key_setup(&op->key, key);
        op->key_set = true;
    }
    op->enc = enc;
    op->buf_len = 0;
    op->num = 0;
    // The chained modes take the round keys in the order their direction
    // runs: CBC decryption reversed, everything else as expanded.
    op->m.direction = enc ? SM4_DIR_ENCRYPT : SM4_DIR_DECRYPT;
    const bool reversed = op->mode == Mode::kCbc && !enc;
    for (size_t i = 0; i < SM4_ROUNDS; ++i) op->m.rk[i] = op->key.rk[reversed ? SM4_ROUNDS - 1 - i : i];
    return set_ctx_params(op, params);
}

int encrypt_init(void *op, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
                 const OSSL_PARAM params[]) {
    return init(op, key, keylen, iv, ivlen, params, true);
}

int decrypt_init(void *op, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
                 const OSSL_PARAM params[]) {
    return init(op, key, keylen, iv, ivlen, params, false);
}

int update(void *vop, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in, size_t inl) {
    auto *op = static_cast<Sm4Op *>(vop);
    if (!op->key_set) {
        DOVOD_PROV_ERROR(op->prov, kNoKey);
        return 0;
    }
    if (!is_block_mode(op->mode)) {
        if (outsize < inl) {
            DOVOD_PROV_ERROR(op->prov, kOutputTooSmall);
            return 0;
        }
        stream_run(op, in, out, inl);
        *outl = inl;
        return 1;
    }
    // The bytes held back, then in: whole blocks of it go out, except that
    // decryption with padding keeps the last whole block for the final call.
    if (inl > SIZE_MAX - 16) {
        DOVOD_PROV_ERROR(op->prov, kTooLong);
        return 0;
    }
    const size_t total = op->buf_len + inl;
    size_t nout = total & ~size_t{15};
    if (!op->enc && op->padding != 0 && nout == total && nout > 0) nout -= 16;
    if (outsize < nout) {
        DOVOD_PROV_ERROR(op->prov, kOutputTooSmall);
        return 0;
    }
    if (op->buf_len == 0) {
        block_run(op, in, out, nout);
        op->buf_len = inl - nout;
        std::memcpy(op->buf, in + nout, op->buf_len);
    } else {
        // The output runs buf_len bytes behind the input, and out may be in:
        // before a step writes out[done, done + n) it has read in up to
        // there. step holds the bytes read and not yet processed.
        const size_t c = op->buf_len;
        alignas(16) unsigned char step[kChunk + 16];
        std::memcpy(step, op->buf, c);
        size_t held = c, read = 0, done = 0;
        while (done < nout) {
            const size_t n = nout - done < kChunk ? nout - done : kChunk;
            const size_t upto = done + n < inl ? done + n : inl;
            std::memcpy(step + held, in + read, upto - read);
            held += upto - read;
            read = upto;
            block_run(op, step, out + done, n);
            held -= n;
            std::memmove(step, step + n, held);
            done += n;
        }
        std::memcpy(op->buf, step, held);
        std::memcpy(op->buf + held, in + read, inl - read);
        op->buf_len = held + inl - read;
        dovod::wipe(step, sizeof step);
    }
    *outl = nout;
    return 1;
}

int final(void *vop, unsigned char *out, size_t *outl, size_t outsize) {
    auto *op = static_cast<Sm4Op *>(vop);
    if (!op->key_set) {
        DOVOD_PROV_ERROR(op->prov, kNoKey);
        return 0;
    }
    *outl = 0;
    if (!is_block_mode(op->mode)) return 1;
    if (op->padding == 0) {
        if (op->buf_len != 0) {
            DOVOD_PROV_ERROR(op->prov, kNotFullBlock);
            return 0;
        }
        return 1;
    }
    if (op->enc) {
        if (outsize < 16) {
            DOVOD_PROV_ERROR(op->prov, kOutputTooSmall);
            return 0;
        }
        const auto pad = static_cast<unsigned char>(16 - op->buf_len);
        std::memset(op->buf + op->buf_len, pad, pad);
        block_run(op, op->buf, out, 16);
        op->buf_len = 0;
        *outl = 16;
        return 1;
    }
    if (op->buf_len != 16) {
        DOVOD_PROV_ERROR(op->prov, kNotFullBlock);
        return 0;
    }
    dovod::SecretArray<16> plain;
    block_run(op, op->buf, plain.b, 16);
    op->buf_len = 0;
    // The pad checked without branching on the plaintext: only the verdict
    // and the length it gives are made public.
    const uint64_t pad = plain.b[15];
    uint64_t bad = ct_is_zero_mask(pad) | (uint64_t{0} - ((16 - pad) >> 63));
    for (uint64_t i = 0; i < 16; ++i) {
        const uint64_t in_pad = uint64_t{0} - ((15 - i - pad) >> 63);  // i >= 16 - pad
        bad |= in_pad & ~ct_is_zero_mask(plain.b[i] ^ pad);
    }
    uint64_t verdict[2] = {bad, pad};
    ct_declassify(verdict, sizeof verdict);
    if (verdict[0] != 0) {
        DOVOD_PROV_ERROR(op->prov, kBadPadding);
        return 0;
    }
    const size_t n = 16 - verdict[1];
    if (outsize < n) {
        DOVOD_PROV_ERROR(op->prov, kOutputTooSmall);
        return 0;
    }
    std::memcpy(out, plain.b, n);
    *outl = n;
    return 1;
}

// EVP_Cipher: the data as it is, no padding and nothing held back.
int cipher(void *vop, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in, size_t inl) {
    auto *op = static_cast<Sm4Op *>(vop);
    if (!op->key_set) {
        DOVOD_PROV_ERROR(op->prov, kNoKey);
        return 0;
    }
    if (outsize < inl) {
        DOVOD_PROV_ERROR(op->prov, kOutputTooSmall);
        return 0;
    }
    if (is_block_mode(op->mode)) {
        if (inl % 16 != 0) {
            DOVOD_PROV_ERROR(op->prov, kNotFullBlock);
            return 0;
        }
        block_run(op, in, out, inl);
    } else {
        stream_run(op, in, out, inl);
    }
    *outl = inl;
    return 1;
}

void freectx(void *op) { destroy(static_cast<Sm4Op *>(op), kUnit, __LINE__); }

void *dupctx(void *op) {
    auto *copy = make<Sm4Op>(kUnit, __LINE__);
    if (copy != nullptr) *copy = *static_cast<const Sm4Op *>(op);
    return copy;
}

// ---- parameters ----------------------------------------------------------------

const OSSL_PARAM kGettableCtx[] = {
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_PADDING, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_NUM, nullptr),
    OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_IV, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_UPDATED_IV, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM kSettableCtx[] = {
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_PADDING, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_NUM, nullptr),
    OSSL_PARAM_END,
};

const OSSL_PARAM *gettable_ctx_params(void *, void *) { return kGettableCtx; }
const OSSL_PARAM *settable_ctx_params(void *, void *) { return kSettableCtx; }

int get_ctx_params(void *vop, OSSL_PARAM params[]) {
    auto *op = static_cast<Sm4Op *>(vop);
    const size_t ivlen = op->mode == Mode::kEcb ? 0 : kIvLen;
    OSSL_PARAM *p;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN)) != nullptr && !OSSL_PARAM_set_size_t(p, kKeyLen))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN)) != nullptr && !OSSL_PARAM_set_size_t(p, ivlen))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_PADDING)) != nullptr && !OSSL_PARAM_set_uint(p, op->padding))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_NUM)) != nullptr && !OSSL_PARAM_set_uint(p, op->num))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IV)) != nullptr &&
        !OSSL_PARAM_set_octet_string(p, op->iv, ivlen))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_UPDATED_IV)) != nullptr &&
        !OSSL_PARAM_set_octet_string(p, op->mode == Mode::kCtr ? op->ctr : op->m.iv, ivlen))
        return 0;
    return 1;
}

int set_ctx_params(void *vop, const OSSL_PARAM params[]) {
    auto *op = static_cast<Sm4Op *>(vop);
    const OSSL_PARAM *p;
    if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_PADDING)) != nullptr) {
        unsigned int padding;
        if (!OSSL_PARAM_get_uint(p, &padding)) {
            DOVOD_PROV_ERROR(op->prov, kBadParameter);
            return 0;
        }
        op->padding = padding != 0 ? 1 : 0;
    }
    if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_NUM)) != nullptr && !is_block_mode(op->mode)) {
        // The stream modes take 0: the next byte starts a new key-stream
        // block. Any other position would take key-stream bytes that were
        // never made (or the plaintext itself, in CTR), so it is refused
        // rather than ignored.
        unsigned int num;
        if (!OSSL_PARAM_get_uint(p, &num) || num != 0) {
            DOVOD_PROV_ERROR(op->prov, kBadParameter);
            return 0;
        }
        op->num = 0;
    }
    if ((p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_KEYLEN)) != nullptr) {
        size_t keylen;
        if (!OSSL_PARAM_get_size_t(p, &keylen) || keylen != kKeyLen) {
            DOVOD_PROV_ERROR(op->prov, kBadKeyLength);
            return 0;
        }
    }
    return 1;
}

const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_MODE, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_BLOCK_SIZE, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_AEAD, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_CUSTOM_IV, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_CTS, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_HAS_RAND_KEY, nullptr),
    OSSL_PARAM_END,
};

const OSSL_PARAM *gettable_params(void *) { return kGettable; }

int get_params_of(OSSL_PARAM params[], unsigned int evp_mode, size_t ivlen, size_t block) {
    OSSL_PARAM *p;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_MODE)) != nullptr && !OSSL_PARAM_set_uint(p, evp_mode))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN)) != nullptr && !OSSL_PARAM_set_size_t(p, kKeyLen))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN)) != nullptr && !OSSL_PARAM_set_size_t(p, ivlen))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_BLOCK_SIZE)) != nullptr && !OSSL_PARAM_set_size_t(p, block))
        return 0;
    for (const char *flag : {OSSL_CIPHER_PARAM_AEAD, OSSL_CIPHER_PARAM_CUSTOM_IV, OSSL_CIPHER_PARAM_CTS,
                             OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, OSSL_CIPHER_PARAM_HAS_RAND_KEY})
        if ((p = OSSL_PARAM_locate(params, flag)) != nullptr && !OSSL_PARAM_set_int(p, 0)) return 0;
    return 1;
}

template <Mode M>
void *newctx(void *provctx) {
    auto *op = make<Sm4Op>(kUnit, __LINE__);
    if (op == nullptr) {
        DOVOD_PROV_ERROR(static_cast<ProvCtx *>(provctx), kOutOfMemory);
        return nullptr;
    }
    op->prov = static_cast<ProvCtx *>(provctx);
    op->mode = M;
    op->padding = 1;
    switch (M) {
    case Mode::kCbc:
        op->m.mode = SM4_MODE_CBC;
        break;
    case Mode::kCfb:
        op->m.mode = SM4_MODE_CFB;
        break;
    case Mode::kOfb:
        op->m.mode = SM4_MODE_OFB;
        break;
    default:
        break;
    }
    return op;
}

template <Mode M>
int get_params(OSSL_PARAM params[]) {
    switch (M) {
    case Mode::kEcb:
        return get_params_of(params, EVP_CIPH_ECB_MODE, 0, 16);
    case Mode::kCbc:
        return get_params_of(params, EVP_CIPH_CBC_MODE, kIvLen, 16);
    case Mode::kCfb:
        return get_params_of(params, EVP_CIPH_CFB_MODE, kIvLen, 1);
    case Mode::kOfb:
        return get_params_of(params, EVP_CIPH_OFB_MODE, kIvLen, 1);
    default:
        return get_params_of(params, EVP_CIPH_CTR_MODE, kIvLen, 1);
    }
}

}  // namespace
}  // namespace dovod::prov

using namespace dovod::prov;

#define FN(id, f) {id, reinterpret_cast<void (*)()>(f)}
#define DOVOD_SM4_FUNCTIONS(name, mode)                                        \
    const OSSL_DISPATCH name[] = {                                             \
        FN(OSSL_FUNC_CIPHER_NEWCTX, newctx<mode>),                             \
        FN(OSSL_FUNC_CIPHER_FREECTX, freectx),                                 \
        FN(OSSL_FUNC_CIPHER_DUPCTX, dupctx),                                   \
        FN(OSSL_FUNC_CIPHER_ENCRYPT_INIT, encrypt_init),                       \
        FN(OSSL_FUNC_CIPHER_DECRYPT_INIT, decrypt_init),                       \
        FN(OSSL_FUNC_CIPHER_UPDATE, update),                                   \
        FN(OSSL_FUNC_CIPHER_FINAL, final),                                     \
        FN(OSSL_FUNC_CIPHER_CIPHER, cipher),                                   \
        FN(OSSL_FUNC_CIPHER_GET_PARAMS, get_params<mode>),                     \
        FN(OSSL_FUNC_CIPHER_GETTABLE_PARAMS, gettable_params),                 \
        FN(OSSL_FUNC_CIPHER_GET_CTX_PARAMS, get_ctx_params),                   \
        FN(OSSL_FUNC_CIPHER_SET_CTX_PARAMS, set_ctx_params),                   \
        FN(OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS, gettable_ctx_params),         \
        FN(OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS, settable_ctx_params),         \
        {0, nullptr},                                                          \
    }

DOVOD_SM4_FUNCTIONS(dovod_sm4_ecb_functions, Mode::kEcb);
DOVOD_SM4_FUNCTIONS(dovod_sm4_cbc_functions, Mode::kCbc);
DOVOD_SM4_FUNCTIONS(dovod_sm4_cfb_functions, Mode::kCfb);
DOVOD_SM4_FUNCTIONS(dovod_sm4_ofb_functions, Mode::kOfb);
DOVOD_SM4_FUNCTIONS(dovod_sm4_ctr_functions, Mode::kCtr);
