// The provider through EVP, beside OpenSSL's default provider in the same
// library context: every result of ours checked against the default
// provider's for random inputs, keys, lengths and ways of feeding the data.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "provider_test.h"
#include "test_random.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace provider_test;

class ProviderEvp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = new Env(); }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
    }
    static Env *env;
    // The test's own stream of the run's seed (DOVOD_TEST_SEED).
    static uint64_t rng() { return dovod_test::rng()(); }

    Bytes random_bytes(size_t n) {
        Bytes b(n);
        for (auto &x : b) x = static_cast<unsigned char>(rng());
        return b;
    }
    size_t below(size_t n) { return n == 0 ? 0 : rng() % n; }
};
Env *ProviderEvp::env = nullptr;

Bytes digest(EVP_MD *md, const Bytes &msg, const std::vector<size_t> &cuts) {
    MdCtx ctx(EVP_MD_CTX_new());
    EXPECT_EQ(EVP_DigestInit_ex2(ctx.get(), md, nullptr), 1);
    size_t at = 0;
    for (size_t cut : cuts) {
        EXPECT_EQ(EVP_DigestUpdate(ctx.get(), msg.data() + at, cut - at), 1);
        at = cut;
    }
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), msg.data() + at, msg.size() - at), 1);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), &len), 1);
    out.resize(len);
    return out;
}

TEST_F(ProviderEvp, Sm3StandardVectors) {
    // GM/T 0004, examples 1 and 2.
    Md md = env->md("SM3", kOurs);
    ASSERT_TRUE(md);
    const std::string abc = "abc", abcd16 = std::string(64, ' ');
    std::string ex2;
    for (int i = 0; i < 16; ++i) ex2 += "abcd";
    EXPECT_EQ(hex(digest(md.get(), Bytes(abc.begin(), abc.end()), {})),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    EXPECT_EQ(hex(digest(md.get(), Bytes(ex2.begin(), ex2.end()), {1, 63, 64})),
              "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST_F(ProviderEvp, Sm3MatchesDefaultInAnyPieces) {
    Md ours = env->md("SM3", kOurs), theirs = env->md("SM3", kDefault);
    ASSERT_TRUE(ours && theirs);
    for (int round = 0; round < 300; ++round) {
        const Bytes msg = random_bytes(below(round < 200 ? 300 : 5000));
        std::vector<size_t> cuts;
        for (size_t at = 0; at < msg.size();) {
            at += below(msg.size() - at + 1);
            cuts.push_back(at);
        }
        ASSERT_EQ(hex(digest(ours.get(), msg, cuts)), hex(digest(theirs.get(), msg, {}))) << msg.size();
    }
    // The copy of a context carries the state absorbed so far.
    MdCtx a(EVP_MD_CTX_new()), b(EVP_MD_CTX_new());
    const Bytes msg = random_bytes(100);
    ASSERT_EQ(EVP_DigestInit_ex2(a.get(), ours.get(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(a.get(), msg.data(), 70), 1);
    ASSERT_EQ(EVP_MD_CTX_copy_ex(b.get(), a.get()), 1);
    ASSERT_EQ(EVP_DigestUpdate(b.get(), msg.data() + 70, 30), 1);
    Bytes out(32);
    unsigned int len = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(b.get(), out.data(), &len), 1);
    EXPECT_EQ(hex(out), hex(digest(theirs.get(), msg, {})));
}

TEST_F(ProviderEvp, Sm3ParametersAsDefault) {
    Md ours = env->md("SM3", kOurs), theirs = env->md("SM3", kDefault);
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(EVP_MD_get_size(ours.get()), EVP_MD_get_size(theirs.get()));
    EXPECT_EQ(EVP_MD_get_block_size(ours.get()), EVP_MD_get_block_size(theirs.get()));
    EXPECT_EQ(EVP_MD_get_flags(ours.get()), EVP_MD_get_flags(theirs.get()));
}

struct CipherRun {
    Bytes out;
    bool ok;
};

// Runs the cipher over msg in pieces cut at cuts, optionally in place.
CipherRun crypt(EVP_CIPHER *cipher, bool enc, const Bytes &key, const Bytes &iv, const Bytes &msg, int padding,
                const std::vector<size_t> &cuts, bool in_place) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    CipherRun r{{}, false};
    if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.empty() ? nullptr : iv.data(), enc ? 1 : 0,
                           nullptr) != 1)
        return r;
    if (padding >= 0) EVP_CIPHER_CTX_set_padding(ctx.get(), padding);
    Bytes buf = msg;
    buf.resize(msg.size() + 32);
    Bytes out(msg.size() + 32);
    unsigned char *dst = in_place ? buf.data() : out.data();
    size_t at = 0, written = 0;
    std::vector<size_t> all = cuts;
    all.push_back(msg.size());
    for (size_t cut : all) {
        int n = 0;
        // In place: the output of a piece may start before its input when
        // bytes were held back; EVP allows in == out at the same offset
        // only, so in-place runs keep the offsets equal.
        unsigned char *o = in_place ? buf.data() + at : dst + written;
        if (EVP_CipherUpdate(ctx.get(), o, &n, buf.data() + at, static_cast<int>(cut - at)) != 1) return r;
        if (in_place && n != static_cast<int>(cut - at)) return r;
        written += static_cast<size_t>(n);
        at = cut;
    }
    int n = 0;
    if (EVP_CipherFinal_ex(ctx.get(), dst + written, &n) != 1) return r;
    written += static_cast<size_t>(n);
    r.out.assign(dst, dst + written);
    r.ok = true;
    return r;
}

