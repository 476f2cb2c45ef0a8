// SM2 key generation, digest-level signatures and hashing with an identity,
// through the exports, checked against OpenSSL's own SM2 and SM3.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "dovod.h"
#include "sm2_peer.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const Bytes kDefaultId = bytes_of("1234567812345678");
const Bytes kOrder = from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
// a || b || xG || yG of the recommended curve.
const Bytes kCurvePart = from_hex(
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Z assembled byte by byte as GM/T 0003.2 writes it, hashed by OpenSSL.
Bytes reference_z(const Bytes &pub65, const Bytes &id) {
    const size_t bits = id.size() * 8;
    Bytes in = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    in = concat(in, id);
    in = concat(in, kCurvePart);
    in.insert(in.end(), pub65.begin() + 1, pub65.end());
    return sm2peer::sm3(in);
}

Bytes e_of(const Bytes &pub65, const Bytes &id, const Bytes &msg) {
    Bytes e(32);
    uint32_t len = 0;
    EXPECT_EQ(SM_Hash(SM3_ALG_ID, msg.data(), static_cast<uint32_t>(msg.size()), pub65.data(), 65,
                      id.data(), static_cast<uint32_t>(id.size()), e.data(), &len),
              SM_OK);
    EXPECT_EQ(len, 32u);
    return e;
}

struct KeyPair {
    Bytes priv, pub;
};

KeyPair generate() {
    KeyPair k{Bytes(32), Bytes(65)};
    EXPECT_EQ(SM_GenerateSM2key(k.priv.data(), k.pub.data()), SM_OK);
    return k;
}

Bytes sign(const KeyPair &k, const Bytes &e) {
    Bytes sig(64);
    EXPECT_EQ(SM_Sm2HashSign(k.priv.data(), e.data(), sig.data()), SM_OK);
    return sig;
}

uint32_t verify(const Bytes &pub, const Bytes &sig, const Bytes &e) {
    return SM_Sm2HashSignVerify(pub.data(), sig.data(), e.data());
}

// Ours verify in OpenSSL and OpenSSL's verify here, for the default
// identity and for identities of other lengths (OpenSSL takes up to 8190
// bytes); that also shows our Z equals OpenSSL's.
TEST(Sm2Peer, SignaturesCrossVerifyWithOpenSsl) {
    const Bytes msg = bytes_of("message digest");
    struct IdCase {
        const char *what;
        Bytes id;
    };
    const IdCase ids[] = {
        {"default", kDefaultId},
        {"1 byte", Bytes{0x00}},
        {"830 bytes", Bytes(830, 'A')},
        {"831 bytes", Bytes(831, 'B')},
        {"4000 bytes", Bytes(4000, 0xC3)},
        {"8190 bytes", Bytes(8190, 'D')},
    };
    for (int round = 0; round < 2; ++round) {
        KeyPair ours = generate();
        const sm2peer::Key peer_key = sm2peer::generate();
        KeyPair theirs{Bytes(peer_key.priv, peer_key.priv + 32), Bytes(peer_key.pub, peer_key.pub + 65)};
        for (const KeyPair *k : {&ours, &theirs}) {
            dovod::Pkey pkey = sm2peer::key_from_raw(k->priv.data(), k->pub.data());
            ASSERT_TRUE(pkey);
            for (const IdCase &c : ids) {
                SCOPED_TRACE(c.what);
                const Bytes e = e_of(k->pub, c.id, msg);
                const Bytes sig = sign(*k, e);
                EXPECT_TRUE(sm2peer::verify_der(pkey.get(), msg, sm2peer::raw_to_der(sig.data()), c.id));
                const Bytes theirs_sig = sm2peer::der_to_raw(sm2peer::sign_der(pkey.get(), msg, c.id));
                ASSERT_EQ(theirs_sig.size(), 64u);
                EXPECT_EQ(verify(k->pub, theirs_sig, e), SM_OK);
            }
        }
    }
}

TEST(Sm2Peer, IdentityDigestMatchesIndependentAssembly) {
    KeyPair k = generate();
    KeyPair low = k;
    // A key whose x starts with zero bytes still takes 32 bytes in Z.
    std::memset(low.pub.data() + 1, 0, 3);
    const Bytes msg = bytes_of("abc");
    for (const Bytes &id : {kDefaultId, Bytes{'x'}, Bytes(830, 1), Bytes(831, 2), Bytes(1024, 3),
                            Bytes(8191, 4)}) {
        for (const KeyPair *key : {&k, &low}) {
            SCOPED_TRACE(id.size());
            const Bytes z = reference_z(key->pub, id);
            EXPECT_EQ(to_hex(e_of(key->pub, id, msg)), to_hex(sm2peer::sm3(concat(z, msg))));
            // e of the empty message is SM3(Z).
            EXPECT_EQ(to_hex(e_of(key->pub, id, {})), to_hex(sm2peer::sm3(z)));
        }
    }
    // Byte 0 of the public key is not part of Z.
    Bytes other_lead = k.pub;
    other_lead[0] = 0x07;
    EXPECT_EQ(e_of(k.pub, kDefaultId, msg), e_of(other_lead, kDefaultId, msg));
}

TEST(Sm2Hash, LongIdentitiesAreRefusedFrom8192Bytes) {
    KeyPair k = generate();
    const Bytes id(8192, 'z');
    unsigned char digest[32];
    uint32_t len = 0;
    EXPECT_EQ(SM_Hash(SM3_ALG_ID, nullptr, 0, k.pub.data(), 65, id.data(), 8192, digest, &len),
              SM_ERR_FAIL);
    SM_HANDLE h = reinterpret_cast<SM_HANDLE>(1);
    EXPECT_EQ(SM_CreateHashObj(&h, SM3_ALG_ID, k.pub.data(), 65, id.data(), 8192), SM_ERR_FAIL);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(SM_CreateHashObj(&h, SM3_ALG_ID, k.pub.data(), 65, id.data(), 8191), SM_OK);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(SM_DestroyHashObj(h), SM_OK);
}

// A hash object with an identity gives what SM_Hash gives, whatever the
// pieces (including an empty first piece and no data at all).
TEST(Sm2Hash, ObjectsWithIdentityEqualOneShot) {
    KeyPair k = generate();
    const Bytes msg = bytes_of(std::string(300, 'm'));
    for (const Bytes &id : {kDefaultId, Bytes(900, 'i')}) {
        for (size_t cut : {size_t{0}, size_t{1}, size_t{64}, size_t{299}, msg.size()}) {
            SM_HANDLE h = nullptr;
            ASSERT_EQ(SM_CreateHashObj(&h, SM3_ALG_ID, k.pub.data(), 65, id.data(),
                                       static_cast<uint32_t>(id.size())),
                      SM_OK);
            ASSERT_EQ(SM_HashUpdate(h, msg.data(), static_cast<uint32_t>(cut)), SM_OK);
            ASSERT_EQ(SM_HashUpdate(h, msg.data() + cut, static_cast<uint32_t>(msg.size() - cut)),
                      SM_OK);
            Bytes digest(32);
            uint32_t len = 0;
            ASSERT_EQ(SM_HashFinal(h, digest.data(), &len), SM_OK);
            EXPECT_EQ(digest, e_of(k.pub, id, msg)) << id.size() << "/" << cut;
            SM_DestroyHashObj(h);
        }
        SM_HANDLE h = nullptr;
        ASSERT_EQ(SM_CreateHashObj(&h, SM3_ALG_ID, k.pub.data(), 65, id.data(),
                                   static_cast<uint32_t>(id.size())),
                  SM_OK);
        Bytes digest(32);
        uint32_t len = 0;
        ASSERT_EQ(SM_HashFinal(h, digest.data(), &len), SM_OK);
        EXPECT_EQ(digest, e_of(k.pub, id, {}));
        SM_DestroyHashObj(h);
    }
}

TEST(Sm2Verify, EveryBitFlipOfDigestOrSignatureFails) {
    KeyPair k = generate();
    const Bytes e = e_of(k.pub, kDefaultId, bytes_of("flip"));
    const Bytes sig = sign(k, e);
    ASSERT_EQ(verify(k.pub, sig, e), SM_OK);
    for (size_t bit = 0; bit < 256; ++bit) {
        Bytes bad = e;
        bad[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
        EXPECT_EQ(verify(k.pub, sig, bad), SM_ERR_FAIL) << "e bit " << bit;
    }
    for (size_t bit = 0; bit < 512; ++bit) {
        Bytes bad = sig;
        bad[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
        EXPECT_EQ(verify(k.pub, bad, e), SM_ERR_FAIL) << "signature bit " << bit;
    }
}

// Out-of-range r and s, s = n - r (t = 0), and keys that are not curve
// points, including the unset point the forgery r = e + x(s*G) needs.
TEST(Sm2Verify, InvalidValuesAndKeysFail) {
    KeyPair k = generate();
    const Bytes e = e_of(k.pub, kDefaultId, bytes_of("ranges"));
    const Bytes sig = sign(k, e);
    const Bytes r(sig.begin(), sig.begin() + 32), s(sig.begin() + 32, sig.end());
    const Bytes zero(32, 0), ff(32, 0xFF);

    dovod::Bn n(BN_bin2bn(kOrder.data(), 32, nullptr)), rb(BN_bin2bn(r.data(), 32, nullptr)), n_minus_r(BN_new());
    ASSERT_TRUE(n && rb && n_minus_r);
    ASSERT_EQ(BN_sub(n_minus_r.get(), n.get(), rb.get()), 1);
    Bytes s_neg_r(32);
    ASSERT_EQ(BN_bn2binpad(n_minus_r.get(), s_neg_r.data(), 32), 32);
    ASSERT_EQ(BN_add(rb.get(), rb.get(), n.get()), 1);  // r + n still fits in 256 bits for r < 2^256 - n
    Bytes r_plus_n(32);
    const bool r_plus_n_fits = BN_num_bytes(rb.get()) <= 32;
    if (r_plus_n_fits) {
        ASSERT_EQ(BN_bn2binpad(rb.get(), r_plus_n.data(), 32), 32);
    }

    struct Case {
        const char *what;
        Bytes r, s;
    };
    std::vector<Case> cases = {
        {"r = 0", zero, s},     {"s = 0", r, zero},        {"r = n", kOrder, s},
        {"s = n", r, kOrder},   {"r = 2^256 - 1", ff, s},  {"s = 2^256 - 1", r, ff},
        {"s = n - r", r, s_neg_r},
    };
    if (r_plus_n_fits) cases.push_back({"r + n", r_plus_n, s});
    for (const Case &c : cases) {
        EXPECT_EQ(verify(k.pub, concat(c.r, c.s), e), SM_ERR_FAIL) << c.what;
    }

    // Off-curve: y + 1; the coordinates of the point at infinity (0, 0);
    // x + p (unreduced, same point after reduction) is no field element.
    Bytes off = k.pub;
    off[64] ^= 1;
    Bytes origin(65, 0);
    origin[0] = 0x04;
    EXPECT_EQ(verify(off, sig, e), SM_ERR_FAIL);
    EXPECT_EQ(verify(origin, sig, e), SM_ERR_FAIL);

    // The forgery an unchecked key allows: (0, 0) is not on the curve but
    // has order 2 on y^2 = x^3 + ax, which the point formulas (blind to b)
    // then compute on. With t = r + s even, s*G + t*PA = s*G, so
    // r = e + x(s*G) would verify. Built with OpenSSL for a t that is even.
    dovod::EcGroup g(EC_GROUP_new_by_curve_name(NID_sm2));
    dovod::BnCtx ctx(BN_CTX_new());
    dovod::Bn sb(BN_new()), x(BN_new()), eb(BN_bin2bn(e.data(), 32, nullptr)), rr(BN_new()), t(BN_new());
    ASSERT_TRUE(g && ctx && sb && x && eb && rr && t);
    dovod::EcPoint sg(EC_POINT_new(g.get()));
    ASSERT_TRUE(sg);
    const BIGNUM *order = EC_GROUP_get0_order(g.get());
    Bytes forged(64);
    for (BN_ULONG sv = 12345;; ++sv) {
        ASSERT_EQ(BN_set_word(sb.get(), sv), 1);
        ASSERT_EQ(EC_POINT_mul(g.get(), sg.get(), sb.get(), nullptr, nullptr, ctx.get()), 1);
        ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), sg.get(), x.get(), nullptr, ctx.get()), 1);
        ASSERT_EQ(BN_mod_add(rr.get(), eb.get(), x.get(), order, ctx.get()), 1);
        ASSERT_EQ(BN_mod_add(t.get(), rr.get(), sb.get(), order, ctx.get()), 1);
        if (!BN_is_odd(t.get())) break;
    }
    ASSERT_EQ(BN_bn2binpad(rr.get(), forged.data(), 32), 32);
    ASSERT_EQ(BN_bn2binpad(sb.get(), forged.data() + 32, 32), 32);
    EXPECT_EQ(verify(origin, forged, e), SM_ERR_FAIL);

    // Byte 0 of the public key is not examined.
    Bytes lead = k.pub;
    lead[0] = 0x00;
    EXPECT_EQ(verify(lead, sig, e), SM_OK);
}

