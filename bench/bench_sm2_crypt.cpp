// SM2 encryption and decryption, ours (raw and DER) against OpenSSL's EVP
// SM2, for 32-byte and 1 KiB messages.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "dovod.h"

namespace {

struct Key {
    EVP_PKEY *pkey = nullptr;
    unsigned char priv[32];
    unsigned char pub[65];
    Key() {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        BIGNUM *d = nullptr;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        BN_bn2binpad(d, priv, 32);
        BN_clear_free(d);
        size_t len = 0;
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len);
    }
    ~Key() { EVP_PKEY_free(pkey); }
};

const Key &key() {
    static Key k;
    return k;
}

std::vector<unsigned char> message(size_t n) {
    std::vector<unsigned char> m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 31 + 7);
    return m;
}

std::vector<unsigned char> openssl_encrypt(const std::vector<unsigned char> &msg) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key().pkey, nullptr);
    size_t len = 0;
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_encrypt(ctx, nullptr, &len, msg.data(), msg.size());
    std::vector<unsigned char> out(len);
    EVP_PKEY_encrypt(ctx, out.data(), &len, msg.data(), msg.size());
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

void BM_Sm2EncryptRaw(benchmark::State &state) {
    auto msg = message(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(msg.size() + 97);
    for (auto _ : state) {
        if (SM_EncryptSm2(key().pub, msg.data(), static_cast<uint32_t>(msg.size()), out.data()) != SM_OK)
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Sm2EncryptDer(benchmark::State &state) {
    auto msg = message(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(SM2_DER_CIPHER_MAX_BYTES(msg.size()));
    uint32_t len = 0;
    for (auto _ : state) {
        if (SM_EncryptSm2Asn1(key().pub, msg.data(), static_cast<uint32_t>(msg.size()), out.data(),
                              &len) != SM_OK)
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslEncrypt(benchmark::State &state) {
    auto msg = message(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(msg.size() + 200);
    for (auto _ : state) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key().pkey, nullptr);
        size_t len = out.size();
        if (EVP_PKEY_encrypt_init(ctx) != 1 ||
            EVP_PKEY_encrypt(ctx, out.data(), &len, msg.data(), msg.size()) != 1)
            state.SkipWithError("OpenSSL encryption failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Sm2DecryptRaw(benchmark::State &state) {
    auto msg = message(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> cipher(msg.size() + 97), plain(msg.size());
    SM_EncryptSm2(key().pub, msg.data(), static_cast<uint32_t>(msg.size()), cipher.data());
    uint32_t len = 0;
    for (auto _ : state) {
        if (SM_DecryptSm2(key().priv, cipher.data(), static_cast<uint32_t>(msg.size()), plain.data(),
                          &len) != SM_OK)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Sm2DecryptDer(benchmark::State &state) {
    auto msg = message(static_cast<size_t>(state.range(0)));
    auto der = openssl_encrypt(msg);
    std::vector<unsigned char> plain(der.size());
    uint32_t len = 0;
    for (auto _ : state) {
        if (SM_DecryptSm2Asn1(key().priv, der.data(), static_cast<uint32_t>(der.size()), plain.data(),
                              &len) != SM_OK)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslDecrypt(benchmark::State &state) {
    auto msg = message(static_cast<size_t>(state.range(0)));
    auto der = openssl_encrypt(msg);
    std::vector<unsigned char> plain(der.size());
    for (auto _ : state) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key().pkey, nullptr);
        size_t len = plain.size();
        if (EVP_PKEY_decrypt_init(ctx) != 1 ||
            EVP_PKEY_decrypt(ctx, plain.data(), &len, der.data(), der.size()) != 1)
            state.SkipWithError("OpenSSL decryption failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Sm2EncryptRaw)->Arg(32)->Arg(1024);
BENCHMARK(BM_Sm2EncryptDer)->Arg(32)->Arg(1024);
BENCHMARK(BM_OpenSslEncrypt)->Arg(32)->Arg(1024);
BENCHMARK(BM_Sm2DecryptRaw)->Arg(32)->Arg(1024);
BENCHMARK(BM_Sm2DecryptDer)->Arg(32)->Arg(1024);
BENCHMARK(BM_OpenSslDecrypt)->Arg(32)->Arg(1024);