struct ModeCase {
    const char *name;
    bool block;
};
const ModeCase kModes[] = {
    {"SM4-ECB", true}, {"SM4-CBC", true}, {"SM4-CFB", false}, {"SM4-OFB", false}, {"SM4-CTR", false},
};

TEST_F(ProviderEvp, Sm4ModesMatchDefault) {
    for (const ModeCase &mode : kModes) {
        SCOPED_TRACE(mode.name);
        Cipher ours = env->cipher(mode.name, kOurs), theirs = env->cipher(mode.name, kDefault);
        ASSERT_TRUE(ours && theirs);
        for (int round = 0; round < 200; ++round) {
            const Bytes key = random_bytes(16);
            Bytes iv = random_bytes(16);
            // Counters about to carry through many bytes.
            if (round % 10 == 0) std::fill(iv.begin() + 4, iv.end(), 0xFF);
            const size_t len = mode.block && round % 2 == 0 ? 16 * below(40) : below(700);
            const Bytes msg = random_bytes(len);
            const int padding = mode.block ? static_cast<int>(rng() % 2) : -1;
            std::vector<size_t> cuts;
            for (size_t at = 0; at < len;) {
                at += below(len - at + 1);
                cuts.push_back(at);
            }
            // In place only for the stream modes, where nothing is held back.
            const bool in_place = !mode.block && round % 3 == 0;
            const CipherRun want = crypt(theirs.get(), true, key, iv, msg, padding, {}, false);
            const CipherRun got = crypt(ours.get(), true, key, iv, msg, padding, cuts, in_place);
            ASSERT_EQ(got.ok, want.ok) << len << " padding " << padding;
            if (!want.ok) continue;
            ASSERT_EQ(hex(got.out), hex(want.out)) << len;
            const CipherRun back = crypt(ours.get(), false, key, iv, want.out, padding, cuts, in_place);
            ASSERT_TRUE(back.ok);
            ASSERT_EQ(hex(back.out), hex(msg));
        }
    }
}

