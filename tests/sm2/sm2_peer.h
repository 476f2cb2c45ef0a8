// OpenSSL's own SM2 as a peer: keys from raw bytes, signatures over a
// message with a given identity, and the DER <-> r || s conversion.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

#include "test_support.h"

namespace peer {

using testsupport::Bytes;

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An SM2 key from the raw forms; priv may be empty (public key only).
inline Pkey make_key(const Bytes &priv, const Bytes &pub65) {
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    // An empty priv leaves d null, and that alone selects the public-key import below. A non-empty
    // priv must hold at least 32 bytes, since 32 are read whatever its size.
    BIGNUM *d = priv.empty() ? nullptr : BN_bin2bn(priv.data(), 32, nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub65.data(), 65);
    if (d != nullptr) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    // The builder keeps only pointers to the pushed values until this call copies them, so d and
    // pub65 must stay alive up to here.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY *pkey = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &pkey, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(d);
    return Pkey(pkey);
}

// A fresh key pair from OpenSSL in the raw forms.
inline void generate(Bytes &priv, Bytes &pub65) {
    EVP_PKEY *pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    ASSERT_NE(pkey, nullptr);
    BIGNUM *d = nullptr;
    // With d null on entry, the getter allocates the BIGNUM, which the caller then has to free.
    ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    priv.assign(32, 0);
    // Padding keeps the raw key at 32 bytes even when the number is shorter and has leading zero
    // bytes.
    ASSERT_EQ(BN_bn2binpad(d, priv.data(), 32), 32);
    BN_clear_free(d);
    pub65.assign(65, 0);
    size_t len = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub65.data(), 65, &len), 1);
    ASSERT_EQ(len, 65u);
    EVP_PKEY_free(pkey);
}

// Pads r and s to 32 bytes each, so s starts at offset 32 whatever the DER lengths were. Input
// that does not parse fails the test and yields 64 zero bytes.
inline Bytes der_to_raw(const Bytes &der) {
    // The decoder advances the pointer it is given, so it gets a copy.
    const unsigned char *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(sig, nullptr);
    Bytes raw(64, 0);
    if (sig == nullptr) return raw;
    EXPECT_EQ(BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32), 32);
    EXPECT_EQ(BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32), 32);
    ECDSA_SIG_free(sig);
    return raw;
}

inline Bytes raw_to_der(const unsigned char raw[64]) {
    ECDSA_SIG *sig = ECDSA_SIG_new();
    // The signature object takes ownership of both numbers; freeing it frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
    unsigned char *der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    // A failed encoding has a length of zero or less and gives an empty result.
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// The digest-sign context with the identity set on the key's context.
inline EVP_MD_CTX *md_ctx(EVP_PKEY *pkey, const Bytes &id, bool sign) {
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_GT(EVP_PKEY_CTX_set1_id(pctx, id.data(), static_cast<int>(id.size())), 0);
    // Attaching pctx this way leaves its ownership with the caller, so freeing mctx alone would
    // leak it; release the pair through free_md_ctx.
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    if (sign) {
        EXPECT_EQ(EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, pkey), 1);
    } else {
        EXPECT_EQ(EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, pkey), 1);
    }
    return mctx;
}

inline void free_md_ctx(EVP_MD_CTX *mctx) {
    // The key context is reachable only through mctx, so it goes first.
    EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(mctx));
    EVP_MD_CTX_free(mctx);
}

// OpenSSL's signature of msg under id, as r || s.
inline Bytes sign(EVP_PKEY *pkey, const Bytes &id, const Bytes &msg) {
    EVP_MD_CTX *mctx = md_ctx(pkey, id, true);
    // Ample room: two 32-byte integers with the top bit set take 35 bytes each in DER, 72 with the
    // sequence header.
    Bytes der(128);
    size_t len = der.size();
    EXPECT_EQ(EVP_DigestSign(mctx, der.data(), &len, msg.data(), msg.size()), 1);
    der.resize(len);
    free_md_ctx(mctx);
    return der_to_raw(der);
}

// OpenSSL's verdict on r || s over msg under id.
inline bool verify(EVP_PKEY *pkey, const Bytes &id, const Bytes &msg, const unsigned char raw[64]) {
    EVP_MD_CTX *mctx = md_ctx(pkey, id, false);
    Bytes der = raw_to_der(raw);
    int rc = EVP_DigestVerify(mctx, der.data(), der.size(), msg.data(), msg.size());
    free_md_ctx(mctx);
    // A mismatch gives 0 and other errors may be negative, so only 1 counts as valid.
    return rc == 1;
}

inline Bytes sm3(const Bytes &data) {
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr), 1);
    return out;
}

}  // namespace peer
