// OpenSSL's own SM2 (through EVP) as the peer that our DER forms must
// interoperate with: keys, encryption, decryption, signatures.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <optional>

#include "test_support.h"

namespace testsupport {

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

inline const unsigned char kDefaultId[] = "1234567812345678";
constexpr size_t kDefaultIdLen = 16;

// An SM2 key pair made by OpenSSL, with its raw forms.
struct PeerKey {
    Pkey pkey;
    unsigned char priv[32];
    unsigned char pub[65];  // 0x04 || x || y
};

inline PeerKey peer_generate() {
    PeerKey key;
    key.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    EXPECT_NE(key.pkey, nullptr);
    if (!key.pkey) return key;
    BIGNUM *d = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key.pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    EXPECT_EQ(BN_bn2binpad(d, key.priv, 32), 32);
    BN_clear_free(d);
    size_t pub_len = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key.pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, key.pub,
                                              sizeof(key.pub), &pub_len),
              1);
    EXPECT_EQ(pub_len, 65u);
    return key;
}

// OpenSSL's SM2 public key for a raw 65-byte key (byte 0 is taken as 0x04).
inline Pkey peer_public_key(const unsigned char pub[65]) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *pkey = nullptr;
    char group[] = "SM2";
    unsigned char point[65];
    std::memcpy(point, pub, 65);
    point[0] = 0x04;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return Pkey();
    return Pkey(pkey);
}

inline Bytes peer_encrypt(EVP_PKEY *pkey, const Bytes &msg) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    size_t out_len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, msg.data(), msg.size()) != 1) {
        ADD_FAILURE() << "OpenSSL refused to encrypt " << msg.size() << " bytes";
        return {};
    }
    Bytes out(out_len);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &out_len, msg.data(), msg.size()) != 1) {
        ADD_FAILURE() << "OpenSSL failed to encrypt " << msg.size() << " bytes";
        return {};
    }
    out.resize(out_len);
    return out;
}

inline std::optional<Bytes> peer_decrypt(EVP_PKEY *pkey, const Bytes &der) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    size_t out_len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &out_len, der.data(), der.size()) != 1)
        return std::nullopt;
    Bytes out(out_len + 1);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &out_len, der.data(), der.size()) != 1)
        return std::nullopt;
    out.resize(out_len);
    return out;
}

// A DER ciphertext SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3,
// OCTET STRING C2 } as OpenSSL's strict reader takes it apart (it refuses
// INTEGERs with superfluous leading octets), with OpenSSL's own DER of the
// same structure: equal to the input exactly when the input is DER.
struct PeerCipherParts {
    Bytes x, y, hash, c2;  // x and y as 32-byte values
    Bytes reencoded;
};

inline std::optional<PeerCipherParts> peer_parse_cipher_der(const Bytes &der) {
    const unsigned char *p = der.data();
    ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    if (seq == nullptr) return std::nullopt;
    std::optional<PeerCipherParts> out = PeerCipherParts{};
    auto integer32 = [](const ASN1_TYPE *t, Bytes &v) {
        if (ASN1_TYPE_get(t) != V_ASN1_INTEGER) return false;
        BIGNUM *bn = ASN1_INTEGER_to_BN(t->value.integer, nullptr);
        v.assign(32, 0);
        const bool ok = bn != nullptr && BN_bn2binpad(bn, v.data(), 32) == 32;
        BN_free(bn);
        return ok;
    };
    auto octets = [](const ASN1_TYPE *t, Bytes &v) {
        if (ASN1_TYPE_get(t) != V_ASN1_OCTET_STRING) return false;
        const ASN1_OCTET_STRING *o = t->value.octet_string;
        v.assign(ASN1_STRING_get0_data(o), ASN1_STRING_get0_data(o) + ASN1_STRING_length(o));
        return true;
    };
    unsigned char *re = nullptr;
    int re_len = -1;
    if (p != der.data() + der.size() || sk_ASN1_TYPE_num(seq) != 4 || !integer32(sk_ASN1_TYPE_value(seq, 0), out->x) ||
        !integer32(sk_ASN1_TYPE_value(seq, 1), out->y) || !octets(sk_ASN1_TYPE_value(seq, 2), out->hash) ||
        !octets(sk_ASN1_TYPE_value(seq, 3), out->c2) || (re_len = i2d_ASN1_SEQUENCE_ANY(seq, &re)) < 0)
        out.reset();
    else
        out->reencoded.assign(re, re + re_len);
    OPENSSL_free(re);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
}

