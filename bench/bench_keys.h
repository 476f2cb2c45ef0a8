// Keys shared by the SM2 benchmarks: one SM2 key pair of OpenSSL's with its
// raw forms, and a P-256 key for OpenSSL's tuned curve.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

[[noreturn]] inline void die(const char *what) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
}

struct Key {
    EVP_PKEY *pkey = nullptr;
    unsigned char priv[32];
    unsigned char pub[65];  // 0x04 || x || y
    Key() {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        BIGNUM *d = nullptr;
        size_t len = 0;
        if (pkey == nullptr || EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 ||
            BN_bn2binpad(d, priv, 32) != 32 ||
            EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len) != 1 ||
            len != sizeof pub)
            die("SM2 key");
        BN_clear_free(d);
    }
    ~Key() { EVP_PKEY_free(pkey); }
};

inline const Key &sm2_key() {
    static const Key k;
    return k;
}

inline EVP_PKEY *p256_key() {
    static EVP_PKEY *const k = [] {
        EVP_PKEY *p = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        if (p == nullptr) die("P-256 key");
        return p;
    }();
    return k;
}

// OpenSSL's signature of a prepared digest (SM2 or ECDSA by the key), DER.
inline Bytes pkey_sign(EVP_PKEY *pkey, const unsigned char *digest, size_t len) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    Bytes der(80);
    size_t der_len = der.size();
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
        EVP_PKEY_sign(ctx, der.data(), &der_len, digest, len) != 1)
        die("signature");
    EVP_PKEY_CTX_free(ctx);
    der.resize(der_len);
    return der;
}

}  // namespace bench
