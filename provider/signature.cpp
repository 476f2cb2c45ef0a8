// SM2 signatures (GB/T 32918.2) in OpenSSL's DER form, SEQUENCE { r, s }:
// over a message with SM3 (e = SM3(Z || M), Z from the identity "distid")
// through DigestSign/DigestVerify, and over a 32-byte digest e through
// EVP_PKEY_sign/verify.
//
// Without a "distid" the identity is empty (ENTL = 0), as OpenSSL 3.0's
// own SM2 signatures over messages have it: a signature made there without
// an identity verifies here and the other way round. Callers that follow
// GM/T 0009's default identity set "distid" to "1234567812345678", as
// OpenSSL's X.509 code does for certificates.
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

#include "sm2/der.h"
#include "sm2/digest.h"
#include "sm2/sign.h"
#include "sm2_key.h"
#include "sm3/sm3.h"

namespace dovod::prov {
namespace {

constexpr char kUnit[] = "provider/sm2-sign";

// AlgorithmIdentifier of SM2 with SM3: SEQUENCE { OID 1.2.156.10197.1.501 }.
constexpr unsigned char kAlgorithmId[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};

struct SigOp {
    ProvCtx *prov;
    Sm2Key key;         // a copy of the key given at initialisation
    unsigned char *id;  // the identity, null when empty (support-library block)
    size_t id_len;
    bool started;  // Z absorbed into md
    sm3_ctx md;
};

void clear_id(SigOp *op) {
    if (op->id != nullptr) KQ_DebugFree(op->id, kUnit, __LINE__);
    op->id = nullptr;
    op->id_len = 0;
}

void *sig_newctx(void *provctx, const char *) {
    auto *op = make<SigOp>(kUnit, __LINE__);
    if (op == nullptr) {
        DOVOD_PROV_ERROR(static_cast<ProvCtx *>(provctx), kOutOfMemory);
        return nullptr;
    }
    op->prov = static_cast<ProvCtx *>(provctx);
    return op;
}

void sig_freectx(void *vop) {
    auto *op = static_cast<SigOp *>(vop);
    if (op == nullptr) return;
    clear_id(op);
    destroy(op, kUnit, __LINE__);
}

bool set_id(SigOp *op, const unsigned char *id, size_t len) {
    if (len > SM2_ID_MAX_LEN) {
        DOVOD_PROV_ERROR(op->prov, kIdTooLong);
        return false;
    }
    unsigned char *copy = nullptr;
    if (len > 0) {
        copy = static_cast<unsigned char *>(KQ_DebugMalloc(len, kUnit, __LINE__));
        if (copy == nullptr) {
            DOVOD_PROV_ERROR(op->prov, kOutOfMemory);
            return false;
        }
        std::memcpy(copy, id, len);
    }
    clear_id(op);
    op->id = copy;
    op->id_len = len;
    return true;
}

void *sig_dupctx(void *vop) {
    const auto *op = static_cast<const SigOp *>(vop);
    auto *copy = static_cast<SigOp *>(sig_newctx(op->prov, nullptr));
    if (copy == nullptr) return nullptr;
    *copy = *op;
    copy->id = nullptr;
    copy->id_len = 0;
    if (op->id_len > 0 && !set_id(copy, op->id, op->id_len)) {
        sig_freectx(copy);
        return nullptr;
    }
    return copy;
}

int sig_set_ctx_params(void *vop, const OSSL_PARAM params[]);

int sig_init(SigOp *op, void *provkey, const OSSL_PARAM params[], bool need_private) {
    const auto *key = static_cast<const Sm2Key *>(provkey);
    if (key != nullptr) op->key = *key;
    if (!op->key.has_pub) {
        DOVOD_PROV_ERROR(op->prov, kNoPublicKey);
        return 0;
    }
    if (need_private && !op->key.has_priv) {
        DOVOD_PROV_ERROR(op->prov, kNoPrivateKey);
        return 0;
    }
    op->started = false;
    return sig_set_ctx_params(op, params);
}

int sign_init(void *op, void *provkey, const OSSL_PARAM params[]) {
    return sig_init(static_cast<SigOp *>(op), provkey, params, true);
}
int verify_init(void *op, void *provkey, const OSSL_PARAM params[]) {
    return sig_init(static_cast<SigOp *>(op), provkey, params, false);
}

// r || s of the digest e into the DER form.
int sign_digest(SigOp *op, unsigned char *sig, size_t *siglen, size_t sigsize, const unsigned char e[32]) {
    unsigned char raw[64];
    RandomFrom random(op->prov);
    if (sm2_sign_digest_prepared(&op->key.sign, e, raw) != 1) {
        DOVOD_PROV_ERROR(op->prov, kSigningFailed);
        return 0;
    }
    unsigned char der[SM2_DER_SIGNATURE_MAX];
    const uint32_t n = sm2_der_sig_encode(raw, raw + 32, der);
    if (sigsize < n) {
        DOVOD_PROV_ERROR(op->prov, kOutputTooSmall);
        return 0;
    }
    std::memcpy(sig, der, n);
    *siglen = n;
    return 1;
}

// Only the DER form is taken: the decoder of the library's exports also
// reads INTEGERs with a leading zero octet too many and a 33rd octet it
// does not examine, and each of those would be another valid encoding of
// the same signature (a signature that can be changed and still verify).
// A signature is accepted when it is its own re-encoding.
int verify_digest(SigOp *op, const unsigned char *sig, size_t siglen, const unsigned char e[32]) {
    unsigned char raw[64], der[SM2_DER_SIGNATURE_MAX];
    if (siglen > SM2_DER_SIGNATURE_MAX || sm2_der_sig_decode(sig, static_cast<uint32_t>(siglen), raw, raw + 32) != 1 ||
        sm2_der_sig_encode(raw, raw + 32, der) != siglen || std::memcmp(der, sig, siglen) != 0) {
        DOVOD_PROV_ERROR(op->prov, kBadSignature);
        return 0;
    }
    return sm2_verify_digest(op->key.pub + 1, op->key.pub + 33, raw, e) == 1 ? 1 : 0;
}

int sign(void *vop, unsigned char *sig, size_t *siglen, size_t sigsize, const unsigned char *tbs, size_t tbslen) {
    auto *op = static_cast<SigOp *>(vop);
    if (sig == nullptr) {
        *siglen = SM2_DER_SIGNATURE_MAX;
        return 1;
    }
    if (tbslen != 32) {
        DOVOD_PROV_ERROR(op->prov, kBadDigestLength);
        return 0;
    }
    return sign_digest(op, sig, siglen, sigsize, tbs);
}

int verify(void *vop, const unsigned char *sig, size_t siglen, const unsigned char *tbs, size_t tbslen) {
    auto *op = static_cast<SigOp *>(vop);
    if (tbslen != 32) {
        DOVOD_PROV_ERROR(op->prov, kBadDigestLength);
        return 0;
    }
    return verify_digest(op, sig, siglen, tbs);
}

// ---- over messages -------------------------------------------------------------

int digest_init(void *vop, const char *mdname, void *provkey, const OSSL_PARAM params[], bool need_private) {
    auto *op = static_cast<SigOp *>(vop);
    if (mdname != nullptr && mdname[0] != '\0' && !is_sm3_name(mdname)) {
        DOVOD_PROV_ERROR(op->prov, kUnsupportedDigest);
        return 0;
    }
    return sig_init(op, provkey, params, need_private);
}

int digest_sign_init(void *op, const char *mdname, void *provkey, const OSSL_PARAM params[]) {
    return digest_init(op, mdname, provkey, params, true);
}
int digest_verify_init(void *op, const char *mdname, void *provkey, const OSSL_PARAM params[]) {
    return digest_init(op, mdname, provkey, params, false);
}

// Z of the identity and the key, absorbed before the first message byte:
// the identity may be set between initialisation and the first update.
bool start(SigOp *op) {
    if (op->started) return true;
    unsigned char z[32];
    // An empty identity reads no byte; the pointer only has to be valid.
    const unsigned char *id = op->id != nullptr ? op->id : SM2_DEFAULT_ID;
    const size_t id_len = op->id_len;
    if (sm2_z_digest(op->key.pub, id, static_cast<uint32_t>(id_len), z) != 1) {
        DOVOD_PROV_ERROR(op->prov, kIdTooLong);
        return false;
    }
    sm3_init(&op->md);
    sm3_update(&op->md, z, sizeof z);
    op->started = true;
    return true;
}

int digest_update(void *vop, const unsigned char *data, size_t len) {
    auto *op = static_cast<SigOp *>(vop);
    if (!start(op)) return 0;
    sm3_update(&op->md, data, len);
    return 1;
}

// e of the message so far; the context starts over for the next message.
bool finish(SigOp *op, unsigned char e[32]) {
    if (!start(op)) return false;
    sm3_final(&op->md, e);
    sm3_cleanse(&op->md);
    op->started = false;
    return true;
}

int digest_sign_final(void *vop, unsigned char *sig, size_t *siglen, size_t sigsize) {
    auto *op = static_cast<SigOp *>(vop);
    if (sig == nullptr) {
        *siglen = SM2_DER_SIGNATURE_MAX;
        return 1;
    }
    unsigned char e[32];
    if (!finish(op, e)) return 0;
    return sign_digest(op, sig, siglen, sigsize, e);
}

int digest_verify_final(void *vop, const unsigned char *sig, size_t siglen) {
    auto *op = static_cast<SigOp *>(vop);
    unsigned char e[32];
    if (!finish(op, e)) return 0;
    return verify_digest(op, sig, siglen, e);
}

// ---- parameters ----------------------------------------------------------------

const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_octet_string(OSSL_SIGNATURE_PARAM_ALGORITHM_ID, nullptr, 0),
    OSSL_PARAM_size_t(OSSL_SIGNATURE_PARAM_DIGEST_SIZE, nullptr),
    OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM kSettable[] = {
    OSSL_PARAM_size_t(OSSL_SIGNATURE_PARAM_DIGEST_SIZE, nullptr),
    OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_DIST_ID, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM *sig_gettable_ctx_params(void *, void *) { return kGettable; }
const OSSL_PARAM *sig_settable_ctx_params(void *, void *) { return kSettable; }

int sig_get_ctx_params(void *, OSSL_PARAM params[]) {
    OSSL_PARAM *p;
    if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_ALGORITHM_ID)) != nullptr &&
        !OSSL_PARAM_set_octet_string(p, kAlgorithmId, sizeof kAlgorithmId))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_DIGEST_SIZE)) != nullptr &&
        !OSSL_PARAM_set_size_t(p, SM3_DIGEST_LENGTH))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_DIGEST)) != nullptr &&
        !OSSL_PARAM_set_utf8_string(p, "SM3"))
        return 0;
    return 1;
}