// Signs or verifies a whole message with SM3 and the identity id.
inline Bytes peer_sign(EVP_PKEY *pkey, const Bytes &msg, const unsigned char *id = kDefaultId,
                       size_t id_len = kDefaultIdLen) {
    // The digest context borrows pctx: it is released after md.
    PkeyCtx pctx(EVP_PKEY_CTX_new(pkey, nullptr));
    MdCtx md(EVP_MD_CTX_new());
    EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx.get(), id, id_len), 1);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    size_t sig_len = 0;
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, pkey) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &sig_len, msg.data(), msg.size()) != 1) {
        ADD_FAILURE() << "OpenSSL refused to sign";
        return {};
    }
    Bytes sig(sig_len);
    if (EVP_DigestSign(md.get(), sig.data(), &sig_len, msg.data(), msg.size()) != 1) {
        ADD_FAILURE() << "OpenSSL failed to sign";
        return {};
    }
    sig.resize(sig_len);
    return sig;
}

inline bool peer_verify(EVP_PKEY *pkey, const Bytes &msg, const Bytes &sig,
                        const unsigned char *id = kDefaultId, size_t id_len = kDefaultIdLen) {
    // The digest context borrows pctx: it is released after md.
    PkeyCtx pctx(EVP_PKEY_CTX_new(pkey, nullptr));
    MdCtx md(EVP_MD_CTX_new());
    if (EVP_PKEY_CTX_set1_id(pctx.get(), id, id_len) != 1) return false;
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, pkey) != 1) return false;
    return EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

// Makes OpenSSL's generator fail (RAND_bytes and BN_rand_range) for the
// life of the object. The method interface is deprecated but still honoured.
class ScopedFailingRandom {
public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ScopedFailingRandom() : saved_(RAND_get_rand_method()) {
        static const RAND_METHOD failing = {nullptr, fail_bytes, nullptr, nullptr, fail_bytes,
                                            fail_status};
        EXPECT_EQ(RAND_set_rand_method(&failing), 1);
    }
    ~ScopedFailingRandom() { RAND_set_rand_method(saved_); }
#pragma GCC diagnostic pop
    ScopedFailingRandom(const ScopedFailingRandom &) = delete;
    ScopedFailingRandom &operator=(const ScopedFailingRandom &) = delete;

private:
    static int fail_bytes(unsigned char *, int) { return 0; }
    static int fail_status() { return 0; }
    const RAND_METHOD *saved_;
};

// Runs call with the n-th allocation of the support library failing, for
// n = 1, 2, ... until a run meets no injected failure. call returns whether
// the operation succeeded; it must fail whenever a failure was injected
// and succeed on the final, undisturbed run.
template <typename Call>
void sweep_allocations(const char *name, Call call) {
    for (uint64_t n = 1;; ++n) {
        KQ_MemFailAt(n);
        bool ok = call();
        bool injected = KQ_MemFailuresInjected() > 0;
        KQ_MemFailAt(0);
        if (!injected) {
            EXPECT_TRUE(ok) << name << ": no failure injected, yet it failed";
            break;
        }
        EXPECT_FALSE(ok) << name << ": allocation " << n << " failed unnoticed";
        ASSERT_LT(n, 1000u) << name;
    }
}

}  // namespace testsupport