TEST(Sm2Sign, FreshNonceEachTimeAndLargeDigestsActAsResidues) {
    KeyPair k = generate();
    // e >= n: r = (e + x1) mod n, so e and e - n sign the same equation.
    const Bytes e_big = from_hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    dovod::Bn eb(BN_bin2bn(e_big.data(), 32, nullptr)), n(BN_bin2bn(kOrder.data(), 32, nullptr));
    ASSERT_TRUE(eb && n);
    ASSERT_EQ(BN_sub(eb.get(), eb.get(), n.get()), 1);
    Bytes e_res(32);
    ASSERT_EQ(BN_bn2binpad(eb.get(), e_res.data(), 32), 32);

    const Bytes s1 = sign(k, e_big), s2 = sign(k, e_big), s3 = sign(k, e_res);
    EXPECT_NE(s1, s2);
    for (const Bytes *s : {&s1, &s2, &s3}) {
        EXPECT_EQ(verify(k.pub, *s, e_big), SM_OK);
        EXPECT_EQ(verify(k.pub, *s, e_res), SM_OK);
    }
}

TEST(Sm2Keygen, KeysAreValidAndMatchOpenSsl) {
    dovod::EcGroup g(EC_GROUP_new_by_curve_name(NID_sm2));
    dovod::BnCtx ctx(BN_CTX_new());
    ASSERT_TRUE(g && ctx);
    for (int i = 0; i < 32; ++i) {
        KeyPair k = generate();
        ASSERT_EQ(k.pub[0], 0x04);
        dovod::SecretBn d(BN_bin2bn(k.priv.data(), 32, nullptr));
        dovod::EcPoint q(EC_POINT_new(g.get()));
        ASSERT_TRUE(d && q);
        EXPECT_FALSE(BN_is_zero(d.get()));
        EXPECT_LT(BN_cmp(d.get(), EC_GROUP_get0_order(g.get())), 0);
        ASSERT_EQ(EC_POINT_mul(g.get(), q.get(), d.get(), nullptr, nullptr, ctx.get()), 1);
        Bytes want(65);
        ASSERT_EQ(EC_POINT_point2oct(g.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, want.data(), 65, ctx.get()), 65u);
        EXPECT_EQ(to_hex(k.pub), to_hex(want));
    }
}