TEST_F(ProviderEvp, Sm4RefusesWhatDefaultRefuses) {
    // Decryption with padding: a bad pad (last byte 0, 17, or inconsistent
    // bytes) and input that is not whole blocks fail in both providers.
    for (const char *name : {"SM4-ECB", "SM4-CBC"}) {
        SCOPED_TRACE(name);
        Cipher ours = env->cipher(name, kOurs), theirs = env->cipher(name, kDefault);
        const Bytes key = random_bytes(16), iv = random_bytes(16);
        for (int last : {0, 1, 2, 16, 17, 255}) {
            Bytes block(16, static_cast<unsigned char>(last));
            block[3] ^= 1;  // inconsistent unless the pad is shorter than 13
            Bytes cipher_text = crypt(theirs.get(), true, key, iv, block, 0, {}, false).out;
            const CipherRun want = crypt(theirs.get(), false, key, iv, cipher_text, 1, {}, false);
            const CipherRun got = crypt(ours.get(), false, key, iv, cipher_text, 1, {}, false);
            EXPECT_EQ(got.ok, want.ok) << last;
            if (want.ok) {
                EXPECT_EQ(hex(got.out), hex(want.out));
            }
        }
        for (size_t len : {size_t{0}, size_t{5}, size_t{33}}) {
            const Bytes msg = random_bytes(len);
            EXPECT_EQ(crypt(ours.get(), false, key, iv, msg, 1, {}, false).ok,
                      crypt(theirs.get(), false, key, iv, msg, 1, {}, false).ok) << len;
            EXPECT_EQ(crypt(ours.get(), true, key, iv, msg, 0, {}, false).ok,
                      crypt(theirs.get(), true, key, iv, msg, 0, {}, false).ok) << len;
        }
        // The failure is on the error queue with our text.
        ERR_clear_error();
        EXPECT_FALSE(crypt(ours.get(), false, key, iv, random_bytes(5), 1, {}, false).ok);
        EXPECT_NE(last_error_text().find("not a multiple of the block length"), std::string::npos)
            << last_error_text();
    }
    // Keys of another length are refused at the start.
    Cipher ours = env->cipher("SM4-CBC", kOurs);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), ours.get(), nullptr, nullptr, 1, nullptr), 1);
    EXPECT_NE(EVP_CIPHER_CTX_set_key_length(ctx.get(), 32), 1);
}

TEST_F(ProviderEvp, Sm4ParametersAsDefault) {
    for (const ModeCase &mode : kModes) {
        SCOPED_TRACE(mode.name);
        Cipher ours = env->cipher(mode.name, kOurs), theirs = env->cipher(mode.name, kDefault);
        EXPECT_EQ(EVP_CIPHER_get_block_size(ours.get()), EVP_CIPHER_get_block_size(theirs.get()));
        EXPECT_EQ(EVP_CIPHER_get_key_length(ours.get()), EVP_CIPHER_get_key_length(theirs.get()));
        EXPECT_EQ(EVP_CIPHER_get_iv_length(ours.get()), EVP_CIPHER_get_iv_length(theirs.get()));
        EXPECT_EQ(EVP_CIPHER_get_flags(ours.get()), EVP_CIPHER_get_flags(theirs.get()));
        // The chaining value after a run that ends inside a block.
        const Bytes key = random_bytes(16), iv = random_bytes(16), msg = random_bytes(37);
        Bytes got_iv(16), want_iv(16);
        for (auto [c, out] : {std::pair{ours.get(), &got_iv}, std::pair{theirs.get(), &want_iv}}) {
            CipherCtx ctx(EVP_CIPHER_CTX_new());
            ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), c, key.data(), iv.data(), 1, nullptr), 1);
            Bytes buf(64);
            int n = 0;
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), buf.data(), &n, msg.data(), 37), 1);
            if (!mode.block) {
                ASSERT_EQ(EVP_CIPHER_CTX_get_updated_iv(ctx.get(), out->data(), 16), 1);
                EXPECT_EQ(EVP_CIPHER_CTX_get_num(ctx.get()), 37 % 16);
            }
        }
        EXPECT_EQ(hex(got_iv), hex(want_iv));
    }
}

