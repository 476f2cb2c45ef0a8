// SM2 key management: generation, import and export of the private key
// ("priv") and the public point ("pub", "encoded-pub-key"), so that keys
// move between this provider and others (a key decoded from PEM by the
// default provider is exported from it and imported here).
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

#include "base/buffers.h"
#include "base/ct.h"
#include "base/random.h"
#include "sm2/sign.h"
#include "sm2_key.h"
#include "sm2p256/curve.h"
#include "sm2p256/scalar.h"
#include "sm2p256/sm2p256.h"

namespace dovod::prov {
namespace {

constexpr char kUnit[] = "provider/sm2-key";
constexpr int kSelectKeypair = OSSL_KEYMGMT_SELECT_KEYPAIR;

// pub = d*G and d prepared for signing into sign; false (a public
// verdict) when d (secret) cannot be a key: d is n or more, or d mod n
// cannot sign (0 or n - 1).
bool derive_public(const unsigned char d[32], unsigned char pub[65], sm2_sign_key *sign) {
    sm2p256_scalar s;
    uint64_t ok = sm2p256_scalar_from_bytes(&s, d);
    sm2p256_scalar_wipe(&s);
    ok &= sm2_sign_key_init(sign, d);
    pub[0] = 0x04;
    ok &= sm2p256_base_mul(pub + 1, d);
    ct_declassify(&ok, sizeof ok);
    return ok != 0;
}

// The same where only the verdict and the point are wanted.
bool derive_public(const unsigned char d[32], unsigned char pub[65]) {
    sm2_sign_key sign;
    const bool ok = derive_public(d, pub, &sign);
    sm2_sign_key_wipe(&sign);
    return ok;
}

// ---- OSSL_PARAM forms ---------------------------------------------------------

// An unsigned integer parameter (native byte order, any size) as 32
// big-endian bytes; false when it does not fit.
bool get_uint256(const OSSL_PARAM *p, unsigned char out[32]) {
    if (p->data_type != OSSL_PARAM_UNSIGNED_INTEGER || p->data == nullptr) return false;
    const auto *in = static_cast<const unsigned char *>(p->data);
    const size_t n = p->data_size;
    unsigned char high = 0;
    std::memset(out, 0, 32);
    for (size_t i = 0; i < n; ++i) {
        // Byte i counted from the least significant one.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const unsigned char b = in[n - 1 - i];
#else
        const unsigned char b = in[i];
#endif
        if (i < 32)
            out[31 - i] = b;
        else
            high |= b;
    }
    ct_declassify(&high, 1);
    return high == 0;
}

// 32 big-endian bytes into the native byte order of an unsigned integer
// parameter's buffer.
void to_native(const unsigned char in[32], unsigned char out[32]) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::memcpy(out, in, 32);
#else
    for (int i = 0; i < 32; ++i) out[i] = in[31 - i];
#endif
}

bool group_ok(const OSSL_PARAM params[]) {
    const OSSL_PARAM *p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
    if (p == nullptr) return true;
    const char *name = nullptr;
    return OSSL_PARAM_get_utf8_string_ptr(p, &name) == 1 &&
           (name_is(name, "SM2") || name_is(name, "1.2.156.10197.1.301"));
}

// A public point from its encoding (uncompressed, 65 bytes).
bool set_public(Sm2Key *key, const OSSL_PARAM *p) {
    const void *data = nullptr;
    size_t len = 0;
    if (OSSL_PARAM_get_octet_string_ptr(p, &data, &len) != 1 || len != 65 ||
        static_cast<const unsigned char *>(data)[0] != 0x04 ||
        sm2p256_point_check(static_cast<const unsigned char *>(data) + 1) != 1) {
        DOVOD_PROV_ERROR(key->prov, kBadPublicKey);
        return false;
    }
    std::memcpy(key->pub, data, 65);
    key->has_pub = true;
    return true;
}

// ---- the key manager -----------------------------------------------------------

void *key_new(void *provctx) {
    auto *key = make<Sm2Key>(kUnit, __LINE__);
    if (key == nullptr) {
        DOVOD_PROV_ERROR(static_cast<ProvCtx *>(provctx), kOutOfMemory);
        return nullptr;
    }
    key->prov = static_cast<ProvCtx *>(provctx);
    return key;
}

void key_free(void *key) { destroy(static_cast<Sm2Key *>(key), kUnit, __LINE__); }

void *key_dup(const void *from, int selection) {
    const auto *src = static_cast<const Sm2Key *>(from);
    auto *key = static_cast<Sm2Key *>(key_new(src->prov));
    if (key == nullptr) return nullptr;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && src->has_pub) {
        std::memcpy(key->pub, src->pub, 65);
        key->has_pub = true;
    }
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && src->has_priv) {
        std::memcpy(key->priv, src->priv, 32);
        key->sign = src->sign;
        key->has_priv = true;
    }
    return key;
}

