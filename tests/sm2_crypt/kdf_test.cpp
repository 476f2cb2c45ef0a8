// The key derivation function against OpenSSL's X9.63 KDF with SM3, which
// is the same construction: SM3(Z || ct) for ct = 1, 2, ... (32-bit
// big-endian), concatenated and cut to length.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <random>

#include "kq.h"
#include "sm/util.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

Bytes openssl_kdf(const Bytes &z, size_t out_len) {
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SM3";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char *>(z.data()),
                                          z.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(out_len);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

class Kdf : public testsupport::LeakCheck {};

TEST_F(Kdf, MatchesOpenSslAndIsSizedInWholeDigests) {
    std::mt19937 rng(5);
    for (size_t z_len : {size_t{64}, size_t{1}, size_t{100}}) {
        Bytes z(z_len);
        for (auto &b : z) b = static_cast<unsigned char>(rng());
        const Bytes before = z;
        for (size_t n : {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{1000},
                         size_t{70000}}) {
            SCOPED_TRACE(n);
            dovod::KqBlock t = sm2_kdf(z.data(), uint64_t{n} * 8, z.size());
            ASSERT_TRUE(t.ok());
            EXPECT_EQ(t.size(), (n + 31) / 32 * 32);
            // The tail of the last digest is part of the same digest.
            Bytes expect = openssl_kdf(z, t.size());
            EXPECT_EQ(testsupport::to_hex(t.data(), t.size()), testsupport::to_hex(expect));
        }
        EXPECT_EQ(z, before);
    }
    dovod::KqBlock empty = sm2_kdf(nullptr, 0, 0);
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.size(), 0u);
}

TEST_F(Kdf, RefusesWhatTheCounterCannotCoverAndFailedAllocations) {
    unsigned char z[64] = {};
    // 2^32 digests would need the counter to wrap.
    EXPECT_FALSE(sm2_kdf(z, (uint64_t{1} << 32) * 256, sizeof z).ok());
    KQ_MemFailAt(1);
    EXPECT_FALSE(sm2_kdf(z, 256, sizeof z).ok());
    KQ_MemFailAt(0);
}

}  // namespace
