// SM4 with a secret key, IV and data: every mode, both directions, padding
// on and off, one-shot and streaming, with lengths that reach the
// multi-block passes and their tails (see kBlocks). Under memcheck each
// call must cause no report at all; every result is then checked against
// OpenSSL's SM4.
//
// The cases run on the core of the process: under Valgrind, CPUID shows
// AVX2 and AES-NI but no VAES, so the avx2 core (the vaes core's pass with
// 128-bit aesenclast); CI runs the program under memcheck once more with
// DOVOD_TEST_CPU=aesni, =aesni-sse and =portable (.ci/memcheck.py), for
// those cores.
//
// The sanctioned verdict: a padded decryption's pad check (src/api/sm4.cpp)
// makes public whether the pad is sound and, when it is, the plaintext
// length; a refused pad's last byte goes into the error record's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>

#include "ct_harness.h"
#include "dovod.h"
#include "sm4/core.h"
#include "sm4_reference.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

struct ModeCase {
    const char *name;
    uint32_t alg;
};

const ModeCase kModes[] = {
    {"ECB", SM4_ALG_ECB}, {"CBC", SM4_ALG_CBC}, {"CFB", SM4_ALG_CFB}, {"OFB", SM4_ALG_OFB}};

// Block counts: the single-block path of every core (1); a pass of the
// aesni core (8), of the vaes and avx2 cores (16) and of the portable core (32, here
// with a lone block after it, 33), with tails and partial passes between.
const size_t kBlocks[] = {1, 2, 3, 8, 9, 15, 16, 17, 33};

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + seed * 7 + 1);
    return b;
}

// One object, made from a secret key and IV inside the watch.
struct SecretObj {
    SM_HANDLE h = nullptr;
    Bytes key, iv;
    SecretObj(uint32_t alg, bool pad, unsigned seed) : key(pattern(16, seed)), iv(pattern(16, seed + 50)) {
        ct::secret(key.data(), key.size());
        ct::secret(iv.data(), iv.size());
        uint32_t rc;
        {
            ct::Watch watch;
            rc = SM_CreateSM4Obj(&h, alg, 0, key.data(), iv.data(), pad ? SM4_PADDING_PKCS7 : 0);
        }
        EXPECT_EQ(rc, SM_OK);
        ct::publish(key.data(), key.size());
        ct::publish(iv.data(), iv.size());
    }
    ~SecretObj() { SM_DestroySM4Obj(h); }
};

// Under memcheck the output of a call on secrets is secret: the marks
// reached the core, so the call was really checked.
void expect_secret(const Bytes &out) {
    if (ct::under_memcheck() && !out.empty()) {
        EXPECT_TRUE(ct::is_secret(out.data(), out.size())) << "the output does not depend on the marked secrets";
    }
}

TEST(CtSm4, OneShotEveryModeBothDirections) {
    for (const ModeCase &m : kModes)
        for (bool pad : {false, true})
            for (size_t blocks : kBlocks) {
                // Padded: a length that leaves a partial block to pad.
                const size_t len = 16 * blocks - (pad ? 5 : 0);
                SCOPED_TRACE(std::string(m.name) + (pad ? " padded " : " ") + std::to_string(len));
                SecretObj o(m.alg, pad, static_cast<unsigned>(blocks));
                Bytes pt = pattern(len, 3);
                const Bytes want = *sm4ref::encrypt(m.alg, o.key.data(), o.iv.data(), pad, pt);
                Bytes ct(want.size() + 16), back(want.size());
                uint32_t ct_len = static_cast<uint32_t>(ct.size()), back_len = 0;
                ct::secret(pt.data(), pt.size());
                uint32_t rc_enc, rc_dec;
                {
                    ct::Watch watch;
                    rc_enc = SM_Sm4Encrypt(o.h, pt.data(), static_cast<uint32_t>(len), ct.data(), &ct_len);
                    // Decryption of the (still secret) ciphertext.
                    rc_dec = SM_Sm4Decrypt(o.h, ct.data(), ct_len, back.data(), &back_len);
                }
                ASSERT_EQ(rc_enc, SM_OK);
                ASSERT_EQ(rc_dec, SM_OK);
                ct.resize(ct_len);
                back.resize(back_len);
                expect_secret(ct);
                expect_secret(back);
                ct::publish(pt.data(), pt.size());
                ct::publish(ct.data(), ct.size());
                ct::publish(back.data(), back.size());
                EXPECT_EQ(ct, want);
                EXPECT_EQ(back, pt);
            }
}

