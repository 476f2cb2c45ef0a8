// Reference SM4 from OpenSSL's own implementation (ECB, CBC, CFB128, OFB),
// with PKCS#7 padding done here so that it applies to every mode.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "dovod.h"

namespace ref {

using Bytes = std::vector<unsigned char>;

inline const EVP_CIPHER *sm4_cipher(uint32_t alg) {
    switch (alg) {
    case SM4_ALG_ECB: return EVP_sm4_ecb();
    case SM4_ALG_CBC: return EVP_sm4_cbc();
    case SM4_ALG_CFB: return EVP_sm4_cfb128();
    case SM4_ALG_OFB: return EVP_sm4_ofb();
    default: return nullptr;
    }
}

// The mode over whole blocks (data.size() a multiple of 16), from the IV.
inline Bytes sm4_blocks(uint32_t alg, const unsigned char *key, const unsigned char *iv, bool encrypt,
                        const Bytes &data) {
    static const unsigned char kZeroIv[16] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    if (ctx == nullptr ||
        EVP_CipherInit_ex(ctx, sm4_cipher(alg), nullptr, key, iv ? iv : kZeroIv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out.data() + n, &m) != 1)
        std::abort();
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

inline Bytes pkcs7_pad(const Bytes &m) {
    const size_t pad = 16 - m.size() % 16;
    Bytes p(m.size() + pad, static_cast<unsigned char>(pad));
    std::copy(m.begin(), m.end(), p.begin());
    return p;
}

// One-shot encryption as the library defines it; nullopt when refused.
inline std::optional<Bytes> sm4_encrypt(uint32_t alg, const unsigned char *key, const unsigned char *iv,
                                        bool padding, const Bytes &m) {
    if (padding) return sm4_blocks(alg, key, iv, true, pkcs7_pad(m));
    if (m.size() % 16 != 0) return std::nullopt;
    return sm4_blocks(alg, key, iv, true, m);
}

// One-shot decryption: whole blocks, and with padding a PKCS#7 pad of 1 to
// 16 equal bytes; nullopt when refused.
inline std::optional<Bytes> sm4_decrypt(uint32_t alg, const unsigned char *key, const unsigned char *iv,
                                        bool padding, const Bytes &c) {
    if (c.size() % 16 != 0 || (padding && c.empty())) return std::nullopt;
    Bytes p = sm4_blocks(alg, key, iv, false, c);
    if (!padding) return p;
    const unsigned pad = p.back();
    if (pad < 1 || pad > 16) return std::nullopt;
    for (size_t i = p.size() - pad; i < p.size(); ++i)
        if (p[i] != pad) return std::nullopt;
    p.resize(p.size() - pad);
    return p;
}

}  // namespace ref