int sig_set_ctx_params(void *vop, const OSSL_PARAM params[]) {
    auto *op = static_cast<SigOp *>(vop);
    const OSSL_PARAM *p;
    if ((p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_DIST_ID)) != nullptr) {
        const void *id = nullptr;
        size_t len = 0;
        if (op->started || OSSL_PARAM_get_octet_string_ptr(p, &id, &len) != 1) {
            DOVOD_PROV_ERROR(op->prov, kBadParameter);
            return 0;
        }
        if (!set_id(op, static_cast<const unsigned char *>(id), len)) return 0;
    }
    if ((p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_DIGEST_SIZE)) != nullptr) {
        size_t size = 0;
        if (OSSL_PARAM_get_size_t(p, &size) != 1 || size != SM3_DIGEST_LENGTH) {
            DOVOD_PROV_ERROR(op->prov, kUnsupportedDigest);
            return 0;
        }
    }
    if ((p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_DIGEST)) != nullptr) {
        const char *name = nullptr;
        if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1 || !is_sm3_name(name)) {
            DOVOD_PROV_ERROR(op->prov, kUnsupportedDigest);
            return 0;
        }
    }
    return 1;
}

}  // namespace
}  // namespace dovod::prov

using namespace dovod::prov;

#define FN(id, f) \
    { id, reinterpret_cast<void (*)()>(f) }
const OSSL_DISPATCH dovod_sm2_signature_functions[] = {
    FN(OSSL_FUNC_SIGNATURE_NEWCTX, sig_newctx),
    FN(OSSL_FUNC_SIGNATURE_FREECTX, sig_freectx),
    FN(OSSL_FUNC_SIGNATURE_DUPCTX, sig_dupctx),
    FN(OSSL_FUNC_SIGNATURE_SIGN_INIT, sign_init),
    FN(OSSL_FUNC_SIGNATURE_SIGN, sign),
    FN(OSSL_FUNC_SIGNATURE_VERIFY_INIT, verify_init),
    FN(OSSL_FUNC_SIGNATURE_VERIFY, verify),
    FN(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, digest_sign_init),
    FN(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, digest_update),
    FN(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, digest_sign_final),
    FN(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, digest_verify_init),
    FN(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, digest_update),
    FN(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, digest_verify_final),
    FN(OSSL_FUNC_SIGNATURE_GET_CTX_PARAMS, sig_get_ctx_params),
    FN(OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, sig_gettable_ctx_params),
    FN(OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, sig_set_ctx_params),
    FN(OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, sig_settable_ctx_params),
    {0, nullptr},
};
