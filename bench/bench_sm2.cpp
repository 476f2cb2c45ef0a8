// SM2 key generation and signatures, one stateless call each: ours through
// the exports (raw bytes in, raw or DER bytes out) beside OpenSSL 3.0's EVP
// SM2 (impl "openssl", the reference of each case) and OpenSSL's ECDSA on
// P-256 (impl "openssl-p256"), the curve it has tuned code for, as the
// measure of what a tuned curve reaches on this machine. OpenSSL is given
// its key as a ready EVP_PKEY and makes a fresh operation context per call.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench_keys.h"
#include "dovod.h"

namespace {

using bench::Bytes;

const unsigned char kId[] = "1234567812345678";
constexpr size_t kMessageBytes = 256;

// A message, its SM2 digest e under the SM2 key, and signatures of both
// kinds made beforehand for the verification cases.
struct Signatures {
    Bytes msg = Bytes(kMessageBytes, 0x5A);
    unsigned char e[32];
    unsigned char sig[64];  // ours of e, raw r || s
    Bytes sig_der;          // ours of the message, DER (SM_Sm2SignAsn1)
    Bytes openssl_der;      // OpenSSL's of e
    unsigned char p256_digest[32];
    Bytes p256_der;         // ECDSA of p256_digest

    Signatures() {
        const bench::Key &k = bench::sm2_key();
        uint32_t len = 0;
        SM_Hash(SM3_ALG_ID, msg.data(), static_cast<uint32_t>(msg.size()), k.pub, 65, kId, 16, e, &len);
        SM_Sm2HashSign(k.priv, e, sig);
        sig_der.resize(SM2_DER_SIGNATURE_MAX_BYTES);
        uint32_t der_len = 0;
        SM_Sm2SignAsn1(nullptr, k.priv, msg.data(), static_cast<uint32_t>(msg.size()), sig_der.data(),
                       &der_len);
        sig_der.resize(der_len);
        openssl_der = bench::pkey_sign(k.pkey, e, 32);
        for (int i = 0; i < 32; ++i) p256_digest[i] = static_cast<unsigned char>(i * 7);
        p256_der = bench::pkey_sign(bench::p256_key(), p256_digest, 32);
    }
};

const Signatures &sigs() {
    static const Signatures s;
    return s;
}

// ---- key generation ----------------------------------------------------------

void keygen_dovod(benchmark::State &state) {
    unsigned char priv[32], pub[65];
    for (auto _ : state) {
        if (SM_GenerateSM2key(priv, pub) != SM_OK) state.SkipWithError("key generation failed");
        benchmark::DoNotOptimize(pub);
    }
}

void keygen_openssl(benchmark::State &state, const char *type, const char *curve) {
    for (auto _ : state) {
        const dovod::Pkey pkey(curve != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve)
                                                : EVP_PKEY_Q_keygen(nullptr, nullptr, type));
        if (!pkey) state.SkipWithError("key generation failed");
    }
}

// ---- a 32-byte digest --------------------------------------------------------------

void sign_digest_dovod(benchmark::State &state) {
    const bench::Key &k = bench::sm2_key();
    unsigned char sig[64];
    for (auto _ : state) {
        if (SM_Sm2HashSign(k.priv, sigs().e, sig) != SM_OK) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(sig);
    }
}

void sign_digest_openssl(benchmark::State &state, EVP_PKEY *pkey, const unsigned char *digest) {
    unsigned char der[80];
    for (auto _ : state) {
        const dovod::PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
        size_t len = sizeof der;
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), der, &len, digest, 32) != 1)
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(der);
    }
}

void verify_digest_dovod(benchmark::State &state) {
    const bench::Key &k = bench::sm2_key();
    for (auto _ : state) {
        if (SM_Sm2HashSignVerify(k.pub, sigs().sig, sigs().e) != SM_OK) state.SkipWithError("not verified");
    }
}

void verify_digest_openssl(benchmark::State &state, EVP_PKEY *pkey, const unsigned char *digest,
                           const Bytes *der) {
    for (auto _ : state) {
        const dovod::PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
        if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
            EVP_PKEY_verify(ctx.get(), der->data(), der->size(), digest, 32) != 1)
            state.SkipWithError("not verified");
    }
}

// ---- a 256-byte message: SM2 with Z over the default identity and SM3;
// ECDSA P-256 with SHA-256 ------------------------------------------------------------

void sign_message_dovod(benchmark::State &state) {
    const bench::Key &k = bench::sm2_key();
    const Bytes &msg = sigs().msg;
    unsigned char der[SM2_DER_SIGNATURE_MAX_BYTES];
    uint32_t len = 0;
    for (auto _ : state) {
        if (SM_Sm2SignAsn1(nullptr, k.priv, msg.data(), static_cast<uint32_t>(msg.size()), der, &len) != SM_OK)
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(der);
    }
}