TEST(CtSm4, StreamingEveryModeBothDirections) {
    // Pieces that leave bytes held across calls and end inside a pass.
    const std::vector<size_t> pieces = {5, 16 * 9 + 3, 16 * 17 + 1, 7};
    size_t total = 0;
    for (size_t p : pieces) total += p;
    for (const ModeCase &m : kModes)
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (encrypt ? " encrypt" : " decrypt"));
            SecretObj o(m.alg, true, 9);
            const Bytes pt = pattern(total, 4);
            const Bytes ctext = *sm4ref::encrypt(m.alg, o.key.data(), o.iv.data(), true, pt);
            Bytes in = encrypt ? pt : ctext;
            std::vector<size_t> ps = pieces;
            if (!encrypt) ps.back() += in.size() - total;
            Bytes out(in.size() + 32);
            ct::secret(in.data(), in.size());
            size_t pos = 0, done = 0;
            uint32_t rc = SM_OK;
            {
                ct::Watch watch;
                for (size_t p : ps) {
                    uint32_t len = 0;
                    rc |= encrypt ? SM_Sm4EncryptUpdate(o.h, in.data() + pos, static_cast<uint32_t>(p), out.data() + done, &len)
                                  : SM_Sm4DecryptUpdate(o.h, in.data() + pos, static_cast<uint32_t>(p), out.data() + done, &len);
                    pos += p;
                    done += len;
                }
                uint32_t len = 16;
                rc |= encrypt ? SM_Sm4EncryptFinal(o.h, out.data() + done, &len)
                              : SM_Sm4DecryptFinal(o.h, out.data() + done, &len);
                done += len;
            }
            ASSERT_EQ(rc, SM_OK);
            out.resize(done);
            expect_secret(out);
            ct::publish(in.data(), in.size());
            ct::publish(out.data(), out.size());
            EXPECT_EQ(out, encrypt ? ctext : pt);
        }
}

// The SM4 cores whose constant time is checked, and how. A core that some
// CPU would run and that is not listed fails the test below: whoever adds
// a core adds it here, with the way its constant time is shown.
const char *const kCheckedCores[] = {
    "portable",   // these cases under memcheck with DOVOD_TEST_CPU=portable
    "aesni",      // these cases under memcheck with DOVOD_TEST_CPU=aesni
    "aesni-sse",  // these cases under memcheck with DOVOD_TEST_CPU=aesni-sse
    "avx2",       // these cases under memcheck (Valgrind's CPUID has AVX2 and AES-NI)
    // Memcheck cannot run VAES. The vaes core is the avx2 core's code
    // (sm4/lanes.h on 256-bit registers) with one 256-bit aesenclast where
    // the avx2 core has two 128-bit ones.
    "vaes",
    // Nor the aarch64 SM4 instructions: the S-box is inside SM4E and
    // SM4EKEY, the state and round keys stay in registers, and only the
    // block count steers the loops (sm4/sm4e.cpp).
    "sm4e",
    // Nor NEON: the aese core is the aesni core's code (sm4/lanes.h) on
    // NEON registers, TBL for the byte shuffles of constant tables and
    // AESE for the AES rounds (sm4/aese.cpp).
    "aese",
};

TEST(CtSm4, EveryFeatureSetRunsACheckedCore) {
    // Every combination of the features this architecture detects
    // (base/cpu.h: cpu_feature_names()), the empty one included.
    uint32_t all = 0;
    for (const cpu_named &f : cpu_feature_names()) all |= f.features;
    for (uint32_t features = 0;; features = (features - all) & all) {
        const char *name = sm4_cores.for_features(features)->name;
        ASSERT_TRUE(std::any_of(std::begin(kCheckedCores), std::end(kCheckedCores),
                                [name](const char *c) { return std::string(c) == name; }))
            << "features 0x" << std::hex << features << " run the SM4 core \"" << name
            << "\", whose constant time nothing checks";
        if (features == all) break;
    }
}

TEST(CtSm4, RefusedPadRevealsOnlyTheVerdict) {
    // A ciphertext whose last plaintext byte is not a sound pad: the call is
    // refused, and only the verdict and that byte (the record's text) are
    // made public.
    for (const ModeCase &m : kModes) {
        SCOPED_TRACE(m.name);
        SecretObj o(m.alg, true, 21);
        Bytes pt = pattern(16 * 17, 5);
        pt.back() = 0;
        Bytes c = sm4ref::mode(m.alg, true, o.key.data(), o.iv.data(), pt);
        ct::secret(c.data(), c.size());
        Bytes out(c.size());
        uint32_t len = 0, rc;
        {
            ct::Watch watch;
            rc = SM_Sm4Decrypt(o.h, c.data(), static_cast<uint32_t>(c.size()), out.data(), &len);
        }
        EXPECT_EQ(rc, SM_ERR_INDATA);
        EXPECT_EQ(len, 0u);
        ct::publish(c.data(), c.size());
    }
}

}  // namespace