// A random source that fails, installed for one scope.
class FailingRandom {
public:
    FailingRandom() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        RAND_set_rand_method(&kMethod);
    }
    ~FailingRandom() { RAND_set_rand_method(nullptr); }
#pragma GCC diagnostic pop

private:
    static int fail_bytes(unsigned char *, int) { return 0; }
    static int ok_status() { return 1; }
    static constexpr RAND_METHOD kMethod = {nullptr, fail_bytes, nullptr, nullptr, fail_bytes,
                                            ok_status};
};

TEST(Sm2Random, FailingSourceFailsAndWritesNothing) {
    KeyPair k = generate();
    const Bytes e = e_of(k.pub, kDefaultId, bytes_of("r"));
    Bytes priv(32, 0xAA), pub(65, 0xBB), sig(64, 0xCC);
    std::string out;
    uint32_t gen_rc = 0, sign_rc = 0;
    {
        FailingRandom failing;
        testing::internal::CaptureStdout();
        gen_rc = SM_GenerateSM2key(priv.data(), pub.data());
        out = testing::internal::GetCapturedStdout();
        sign_rc = SM_Sm2HashSign(k.priv.data(), e.data(), sig.data());
    }
    EXPECT_EQ(gen_rc, SM_ERR_FAIL);
    EXPECT_EQ(out, "BN_rand_range\r\n");
    EXPECT_EQ(priv, Bytes(32, 0xAA));
    EXPECT_EQ(pub, Bytes(65, 0xBB));
    EXPECT_EQ(sign_rc, SM_ERR_FAIL);
    EXPECT_EQ(sig, Bytes(64, 0xCC));
    // And the source is back.
    EXPECT_EQ(SM_Sm2HashSign(k.priv.data(), e.data(), sig.data()), SM_OK);
    EXPECT_EQ(verify(k.pub, sig, e), SM_OK);
}