int key_has(const void *vkey, int selection) {
    const auto *key = static_cast<const Sm2Key *>(vkey);
    if (key == nullptr) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->has_pub) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_priv) return 0;
    return 1;
}

int key_match(const void *va, const void *vb, int selection) {
    const auto *a = static_cast<const Sm2Key *>(va);
    const auto *b = static_cast<const Sm2Key *>(vb);
    if ((selection & kSelectKeypair) == 0) return 1;  // one curve: the domains always match
    // The public points decide when both have one (a private key
    // determines its point); else the private keys.
    if (a->has_pub && b->has_pub) return CRYPTO_memcmp(a->pub, b->pub, 65) == 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && a->has_priv && b->has_priv)
        return CRYPTO_memcmp(a->priv, b->priv, 32) == 0;
    return 0;
}

int key_import(void *vkey, int selection, const OSSL_PARAM params[]) {
    auto *key = static_cast<Sm2Key *>(vkey);
    if (!group_ok(params)) {
        DOVOD_PROV_ERROR(key->prov, kUnsupportedGroup);
        return 0;
    }
    if ((selection & kSelectKeypair) == 0) return 1;
    const OSSL_PARAM *priv = (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0
                                 ? OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PRIV_KEY)
                                 : nullptr;
    const OSSL_PARAM *pub = (selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0
                                ? OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY)
                                : nullptr;
    if (priv == nullptr && pub == nullptr) {
        DOVOD_PROV_ERROR(key->prov, kNoPublicKey);
        return 0;
    }
    if (pub != nullptr && !set_public(key, pub)) return 0;
    if (priv != nullptr) {
        SecretArray<32> d;
        unsigned char derived[65];
        sm2_sign_key sign;
        const bool ok = get_uint256(priv, d.b) && derive_public(d.b, derived, &sign);
        if (!ok) {
            sm2_sign_key_wipe(&sign);
            DOVOD_PROV_ERROR(key->prov, kBadPrivateKey);
            return 0;
        }
        // A pair whose point is not the private key's is refused: it would
        // sign with one key under the identity digest of another.
        if (key->has_pub && std::memcmp(key->pub, derived, 65) != 0) {
            sm2_sign_key_wipe(&sign);
            DOVOD_PROV_ERROR(key->prov, kBadPublicKey);
            key->has_pub = false;
            return 0;
        }
        std::memcpy(key->pub, derived, 65);
        key->has_pub = true;
        std::memcpy(key->priv, d.b, 32);
        key->sign = sign;
        sm2_sign_key_wipe(&sign);
        key->has_priv = true;
    }
    return 1;
}

const OSSL_PARAM kKeyTypes[] = {
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_PRIV_KEY, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM *key_types(int) { return kKeyTypes; }

int key_export(void *vkey, int selection, OSSL_CALLBACK *cb, void *cbarg) {
    auto *key = static_cast<Sm2Key *>(vkey);
    OSSL_PARAM params[4];
    size_t n = 0;
    char group[] = "SM2";
    SecretArray<32> priv;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && key->has_pub)
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, key->pub, 65);
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && key->has_priv) {
        to_native(key->priv, priv.b);
        params[n++] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, priv.b, 32);
    }
    params[n] = OSSL_PARAM_construct_end();
    return cb(params, cbarg);
}

const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
    OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
    OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_PRIV_KEY, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM *key_gettable_params(void *) { return kGettable; }

int key_get_params(void *vkey, OSSL_PARAM params[]) {
    auto *key = static_cast<Sm2Key *>(vkey);
    OSSL_PARAM *p;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) != nullptr && !OSSL_PARAM_set_int(p, 256)) return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) != nullptr && !OSSL_PARAM_set_int(p, 128))
        return 0;
    // The largest DER signature.
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) != nullptr && !OSSL_PARAM_set_int(p, 72)) return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) != nullptr &&
        !OSSL_PARAM_set_utf8_string(p, "SM3"))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) != nullptr && !OSSL_PARAM_set_utf8_string(p, "SM2"))
        return 0;
    for (const char *name : {OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY}) {
        if ((p = OSSL_PARAM_locate(params, name)) != nullptr &&
            (!key->has_pub || !OSSL_PARAM_set_octet_string(p, key->pub, 65)))
            return 0;
    }
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PRIV_KEY)) != nullptr) {
        if (!key->has_priv || p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return 0;
        p->return_size = 32;
        if (p->data != nullptr) {
            if (p->data_size < 32) return 0;
            SecretArray<32> native;
            to_native(key->priv, native.b);
            auto *out = static_cast<unsigned char *>(p->data);
            std::memset(out, 0, p->data_size);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            std::memcpy(out + p->data_size - 32, native.b, 32);
#else
            std::memcpy(out, native.b, 32);
#endif
        }
    }
    return 1;
}