// One context used for several messages: after a first run, a new start
// that gives no IV, only a key or only an IV, in the same direction. In
// both providers CBC, CFB and OFB start again from the IV given last and
// CTR goes on counting; the second message's output must agree.
TEST_F(ProviderEvp, Sm4ReusedContextAsDefault) {
    struct Restart {
        const char *what;
        bool key, iv;
    };
    const Restart kRestarts[] = {{"nothing", false, false}, {"key", true, false}, {"iv", false, true}};
    for (const ModeCase &mode : kModes) {
        Cipher ours = env->cipher(mode.name, kOurs), theirs = env->cipher(mode.name, kDefault);
        ASSERT_TRUE(ours && theirs);
        for (const Restart &restart : kRestarts)
            for (bool enc : {true, false})
                for (size_t first : {size_t{32}, size_t{21}}) {
                    SCOPED_TRACE(std::string(mode.name) + " restart with " + restart.what + (enc ? " enc " : " dec ") +
                                 std::to_string(first));
                    const Bytes key = random_bytes(16), iv = random_bytes(16), key2 = random_bytes(16),
                                iv2 = random_bytes(16), msg1 = random_bytes(first), msg2 = random_bytes(32);
                    std::string out[2];
                    for (int who = 0; who < 2; ++who) {
                        CipherCtx ctx(EVP_CIPHER_CTX_new());
                        ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), who == 0 ? ours.get() : theirs.get(), key.data(),
                                                     iv.data(), enc ? 1 : 0, nullptr),
                                  1);
                        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
                        Bytes buf(msg1.size() + msg2.size() + 32);
                        int n = 0;
                        ASSERT_EQ(EVP_CipherUpdate(ctx.get(), buf.data(), &n, msg1.data(), static_cast<int>(first)), 1);
                        ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), nullptr, restart.key ? key2.data() : nullptr,
                                                     restart.iv ? iv2.data() : nullptr, -1, nullptr),
                                  1);
                        ASSERT_EQ(EVP_CipherUpdate(ctx.get(), buf.data(), &n, msg2.data(), 32), 1);
                        out[who] = hex(Bytes(buf.begin(), buf.begin() + n));
                    }
                    EXPECT_EQ(out[0], out[1]);
                }
    }
}

// EVP_CIPHER_CTX_set_num inside a key-stream block: 0 (start the next
// block now) works as in the default provider; a position whose key-stream
// bytes do not exist is refused, not ignored.
TEST_F(ProviderEvp, Sm4StreamPositionSetAsDefaultOrRefused) {
    for (const char *name : {"SM4-CFB", "SM4-OFB", "SM4-CTR"}) {
        SCOPED_TRACE(name);
        Cipher ours = env->cipher(name, kOurs), theirs = env->cipher(name, kDefault);
        const Bytes key = random_bytes(16), iv = random_bytes(16), msg = random_bytes(40);
        std::string out[2];
        for (int who = 0; who < 2; ++who) {
            CipherCtx ctx(EVP_CIPHER_CTX_new());
            ASSERT_EQ(
                EVP_CipherInit_ex2(ctx.get(), who == 0 ? ours.get() : theirs.get(), key.data(), iv.data(), 1, nullptr),
                1);
            Bytes buf(msg.size());
            int n = 0, m = 0;
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), buf.data(), &n, msg.data(), 3), 1);
            ASSERT_EQ(EVP_CIPHER_CTX_set_num(ctx.get(), 0), 1);
            EXPECT_EQ(EVP_CIPHER_CTX_get_num(ctx.get()), 0);
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), buf.data() + n, &m, msg.data() + n, 37), 1);
            out[who] = hex(buf);
        }
        EXPECT_EQ(out[0], out[1]);
        CipherCtx ctx(EVP_CIPHER_CTX_new());
        ASSERT_EQ(EVP_CipherInit_ex2(ctx.get(), ours.get(), key.data(), iv.data(), 1, nullptr), 1);
        EXPECT_NE(EVP_CIPHER_CTX_set_num(ctx.get(), 5), 1);
        EXPECT_EQ(EVP_CIPHER_CTX_get_num(ctx.get()), 0);
    }
}

// ---- SM2 -------------------------------------------------------------------------

// A key pair made by the provider named in props, moved into the other one
// by its parameters when asked (as a PEM key read by the default provider
// reaches ours).
Pkey keygen(Env *env, const char *props) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(env->libctx.get(), "SM2", props));
    EVP_PKEY *key = nullptr;
    EXPECT_TRUE(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_generate(ctx.get(), &key) == 1);
    return Pkey(key);
}

Pkey move_key(Env *env, EVP_PKEY *key, const char *props, int selection) {
    OSSL_PARAM *params = nullptr;
    EXPECT_EQ(EVP_PKEY_todata(key, selection, &params), 1);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(env->libctx.get(), "SM2", props));
    EVP_PKEY *out = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &out, selection, params), 1);
    OSSL_PARAM_free(params);
    return Pkey(out);
}

Bytes sign_message(Env *env, EVP_PKEY *key, const char *props, const Bytes &msg, const Bytes *id) {
    MdCtx md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    Bytes sig(80);
    size_t len = sig.size();
    if (EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", env->libctx.get(), props, key, nullptr) != 1) return {};
    if (id != nullptr && EVP_PKEY_CTX_set1_id(pctx, id->data(), static_cast<int>(id->size())) != 1) return {};
    if (EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()) != 1) return {};
    sig.resize(len);
    return sig;
}