// d = n - 1: 1 + d has no inverse; d = 0 and d = n have no public key.
TEST(Sm2Sign, KeysWithoutASignatureFail) {
    Bytes n_minus_1 = kOrder;
    n_minus_1[31] -= 1;  // n ends in 0x23
    const Bytes e(32, 0x5A);
    for (const Bytes &d : {n_minus_1, Bytes(32, 0), kOrder}) {
        Bytes sig(64, 0xCC);
        EXPECT_EQ(SM_Sm2HashSign(d.data(), e.data(), sig.data()), SM_ERR_FAIL) << to_hex(d);
        EXPECT_EQ(sig, Bytes(64, 0xCC));
    }
}

// Every support-library allocation the exports make may fail: each call
// then reports SM_ERR_FAIL, writes nothing and leaks nothing; a later
// attempt succeeds.
class Sm2AllocFailure : public LeakCheck {};

template <typename Call>
void sweep(const char *what, Call call) {
    for (uint64_t n = 1;; ++n) {
        KQ_MemFailAt(n);
        const bool ok = call();
        const uint64_t injected = KQ_MemFailuresInjected();
        KQ_MemFailAt(0);
        if (injected == 0) {
            EXPECT_TRUE(ok) << what << ": no failure injected at " << n;
            return;
        }
        EXPECT_FALSE(ok) << what << ": reported success with allocation " << n << " failed";
        ASSERT_LT(n, 200u) << what;
    }
}

