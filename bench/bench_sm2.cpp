// SM2 signing, verification and key generation: ours against OpenSSL's own
// SM2 through EVP, at the digest level and over a whole message with the
// default identity; and the scalar multiplications underneath.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "dovod.h"
#include "sm/ec_param.h"
#include "sm/sm2.h"
#include "sm/xy_ecpoint.h"

namespace {

const unsigned char kId[] = "1234567812345678";

struct Fixture {
    EVP_PKEY *pkey = nullptr;
    unsigned char priv[32];
    unsigned char pub[65];
    unsigned char e[32];
    unsigned char sig[64];
    std::vector<unsigned char> der;  // OpenSSL's signature of e
    std::vector<unsigned char> msg = std::vector<unsigned char>(256, 0x5A);

    Fixture() {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        BIGNUM *d = nullptr;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        BN_bn2binpad(d, priv, 32);
        BN_clear_free(d);
        size_t len = 0;
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, 65, &len);
        uint32_t elen = 0;
        SM_Hash(SM3_ALG_ID, msg.data(), static_cast<uint32_t>(msg.size()), pub, 65, kId, 16, e, &elen);
        SM_Sm2HashSign(priv, e, sig);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_sign_init(ctx);
        size_t dlen = 0;
        EVP_PKEY_sign(ctx, nullptr, &dlen, e, 32);
        der.resize(dlen);
        EVP_PKEY_sign(ctx, der.data(), &dlen, e, 32);
        der.resize(dlen);
        EVP_PKEY_CTX_free(ctx);
    }
    ~Fixture() { EVP_PKEY_free(pkey); }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// ---- digest level ----------------------------------------------------------

void BM_Sm2SignDigest_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    unsigned char sig[64];
    for (auto _ : state) {
        if (SM_Sm2HashSign(f.priv, f.e, sig) != SM_OK) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_Sm2SignDigest_Ours);

void BM_Sm2SignDigest_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    unsigned char der[80];
    for (auto _ : state) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
        size_t len = sizeof der;
        if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, der, &len, f.e, 32) != 1)
            state.SkipWithError("sign failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(der);
    }
}
BENCHMARK(BM_Sm2SignDigest_OpenSsl);

void BM_Sm2VerifyDigest_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        if (SM_Sm2HashSignVerify(f.pub, f.sig, f.e) != SM_OK) state.SkipWithError("verify failed");
    }
}
BENCHMARK(BM_Sm2VerifyDigest_Ours);

void BM_Sm2VerifyDigest_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
        if (EVP_PKEY_verify_init(ctx) != 1 ||
            EVP_PKEY_verify(ctx, f.der.data(), f.der.size(), f.e, 32) != 1)
            state.SkipWithError("verify failed");
        EVP_PKEY_CTX_free(ctx);
    }
}
BENCHMARK(BM_Sm2VerifyDigest_OpenSsl);

// ---- over a 256-byte message, default identity -------------------------------
// OpenSSL's key already holds the public key; ours derives it from d (the
// private key is all the message-level signing gets).

void BM_Sm2SignMessage_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    unsigned char sig[64];
    for (auto _ : state) {
        if (sm2_sign_message(nullptr, f.priv, f.msg.data(), static_cast<uint32_t>(f.msg.size()),
                             sig) != 1)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_Sm2SignMessage_Ours);

EVP_MD_CTX *md_ctx(EVP_PKEY *pkey, bool sign) {
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, kId, 16);
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    if (sign) {
        EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, pkey);
    } else {
        EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, pkey);
    }
    return mctx;
}

void free_md_ctx(EVP_MD_CTX *mctx) {
    EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(mctx));
    EVP_MD_CTX_free(mctx);
}

void BM_Sm2SignMessage_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    unsigned char der[80];
    for (auto _ : state) {
        EVP_MD_CTX *mctx = md_ctx(f.pkey, true);
        size_t len = sizeof der;
        if (EVP_DigestSign(mctx, der, &len, f.msg.data(), f.msg.size()) != 1)
            state.SkipWithError("sign failed");
        free_md_ctx(mctx);
        benchmark::DoNotOptimize(der);
    }
}
BENCHMARK(BM_Sm2SignMessage_OpenSsl);

void BM_Sm2VerifyMessage_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        if (sm2_verify_message(nullptr, f.pub + 1, f.pub + 33, f.sig, f.msg.data(),
                               static_cast<uint32_t>(f.msg.size())) != 1)
            state.SkipWithError("verify failed");
    }
}
BENCHMARK(BM_Sm2VerifyMessage_Ours);

void BM_Sm2VerifyMessage_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    // Our signature of the same message, in DER.
    ECDSA_SIG *s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(f.sig, 32, nullptr), BN_bin2bn(f.sig + 32, 32, nullptr));
    unsigned char *der = nullptr;
    const int der_len = i2d_ECDSA_SIG(s, &der);
    for (auto _ : state) {
        EVP_MD_CTX *mctx = md_ctx(f.pkey, false);
        if (EVP_DigestVerify(mctx, der, static_cast<size_t>(der_len), f.msg.data(), f.msg.size()) != 1)
            state.SkipWithError("verify failed");
        free_md_ctx(mctx);
    }
    OPENSSL_free(der);
    ECDSA_SIG_free(s);
}
BENCHMARK(BM_Sm2VerifyMessage_OpenSsl);

// ---- key generation ------------------------------------------------------------

void BM_Sm2Keygen_Ours(benchmark::State &state) {
    unsigned char priv[32], pub[65];
    for (auto _ : state) {
        if (SM_GenerateSM2key(priv, pub) != SM_OK) state.SkipWithError("keygen failed");
        benchmark::DoNotOptimize(pub);
    }
}
BENCHMARK(BM_Sm2Keygen_Ours);

void BM_Sm2Keygen_OpenSsl(benchmark::State &state) {
    for (auto _ : state) {
        EVP_PKEY *pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        if (pkey == nullptr) state.SkipWithError("keygen failed");
        EVP_PKEY_free(pkey);
    }
}
BENCHMARK(BM_Sm2Keygen_OpenSsl);

// ---- underneath ------------------------------------------------------------------

void BM_EcParamBuild(benchmark::State &state) {
    for (auto _ : state) {
        ec_param *p = ec_param_new_recommended();
        if (p == nullptr) state.SkipWithError("build failed");
        ec_param_free(p);
    }
}
BENCHMARK(BM_EcParamBuild);

// k*G with k = 1 and with a full-size k: equal times show the constant-time
// ladder (a variable-time method is many times faster for k = 1).
void BM_EcMulBase(benchmark::State &state) {
    ec_param *p = ec_param_new_recommended();
    xy_ecpoint *r = xy_ecpoint_new(p);
    BIGNUM *k = BN_new();
    if (state.range(0) == 1) {
        BN_one(k);
    } else {
        BN_hex2bn(&k, "C0FFEE0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789");
    }
    for (auto _ : state) {
        if (xy_ecpoint_mul_bn(r, p->G, k, p) != 1) state.SkipWithError("mul failed");
    }
    BN_free(k);
    xy_ecpoint_free(r);
    ec_param_free(p);
}
BENCHMARK(BM_EcMulBase)->Arg(1)->Arg(256);

}  // namespace