int verify_message(Env *env, EVP_PKEY *key, const char *props, const Bytes &msg, const Bytes &sig, const Bytes *id) {
    MdCtx md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    if (EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", env->libctx.get(), props, key, nullptr) != 1) return -1;
    if (id != nullptr && EVP_PKEY_CTX_set1_id(pctx, id->data(), static_cast<int>(id->size())) != 1) return -1;
    // In two pieces: the identity digest goes in front of the first.
    if (EVP_DigestVerifyUpdate(md.get(), msg.data(), msg.size() / 2) != 1) return -1;
    if (EVP_DigestVerifyUpdate(md.get(), msg.data() + msg.size() / 2, msg.size() - msg.size() / 2) != 1) return -1;
    return EVP_DigestVerifyFinal(md.get(), sig.data(), sig.size());
}

TEST_F(ProviderEvp, Sm2SignaturesBothWays) {
    const Bytes gmt_default_id = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    const Bytes other_id = {'A', 'L', 'I', 'C', 'E'};
    const Bytes empty_id;
    const Bytes *ids[] = {nullptr, &gmt_default_id, &other_id, &empty_id};
    for (int round = 0; round < 8; ++round) {
        // Keys from either side; each side signs with its own copy, ours
        // also with a duplicate of it (our key manager's copy, with the
        // key prepared for signing).
        Pkey made = keygen(env, round % 2 == 0 ? kOurs : kDefault);
        Pkey ours = move_key(env, made.get(), kOurs, EVP_PKEY_KEYPAIR);
        Pkey theirs = move_key(env, made.get(), kDefault, EVP_PKEY_KEYPAIR);
        Pkey ours_pub = move_key(env, made.get(), kOurs, EVP_PKEY_PUBLIC_KEY);
        Pkey ours_dup(EVP_PKEY_dup(ours.get()));
        ASSERT_TRUE(ours && theirs && ours_pub && ours_dup);
        for (const Bytes *id : ids) {
            const Bytes msg = random_bytes(round == 0 ? 0 : 256);
            const Bytes by_us = sign_message(env, ours.get(), kOurs, msg, id);
            const Bytes by_them = sign_message(env, theirs.get(), kDefault, msg, id);
            const Bytes by_dup = sign_message(env, ours_dup.get(), kOurs, msg, id);
            ASSERT_FALSE(by_us.empty());
            ASSERT_FALSE(by_them.empty());
            EXPECT_EQ(verify_message(env, theirs.get(), kDefault, msg, by_us, id), 1);
            EXPECT_EQ(verify_message(env, theirs.get(), kDefault, msg, by_dup, id), 1);
            EXPECT_EQ(verify_message(env, ours_pub.get(), kOurs, msg, by_them, id), 1);
            // Another identity, another message, another signature: refused
            // by both.
            const Bytes *wrong = id == &other_id ? &gmt_default_id : &other_id;
            EXPECT_EQ(verify_message(env, ours_pub.get(), kOurs, msg, by_them, wrong), 0);
            Bytes other = msg;
            other.push_back(1);
            EXPECT_EQ(verify_message(env, ours_pub.get(), kOurs, other, by_them, id), 0);
            Bytes bent = by_them;
            bent[bent.size() - 1] ^= 1;
            EXPECT_EQ(verify_message(env, ours_pub.get(), kOurs, msg, bent, id), 0);
        }
    }
}

TEST_F(ProviderEvp, Sm2RawDigestSignatures) {
    Pkey made = keygen(env, kOurs);
    Pkey theirs = move_key(env, made.get(), kDefault, EVP_PKEY_KEYPAIR);
    for (int round = 0; round < 4; ++round) {
        const Bytes e = random_bytes(32);
        Bytes sig(80);
        size_t len = sig.size();
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(env->libctx.get(), made.get(), kOurs));
        ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        ASSERT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, e.data(), e.size()), 1);
        sig.resize(len);
        PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(env->libctx.get(), theirs.get(), kDefault));
        ASSERT_EQ(EVP_PKEY_verify_init(check.get()), 1);
        EXPECT_EQ(EVP_PKEY_verify(check.get(), sig.data(), sig.size(), e.data(), e.size()), 1);
        PkeyCtx mine(EVP_PKEY_CTX_new_from_pkey(env->libctx.get(), made.get(), kOurs));
        ASSERT_EQ(EVP_PKEY_verify_init(mine.get()), 1);
        EXPECT_EQ(EVP_PKEY_verify(mine.get(), sig.data(), sig.size(), e.data(), e.size()), 1);
        // A digest of another length is refused with our reason.
        ERR_clear_error();
        len = 80;
        EXPECT_NE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, e.data(), 31), 1);
        EXPECT_NE(last_error_text().find("32-byte digests"), std::string::npos) << last_error_text();
    }
}

