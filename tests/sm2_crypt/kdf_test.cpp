// The key derivation function against OpenSSL's X9.63 KDF with SM3, which
// is the same construction: SM3(Z || ct) for ct = 1, 2, ... (32-bit
// big-endian), concatenated and cut to length. Every SM3 core runs it in
// turn, so the lane kernels meet partial batches, counters that cross a
// byte, and Z lengths that put the counter across two words or into a
// second tail block.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstring>
#include <random>

#include "kq.h"
#include "owned.h"
#include "sm/sm3.h"
#include "sm/util.h"
#include "../sm3/sm3_cores.h"
#include "../sm3/sm3_reference.h"

namespace {

using testsupport::Bytes;
using sm3test::runnable_cores;
using sm3test::UseCore;

Bytes openssl_kdf(const Bytes &z, size_t out_len) {
    dovod::Owned<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(nullptr, "X963KDF", nullptr));
    dovod::Owned<EVP_KDF_CTX, EVP_KDF_CTX_free> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    EXPECT_TRUE(ctx);
    char digest[] = "SM3";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char *>(z.data()),
                                          z.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(out_len);
    EXPECT_EQ(ctx ? EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) : 0, 1);
    return out;
}

// OpenSSL refuses an empty Z: then the digests SM3(ct) one by one.
Bytes reference_kdf(const Bytes &z, size_t out_len) {
    if (!z.empty()) return openssl_kdf(z, out_len);
    Bytes out;
    for (uint32_t ct = 1; out.size() < out_len; ++ct) {
        const Bytes in = {static_cast<unsigned char>(ct >> 24), static_cast<unsigned char>(ct >> 16),
                          static_cast<unsigned char>(ct >> 8), static_cast<unsigned char>(ct)};
        const Bytes d = sm3test::openssl_sm3(in);
        out.insert(out.end(), d.begin(), d.end());
    }
    out.resize(out_len);
    return out;
}

class Kdf : public testsupport::LeakCheck {};

// Z of 64 bytes is what SM2 passes (x2 || y2): every output length up to
// 2,000 bytes (1 to 63 digests: every partial lane batch) and a large one.
TEST_F(Kdf, EveryCoreMatchesOpenSslForEveryLengthTo2000) {
    const Bytes z = sm3test::pseudo_random(64, 5);
    const Bytes want = openssl_kdf(z, 70000 + 32);
    for (const sm3_core *core : runnable_cores()) {
        UseCore use(core);
        SCOPED_TRACE(core->name);
        for (size_t n = 1; n <= 2000; ++n) {
            dovod::KqBlock t = sm2_kdf(z.data(), uint64_t{n} * 8, z.size());
            ASSERT_TRUE(t.ok());
            // The block holds whole digests; its tail is part of the last one.
            ASSERT_EQ(t.size(), (n + 31) / 32 * 32);
            ASSERT_EQ(0, std::memcmp(t.data(), want.data(), t.size())) << "length " << n;
        }
        dovod::KqBlock t = sm2_kdf(z.data(), uint64_t{70000} * 8, z.size());
        ASSERT_TRUE(t.ok());
        EXPECT_EQ(0, std::memcmp(t.data(), want.data(), t.size()));
    }
}

// Other lengths of Z place the counter at every offset within a word, at
// the end of the first tail block (51, 52), across into a second tail
// block (55 to 63), and after whole blocks of Z.
TEST_F(Kdf, EveryCoreMatchesOpenSslForEveryPlaceOfTheCounter) {
    std::mt19937 rng(9);
    for (size_t z_len : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{50}, size_t{51}, size_t{52},
                         size_t{53}, size_t{55}, size_t{59}, size_t{60}, size_t{61}, size_t{63},
                         size_t{65}, size_t{100}, size_t{128}, size_t{191}}) {
        Bytes z(z_len);
        for (auto &b : z) b = static_cast<unsigned char>(rng());
        const Bytes before = z;
        const Bytes want = reference_kdf(z, 19 * 32);
        for (const sm3_core *core : runnable_cores()) {
            UseCore use(core);
            SCOPED_TRACE(std::string(core->name) + " Z of " + std::to_string(z_len));
            for (size_t digests : {size_t{1}, size_t{3}, size_t{4}, size_t{8}, size_t{19}}) {
                dovod::KqBlock t = sm2_kdf(z.data(), uint64_t{digests} * 256, z.size());
                ASSERT_TRUE(t.ok());
                EXPECT_EQ(0, std::memcmp(t.data(), want.data(), t.size())) << digests << " digests";
            }
        }
        EXPECT_EQ(z, before);
    }
    dovod::KqBlock empty = sm2_kdf(nullptr, 0, 0);
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.size(), 0u);
}

// Runs that start elsewhere than 1: where the counter carries into its
// higher bytes within a batch, and up to the largest counter.
TEST_F(Kdf, EveryCoreCarriesTheCounterLikeThePortableCore) {
    const Bytes z = sm3test::pseudo_random(64, 6);
    for (uint32_t first : {0x000000FCu, 0x00FFFFFAu, 0xFFFFFFF0u}) {
        Bytes want(16 * 32);
        {
            UseCore use(&sm3_core_portable);
            sm3_kdf_digests(z.data(), z.size(), first, 16, want.data());
        }
        // Each digest on its own: SM3(Z || ct).
        for (uint32_t i = 0; i < 16; ++i) {
            Bytes in = z;
            for (int k = 3; k >= 0; --k) in.push_back(static_cast<unsigned char>((first + i) >> (8 * k)));
            ASSERT_EQ(Bytes(want.begin() + 32 * i, want.begin() + 32 * (i + 1)), sm3test::openssl_sm3(in));
        }
        for (const sm3_core *core : runnable_cores()) {
            UseCore use(core);
            Bytes got(16 * 32);
            sm3_kdf_digests(z.data(), z.size(), first, 16, got.data());
            EXPECT_EQ(got, want) << core->name << " from " << first;
        }
    }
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