TEST_F(Sm2AllocFailure, ExportsFailCleanly) {
    KeyPair k = generate();
    const Bytes id(1000, 'q');
    const Bytes e = e_of(k.pub, kDefaultId, bytes_of("m"));
    const Bytes good_sig = sign(k, e);

    sweep("SM_GenerateSM2key", [] {
        Bytes priv(32, 0xAA), pub(65, 0xBB);
        testing::internal::CaptureStdout();
        const uint32_t rc = SM_GenerateSM2key(priv.data(), pub.data());
        testing::internal::GetCapturedStdout();
        if (rc != SM_OK) {
            EXPECT_EQ(rc, SM_ERR_FAIL);
            EXPECT_EQ(priv, Bytes(32, 0xAA));
            EXPECT_EQ(pub, Bytes(65, 0xBB));
        }
        return rc == SM_OK;
    });
    sweep("SM_Sm2HashSign", [&] {
        Bytes sig(64, 0xCC);
        const uint32_t rc = SM_Sm2HashSign(k.priv.data(), e.data(), sig.data());
        if (rc != SM_OK) {
            EXPECT_EQ(rc, SM_ERR_FAIL);
            EXPECT_EQ(sig, Bytes(64, 0xCC));
        }
        return rc == SM_OK;
    });
    sweep("SM_Sm2HashSignVerify", [&] { return verify(k.pub, good_sig, e) == SM_OK; });
    sweep("SM_Hash", [&] {
        unsigned char d[32];
        uint32_t len = 0;
        return SM_Hash(SM3_ALG_ID, nullptr, 0, k.pub.data(), 65, id.data(), 1000, d, &len) == SM_OK;
    });
    sweep("SM_CreateHashObj", [&] {
        SM_HANDLE h = nullptr;
        const uint32_t rc = SM_CreateHashObj(&h, SM3_ALG_ID, k.pub.data(), 65, id.data(), 1000);
        if (rc != SM_OK) {
            EXPECT_EQ(h, nullptr);
            return false;
        }
        SM_DestroyHashObj(h);
        return true;
    });
}

}  // namespace