void verify_message_dovod(benchmark::State &state) {
    const bench::Key &k = bench::sm2_key();
    const Bytes &msg = sigs().msg;
    const Bytes &der = sigs().sig_der;
    for (auto _ : state) {
        if (SM_Sm2verifyAsn1(nullptr, k.pub, der.data(), static_cast<uint32_t>(der.size()), msg.data(),
                             static_cast<uint32_t>(msg.size())) != SM_OK)
            state.SkipWithError("not verified");
    }
}

// A digest-sign or -verify context for one message: SM2 takes the
// identity, P-256 none. The digest context borrows pctx, so it is released
// first (members go in reverse order).
struct MessageCtx {
    dovod::PkeyCtx pctx;
    dovod::MdCtx md;
    MessageCtx(EVP_PKEY *pkey, bool sm2, bool sign) : md(EVP_MD_CTX_new()) {
        if (!md) return;
        const EVP_MD *hash = sm2 ? EVP_sm3() : EVP_sha256();
        if (sm2) {
            pctx.reset(EVP_PKEY_CTX_new(pkey, nullptr));
            if (!pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kId, 16) != 1) {
                md.reset();
                return;
            }
            EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
        }
        const int ok = sign ? EVP_DigestSignInit(md.get(), nullptr, hash, nullptr, pkey)
                            : EVP_DigestVerifyInit(md.get(), nullptr, hash, nullptr, pkey);
        if (ok != 1) md.reset();
    }
    // Null when the context could not be made.
    EVP_MD_CTX *get() const { return md.get(); }
};

void sign_message_openssl(benchmark::State &state, EVP_PKEY *pkey, bool sm2) {
    const Bytes &msg = sigs().msg;
    unsigned char der[80];
    for (auto _ : state) {
        const MessageCtx ctx(pkey, sm2, true);
        size_t len = sizeof der;
        if (ctx.get() == nullptr || EVP_DigestSign(ctx.get(), der, &len, msg.data(), msg.size()) != 1)
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(der);
    }
}

void verify_message_openssl(benchmark::State &state, EVP_PKEY *pkey, bool sm2) {
    const Bytes &msg = sigs().msg;
    // SM2: our DER signature of the message; P-256: its own.
    Bytes der = sm2 ? sigs().sig_der : Bytes();
    if (!sm2) {
        const MessageCtx ctx(pkey, false, true);
        size_t len = 80;
        der.resize(len);
        if (ctx.get() == nullptr || EVP_DigestSign(ctx.get(), der.data(), &len, msg.data(), msg.size()) != 1)
            state.SkipWithError("signing failed");
        der.resize(len);
    }
    for (auto _ : state) {
        const MessageCtx ctx(pkey, sm2, false);
        if (ctx.get() == nullptr ||
            EVP_DigestVerify(ctx.get(), der.data(), der.size(), msg.data(), msg.size()) != 1)
            state.SkipWithError("not verified");
    }
}

const bool kRegistered = [] {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("sm2/keygen/dovod", keygen_dovod);
    RegisterBenchmark("sm2/keygen/openssl", [](benchmark::State &s) { keygen_openssl(s, "SM2", nullptr); });
    RegisterBenchmark("sm2/keygen/openssl-p256", [](benchmark::State &s) { keygen_openssl(s, "EC", "P-256"); });

    RegisterBenchmark("sm2/sign-digest/dovod", sign_digest_dovod);
    RegisterBenchmark("sm2/sign-digest/openssl",
                      [](benchmark::State &s) { sign_digest_openssl(s, bench::sm2_key().pkey, sigs().e); });
    RegisterBenchmark("sm2/sign-digest/openssl-p256",
                      [](benchmark::State &s) { sign_digest_openssl(s, bench::p256_key(), sigs().p256_digest); });

    RegisterBenchmark("sm2/verify-digest/dovod", verify_digest_dovod);
    RegisterBenchmark("sm2/verify-digest/openssl", [](benchmark::State &s) {
        verify_digest_openssl(s, bench::sm2_key().pkey, sigs().e, &sigs().openssl_der);
    });
    RegisterBenchmark("sm2/verify-digest/openssl-p256", [](benchmark::State &s) {
        verify_digest_openssl(s, bench::p256_key(), sigs().p256_digest, &sigs().p256_der);
    });

    RegisterBenchmark("sm2/sign-message-256/dovod", sign_message_dovod);
    RegisterBenchmark("sm2/sign-message-256/openssl",
                      [](benchmark::State &s) { sign_message_openssl(s, bench::sm2_key().pkey, true); });
    RegisterBenchmark("sm2/sign-message-256/openssl-p256",
                      [](benchmark::State &s) { sign_message_openssl(s, bench::p256_key(), false); });

    RegisterBenchmark("sm2/verify-message-256/dovod", verify_message_dovod);
    RegisterBenchmark("sm2/verify-message-256/openssl",
                      [](benchmark::State &s) { verify_message_openssl(s, bench::sm2_key().pkey, true); });
    RegisterBenchmark("sm2/verify-message-256/openssl-p256",
                      [](benchmark::State &s) { verify_message_openssl(s, bench::p256_key(), false); });
    return true;
}();

}  // namespace