const OSSL_PARAM kSettable[] = {
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM *key_settable_params(void *) { return kSettable; }

int key_set_params(void *vkey, const OSSL_PARAM params[]) {
    auto *key = static_cast<Sm2Key *>(vkey);
    const OSSL_PARAM *p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    if (p == nullptr) return 1;
    if (key->has_priv) {
        // The point of a private key is its own.
        Sm2Key probe = *key;
        const bool ok = set_public(&probe, p) && std::memcmp(probe.pub, key->pub, 65) == 0;
        dovod::wipe(&probe, sizeof probe);
        if (!ok) DOVOD_PROV_ERROR(key->prov, kBadPublicKey);
        return ok ? 1 : 0;
    }
    return set_public(key, p) ? 1 : 0;
}

int key_validate(const void *vkey, int selection, int) {
    const auto *key = static_cast<const Sm2Key *>(vkey);
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && (!key->has_pub || sm2p256_point_check(key->pub + 1) != 1))
        return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) {
        if (!key->has_priv) return 0;
        unsigned char derived[65];
        if (!derive_public(key->priv, derived)) return 0;
        if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && std::memcmp(derived, key->pub, 65) != 0) return 0;
    }
    return 1;
}

const char *key_operation_name(int) { return "SM2"; }

// ---- generation ---------------------------------------------------------------

struct GenCtx {
    ProvCtx *prov;
    int selection;
};

int gen_set_params(void *vgen, const OSSL_PARAM params[]) {
    auto *gen = static_cast<GenCtx *>(vgen);
    if (!group_ok(params)) {
        DOVOD_PROV_ERROR(gen->prov, kUnsupportedGroup);
        return 0;
    }
    return 1;
}

void *gen_init(void *provctx, int selection, const OSSL_PARAM params[]) {
    auto *gen = make<GenCtx>(kUnit, __LINE__);
    if (gen == nullptr) {
        DOVOD_PROV_ERROR(static_cast<ProvCtx *>(provctx), kOutOfMemory);
        return nullptr;
    }
    gen->prov = static_cast<ProvCtx *>(provctx);
    gen->selection = selection;
    if (!gen_set_params(gen, params)) {
        destroy(gen, kUnit, __LINE__);
        return nullptr;
    }
    return gen;
}

const OSSL_PARAM kGenSettable[] = {
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM *gen_settable_params(void *, void *) { return kGenSettable; }

void *gen(void *vgen, OSSL_CALLBACK *, void *) {
    auto *g = static_cast<GenCtx *>(vgen);
    auto *key = static_cast<Sm2Key *>(key_new(g->prov));
    if (key == nullptr || (g->selection & kSelectKeypair) == 0) return key;
    RandomFrom random(g->prov);
    // d uniform in [1, n - 2]: drawn from [1, n - 1], again when n - 1
    // (which cannot sign; probability 2^-256).
    SecretArray<32> d;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 8 || rand_scalar_bytes(d.b, SM2_CURVE.n) != 1) {
            DOVOD_PROV_ERROR(g->prov, kRandomFailed);
            key_free(key);
            return nullptr;
        }
        if (derive_public(d.b, key->pub, &key->sign)) break;
    }
    std::memcpy(key->priv, d.b, 32);
    key->has_priv = key->has_pub = true;
    return key;
}

void gen_cleanup(void *vgen) { destroy(static_cast<GenCtx *>(vgen), kUnit, __LINE__); }

}  // namespace
}  // namespace dovod::prov

using namespace dovod::prov;

#define FN(id, f) \
    { id, reinterpret_cast<void (*)()>(f) }
const OSSL_DISPATCH dovod_sm2_keymgmt_functions[] = {
    FN(OSSL_FUNC_KEYMGMT_NEW, key_new),
    FN(OSSL_FUNC_KEYMGMT_FREE, key_free),
    FN(OSSL_FUNC_KEYMGMT_DUP, key_dup),
    FN(OSSL_FUNC_KEYMGMT_HAS, key_has),
    FN(OSSL_FUNC_KEYMGMT_MATCH, key_match),
    FN(OSSL_FUNC_KEYMGMT_VALIDATE, key_validate),
    FN(OSSL_FUNC_KEYMGMT_IMPORT, key_import),
    FN(OSSL_FUNC_KEYMGMT_IMPORT_TYPES, key_types),
    FN(OSSL_FUNC_KEYMGMT_EXPORT, key_export),
    FN(OSSL_FUNC_KEYMGMT_EXPORT_TYPES, key_types),
    FN(OSSL_FUNC_KEYMGMT_GET_PARAMS, key_get_params),
    FN(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, key_gettable_params),
    FN(OSSL_FUNC_KEYMGMT_SET_PARAMS, key_set_params),
    FN(OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, key_settable_params),
    FN(OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, key_operation_name),
    FN(OSSL_FUNC_KEYMGMT_GEN_INIT, gen_init),
    FN(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, gen_set_params),
    FN(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, gen_settable_params),
    FN(OSSL_FUNC_KEYMGMT_GEN, gen),
    FN(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, gen_cleanup),
    {0, nullptr},
};
