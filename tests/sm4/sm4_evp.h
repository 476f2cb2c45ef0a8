// OpenSSL's EVP SM4 as the reference peer for the SM4 tests.
#pragma once

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "test_support.h"

namespace sm4test {

using testsupport::Bytes;

enum class Mode { Ecb, Cbc, Cfb, Ofb };

inline const char *mode_name(Mode m) {
    switch (m) {
        case Mode::Ecb: return "ECB";
        case Mode::Cbc: return "CBC";
        case Mode::Cfb: return "CFB";
        case Mode::Ofb: return "OFB";
    }
    return "?";
}

inline const EVP_CIPHER *evp_cipher(Mode m) {
    switch (m) {
        case Mode::Ecb: return EVP_sm4_ecb();
        case Mode::Cbc: return EVP_sm4_cbc();
        case Mode::Cfb: return EVP_sm4_cfb128();
        case Mode::Ofb: return EVP_sm4_ofb();
    }
    return nullptr;
}

// One whole message through EVP. With pad, PKCS#7 padding is applied on
// encryption and checked on decryption (throws when the check fails).
inline Bytes evp_crypt(Mode m, bool encrypt, const unsigned char *key, const unsigned char *iv,
                       const Bytes &in, bool pad) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) throw std::runtime_error("EVP_CIPHER_CTX_new");
    Bytes out(in.size() + 32);
    int n1 = 0, n2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, evp_cipher(m), nullptr, key, m == Mode::Ecb ? nullptr : iv,
                                encrypt ? 1 : 0) == 1;
    // EVP pads stream modes only through EVP_CIPH_FLAG; emulate PKCS#7 for
    // CFB and OFB by hand so that every mode pads the same way.
    const bool block_mode = m == Mode::Ecb || m == Mode::Cbc;
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, pad && block_mode ? 1 : 0) == 1;
    Bytes src = in;
    if (pad && !block_mode && encrypt) {
        size_t p = 16 - src.size() % 16;
        src.insert(src.end(), p, static_cast<unsigned char>(p));
    }
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &n1, src.data(), static_cast<int>(src.size())) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("EVP SM4 failed");
    out.resize(static_cast<size_t>(n1 + n2));
    if (pad && !block_mode && !encrypt) {
        if (out.empty()) throw std::runtime_error("empty padded plaintext");
        size_t p = out.back();
        if (p < 1 || p > 16 || p > out.size()) throw std::runtime_error("bad pad");
        for (size_t i = out.size() - p; i < out.size(); ++i)
            if (out[i] != p) throw std::runtime_error("bad pad");
        out.resize(out.size() - p);
    }
    return out;
}

inline Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<unsigned char>(x);
    }
    return b;
}

}  // namespace sm4test