// A valid signature written another way than DER (an INTEGER with a zero
// octet too many, a 33-octet INTEGER whose first octet is not the sign
// octet, a long-form length, a byte after the SEQUENCE) is refused, as the
// default provider refuses it: otherwise one signature would have many
// encodings that verify.
TEST_F(ProviderEvp, Sm2SignaturesOnlyInDer) {
    Pkey made = keygen(env, kOurs);
    Pkey theirs = move_key(env, made.get(), kDefault, EVP_PKEY_KEYPAIR);
    const Bytes msg = random_bytes(50);
    // r with its top bit set (a sign octet) and with it clear, in turn.
    bool seen[2] = {false, false};
    for (int round = 0; round < 64 && !(seen[0] && seen[1]); ++round) {
        const Bytes sig = sign_message(env, made.get(), kOurs, msg, nullptr);
        ASSERT_EQ(verify_message(env, made.get(), kOurs, msg, sig, nullptr), 1);
        const size_t lr = sig[3];
        const Bytes r(sig.begin() + 4, sig.begin() + 4 + static_cast<ptrdiff_t>(lr));
        const Bytes s(sig.begin() + 6 + static_cast<ptrdiff_t>(lr), sig.end());
        const bool signed_r = lr == 33;
        if (seen[signed_r]) continue;
        seen[signed_r] = true;
        auto sequence = [](const Bytes &a, const Bytes &b, bool long_form) {
            Bytes out = {0x30};
            if (long_form) out.push_back(0x81);
            out.push_back(static_cast<unsigned char>(a.size() + b.size() + 4));
            out.insert(out.end(), {0x02, static_cast<unsigned char>(a.size())});
            out.insert(out.end(), a.begin(), a.end());
            out.insert(out.end(), {0x02, static_cast<unsigned char>(b.size())});
            out.insert(out.end(), b.begin(), b.end());
            return out;
        };
        std::vector<std::pair<const char *, Bytes>> others;
        Bytes padded = r;
        padded.insert(padded.begin(), 0x00);
        if (padded.size() <= 33) others.emplace_back("a zero octet too many", sequence(padded, s, false));
        if (signed_r) {
            Bytes unsigned_first = r;
            unsigned_first[0] = 0x5A;
            others.emplace_back("33rd octet not the sign octet", sequence(unsigned_first, s, false));
        }
        others.emplace_back("long-form length", sequence(r, s, true));
        Bytes trailing = sig;
        trailing.push_back(0);
        others.emplace_back("a byte after the SEQUENCE", trailing);
        for (const auto &[what, other] : others) {
            SCOPED_TRACE(what);
            EXPECT_NE(verify_message(env, theirs.get(), kDefault, msg, other, nullptr), 1);
            EXPECT_NE(verify_message(env, made.get(), kOurs, msg, other, nullptr), 1);
        }
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

Bytes pkey_crypt(Env *env, EVP_PKEY *key, const char *props, bool enc, const Bytes &in) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(env->libctx.get(), key, props));
    if ((enc ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1) return {1, 2, 3};
    size_t len = 0;
    auto run = enc ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
    if (run(ctx.get(), nullptr, &len, in.data(), in.size()) != 1) return {1, 2, 3};
    Bytes out(len);
    if (run(ctx.get(), out.data(), &len, in.data(), in.size()) != 1) return {1, 2, 3};
    out.resize(len);
    return out;
}

TEST_F(ProviderEvp, Sm2EncryptionBothWays) {
    Pkey made = keygen(env, kDefault);
    Pkey ours = move_key(env, made.get(), kOurs, EVP_PKEY_KEYPAIR);
    for (size_t len : {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{1000}, size_t{5000}}) {
        const Bytes msg = random_bytes(len);
        const Bytes by_us = pkey_crypt(env, ours.get(), kOurs, true, msg);
        const Bytes by_them = pkey_crypt(env, made.get(), kDefault, true, msg);
        EXPECT_EQ(hex(pkey_crypt(env, made.get(), kDefault, false, by_us)), hex(msg)) << len;
        EXPECT_EQ(hex(pkey_crypt(env, ours.get(), kOurs, false, by_them)), hex(msg)) << len;
        // A changed C2 or C3, or a truncated encoding, is refused.
        for (size_t at : {by_them.size() - 1, by_them.size() - len - 1}) {
            Bytes bent = by_them;
            bent[at] ^= 0x40;
            ERR_clear_error();
            EXPECT_EQ(pkey_crypt(env, ours.get(), kOurs, false, bent), (Bytes{1, 2, 3}));
            EXPECT_NE(last_error_text().find("dovod"), std::string::npos) << last_error_text();
        }
        const Bytes cut(by_them.begin(), by_them.end() - 1);
        EXPECT_EQ(pkey_crypt(env, ours.get(), kOurs, false, cut), (Bytes{1, 2, 3}));
    }
}

TEST_F(ProviderEvp, Sm2KeysMoveAndCheck) {
    Pkey made = keygen(env, kOurs);
    // Our key's parameters, read by the default provider and back.
    Pkey theirs = move_key(env, made.get(), kDefault, EVP_PKEY_KEYPAIR);
    Pkey again = move_key(env, theirs.get(), kOurs, EVP_PKEY_KEYPAIR);
    ASSERT_TRUE(theirs && again);
    EXPECT_EQ(EVP_PKEY_eq(made.get(), again.get()), 1);
    for (EVP_PKEY *k : {made.get(), theirs.get()}) {
        EXPECT_EQ(EVP_PKEY_get_bits(k), 256);
        EXPECT_EQ(EVP_PKEY_get_security_bits(k), 128);
        EXPECT_EQ(EVP_PKEY_get_size(k), 72);
    }
    char digest_name[16] = {}, their_name[16] = {};
    EXPECT_EQ(EVP_PKEY_get_default_digest_name(made.get(), digest_name, sizeof digest_name),
              EVP_PKEY_get_default_digest_name(theirs.get(), their_name, sizeof their_name));
    EXPECT_STREQ(digest_name, their_name);
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(env->libctx.get(), made.get(), kOurs));
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
    EXPECT_EQ(EVP_PKEY_public_check(check.get()), 1);

    // Imports that must be refused: a point off the curve, private keys 0,
    // n - 1 and n, a private key whose point is another one.
    unsigned char pub[65];
    size_t pub_len = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(made.get(), "pub", pub, sizeof pub, &pub_len), 1);
    auto import = [&](const unsigned char *point, const char *priv_hex) {
        OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(bld, "group", "SM2", 0);
        if (point != nullptr) OSSL_PARAM_BLD_push_octet_string(bld, "pub", point, 65);
        BIGNUM *d = nullptr;
        if (priv_hex != nullptr) {
            BN_hex2bn(&d, priv_hex);
            OSSL_PARAM_BLD_push_BN(bld, "priv", d);
        }
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(env->libctx.get(), "SM2", kOurs));
        EVP_PKEY *out = nullptr;
        EVP_PKEY_fromdata_init(ctx.get());
        const int ok = EVP_PKEY_fromdata(ctx.get(), &out,
                                         point != nullptr && priv_hex != nullptr
                                             ? EVP_PKEY_KEYPAIR
                                             : (point != nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR),
                                         params);
        EVP_PKEY_free(out);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        BN_free(d);
        return ok;
    };
    const char n_hex[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
    const char n_minus_1[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122";
    EXPECT_EQ(import(pub, nullptr), 1);
    EXPECT_EQ(import(nullptr, "01"), 1);
    unsigned char off[65];
    std::memcpy(off, pub, 65);
    off[64] ^= 1;
    for (const char *bad_priv : {"00", n_minus_1, n_hex}) EXPECT_NE(import(nullptr, bad_priv), 1) << bad_priv;
    EXPECT_NE(import(off, nullptr), 1);
    EXPECT_NE(import(pub, "02"), 1);
}

}  // namespace
