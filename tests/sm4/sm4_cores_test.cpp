// Every SM4 core this machine can run (portable, aesni-sse, aesni, avx2,
// vaes), one run per core: the S-box of the fast paths, the key schedule,
// the GM/T 0002 examples, all four modes in both directions against
// OpenSSL's EVP SM4 and the table core of GM/T 0002
// (tests/support/sm4_table_core.h; block counts 0 to 68 and a few large
// runs, in place, unaligned, split at random points), and the SM4 exports
// on that core (one-shot and streaming, lengths 0 to 1,100 bytes and large
// ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_sets.h"
#include "dovod.h"
#include "sm4/sm4.h"
#include "sm4/core.h"
#include "sm4_reference.h"
#include "sm4_table_core.h"
#include "stack_residue.h"
#include "test_random.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::from_hex;
using testsupport::to_hex;


std::vector<const sm4_core *> available_cores() { return testsupport::runnable_cores(sm4_cores); }

class Sm4Core : public ::testing::TestWithParam<const sm4_core *> {
protected:
    const sm4_core *core() const { return GetParam(); }
};

// The core's name as GoogleTest takes it (letters, digits and '_').
std::string core_name(const ::testing::TestParamInfo<const sm4_core *> &info) {
    std::string name = info.param->name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

Bytes random_bytes(dovod_test::Rng &rng, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(rng());
    return b;
}

TEST_P(Sm4Core, RoundFunctionOfEveryByteInEveryPosition) {
    // T(x) = L(tau(x)) through the core's own rounds, for every S-box input
    // in each byte of the word (the other bytes vary too); L is invertible,
    // so a wrong S-box value cannot hide. The 1,029 words are whole groups
    // of every core (4, 8 or 128 words) and a rest, which may take another
    // path.
    std::vector<uint32_t> in, out;
    for (uint32_t pos = 0; pos < 4; ++pos)
        for (uint32_t b = 0; b < 256; ++b) in.push_back(b << (8 * pos) | ((b * 0x9e3779b9u) & ~(0xffu << (8 * pos))));
    for (uint32_t w : {0u, 0xffffffffu, 0x01234567u, 0x89abcdefu, 0x80000001u}) in.push_back(w);
    out.resize(in.size());
    core()->t_words(in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], sm4ref::t(in[i])) << std::hex << "T(" << in[i] << ")";
}

TEST_P(Sm4Core, KeyScheduleEqualsTheTableDefinition) {
    // GM/T 0002 example key: first and last round keys of the standard.
    const Bytes key = from_hex("0123456789abcdeffedcba9876543210");
    uint32_t rk[32];
    core()->expand_key(rk, key.data());
    EXPECT_EQ(rk[0], 0xf12186f9u);
    EXPECT_EQ(rk[31], 0x9124a012u);
    // Every word, for keys with every byte value somewhere: all zero, all
    // one, sixteen keys that hold the 256 byte values in a random order,
    // then random keys.
    dovod_test::Rng &rng = dovod_test::rng();
    Bytes values(256);
    for (size_t i = 0; i < 256; ++i) values[i] = static_cast<unsigned char>(i);
    std::shuffle(values.begin(), values.end(), rng);
    for (int trial = 0; trial < 64; ++trial) {
        Bytes k = random_bytes(rng, 16);
        if (trial == 0) k.assign(16, 0x00);
        if (trial == 1) k.assign(16, 0xff);
        if (trial >= 2 && trial < 18) k.assign(values.begin() + 16 * (trial - 2), values.begin() + 16 * (trial - 1));
        uint32_t want[32], got[32];
        sm4ref::table_core.expand_key(want, k.data());
        core()->expand_key(got, k.data());
        ASSERT_TRUE(std::equal(want, want + 32, got)) << to_hex(k);
    }
}

TEST_P(Sm4Core, StandardExamples) {
    const Bytes key = from_hex("0123456789abcdeffedcba9876543210");
    uint32_t rk[32];
    core()->expand_key(rk, key.data());
    // Example 1: the key encrypted under itself, and back.
    unsigned char out[16], back[16];
    core()->crypt_blocks(rk, key.data(), out, 1);
    EXPECT_EQ(to_hex(out, 16), "681edf34d206965e86b3e94f536e4246");
    core()->crypt_blocks_reversed(rk, out, back, 1);
    EXPECT_EQ(Bytes(back, back + 16), key);
    // Example 2: encrypted 1,000,000 times. The OFB register from IV = P
    // runs through E^i(P), one block at a time on the serial path.
    unsigned char iv[16];
    std::memcpy(iv, key.data(), 16);
    std::vector<unsigned char> zeros(16 * 1000), ks(16 * 1000);
    for (int i = 0; i < 1000; ++i) core()->ofb(rk, iv, zeros.data(), ks.data(), 1000);
    EXPECT_EQ(to_hex(iv, 16), "595298c7c6fd271f0402f804c33d3f66");
}

// One run of a mode through a core. rk_enc / rk_dec: the round keys in
// encryption / decryption order.
void core_run(const sm4_core *c, uint32_t m, bool encrypt, const uint32_t *rk_enc, const uint32_t *rk_dec,
              unsigned char *iv, const unsigned char *in, unsigned char *out, size_t n) {
    switch (m) {
        case SM4_ALG_ECB:
            encrypt ? c->crypt_blocks(rk_enc, in, out, n) : c->crypt_blocks_reversed(rk_enc, in, out, n);
            break;
        case SM4_ALG_CBC:
            encrypt ? c->cbc_encrypt(rk_enc, iv, in, out, n) : c->cbc_decrypt(rk_dec, iv, in, out, n);
            break;
        case SM4_ALG_CFB:
            encrypt ? c->cfb_encrypt(rk_enc, iv, in, out, n) : c->cfb_decrypt(rk_enc, iv, in, out, n);
            break;
        case SM4_ALG_OFB: c->ofb(rk_enc, iv, in, out, n); break;
    }
}

// The register after a run: the last ciphertext block, for OFB the last
// keystream block; unchanged after no blocks (and never used by ECB).
Bytes register_after(uint32_t m, bool encrypt, const Bytes &iv, const Bytes &in, const Bytes &out) {
    if (in.empty() || m == SM4_ALG_ECB) return iv;
    const Bytes &ct = encrypt ? out : in;
    Bytes last(ct.end() - 16, ct.end());
    if (m == SM4_ALG_OFB)
        for (size_t i = 0; i < 16; ++i) last[i] = static_cast<unsigned char>(in[in.size() - 16 + i] ^ out[out.size() - 16 + i]);
    return last;
}

TEST_P(Sm4Core, EveryModeAgainstOpenSslAndTheTableCore) {
    dovod_test::Rng &rng = dovod_test::rng();
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 68; ++n) counts.push_back(n);  // 0 to 1,088 bytes: every tail of a pass
    for (size_t n : {256, 1024 + 3, 4096 + 15}) counts.push_back(n);
    for (uint32_t m : sm4ref::kAlgs)
        for (bool encrypt : {true, false})
            for (size_t n : counts) {
                SCOPED_TRACE(std::string(sm4ref::mode_name(m)) + (encrypt ? " encrypt " : " decrypt ") +
                             std::to_string(n) + " blocks");
                const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
                const Bytes in = random_bytes(rng, 16 * n);
                const Bytes want = sm4ref::mode(m, encrypt, key.data(), iv.data(), in);
                const Bytes want_iv = register_after(m, encrypt, iv, in, want);
                uint32_t rk_enc[32], rk_dec[32];
                sm4ref::table_core.expand_key(rk_enc, key.data());
                std::reverse_copy(rk_enc, rk_enc + 32, rk_dec);

                // The table core, the oracle of the cores.
                Bytes table(in.size()), table_iv = iv;
                core_run(&sm4ref::table_core, m, encrypt, rk_enc, rk_dec, table_iv.data(), in.data(), table.data(), n);
                ASSERT_EQ(table, want) << "table core";
                ASSERT_EQ(table_iv, want_iv) << "table core";

                // Separate buffers at every alignment (input and output
                // offsets differ), then in place.
                const size_t in_off = 1 + n % 15, out_off = 3 + n % 13;
                Bytes src(in.size() + in_off), dst(in.size() + out_off + 16, 0xA5);
                std::copy(in.begin(), in.end(), src.begin() + static_cast<long>(in_off));
                Bytes got_iv = iv;
                core_run(core(), m, encrypt, rk_enc, rk_dec, got_iv.data(), src.data() + in_off, dst.data() + out_off, n);
                ASSERT_EQ(Bytes(dst.begin() + static_cast<long>(out_off), dst.begin() + static_cast<long>(out_off + in.size())), want);
                ASSERT_EQ(got_iv, want_iv);
                ASSERT_TRUE(std::all_of(dst.begin(), dst.begin() + static_cast<long>(out_off), [](unsigned char c) { return c == 0xA5; }));
                ASSERT_TRUE(std::all_of(dst.begin() + static_cast<long>(out_off + in.size()), dst.end(), [](unsigned char c) { return c == 0xA5; }))
                    << "written past the run";

                Bytes buf = in;
                got_iv = iv;
                core_run(core(), m, encrypt, rk_enc, rk_dec, got_iv.data(), buf.data(), buf.data(), n);
                ASSERT_EQ(buf, want) << "in place";
                ASSERT_EQ(got_iv, want_iv) << "in place";

                // Split at random block counts, the register carried over.
                if (n >= 2) {
                    Bytes split = in;
                    got_iv = iv;
                    for (size_t done = 0; done < n;) {
                        const size_t piece = std::min(n - done, size_t{1} + rng() % 40);
                        core_run(core(), m, encrypt, rk_enc, rk_dec, got_iv.data(), split.data() + 16 * done,
                                 split.data() + 16 * done, piece);
                        done += piece;
                    }
                    ASSERT_EQ(split, want) << "split";
                    ASSERT_EQ(got_iv, want_iv) << "split";
                }
                // ECB decryption also runs forwards under reversed keys,
                // as a CBC decryption context holds them.
                if (m == SM4_ALG_ECB && !encrypt) {
                    Bytes fwd(in.size());
                    core()->crypt_blocks(rk_dec, in.data(), fwd.data(), n);
                    ASSERT_EQ(fwd, want) << "decryption-order keys";
                }
            }
}

// ---- the exports on each core ---------------------------------------------------

// The exports use core c for the length of a test.
class Sm4ExportsOnCore : public Sm4Core {
protected:
    void SetUp() override { sm4_cores.use(core()); }
    void TearDown() override { sm4_cores.use(nullptr); }
};

// Whole message through Update calls cut at random points, then Final.
Bytes stream(SM_HANDLE h, bool encrypt, const Bytes &in, dovod_test::Rng &rng) {
    Bytes out(in.size() + 32);
    size_t pos = 0, done = 0;
    while (pos < in.size() || pos == 0) {
        const size_t piece = std::min(in.size() - pos, size_t(rng() % 100));
        uint32_t len = 0;
        const uint32_t rc = encrypt ? SM_Sm4EncryptUpdate(h, in.data() + pos, static_cast<uint32_t>(piece), out.data() + done, &len)
                                    : SM_Sm4DecryptUpdate(h, in.data() + pos, static_cast<uint32_t>(piece), out.data() + done, &len);
        EXPECT_EQ(rc, SM_OK);
        pos += piece;
        done += len;
        if (in.empty()) break;
    }
    uint32_t len = 16;
    EXPECT_EQ(encrypt ? SM_Sm4EncryptFinal(h, out.data() + done, &len) : SM_Sm4DecryptFinal(h, out.data() + done, &len),
              SM_OK);
    out.resize(done + len);
    return out;
}

TEST_P(Sm4ExportsOnCore, OneShotAndStreamingAgainstOpenSsl) {
    dovod_test::Rng &rng = dovod_test::rng();
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
    for (size_t n : {16384, 16384 + 1, 65536 + 15 * 16 + 7}) lengths.push_back(n);
    for (uint32_t m : sm4ref::kAlgs)
        for (bool pad : {false, true})
            for (size_t n : lengths) {
                if (!pad && n % 16 != 0) continue;
                SCOPED_TRACE(std::string(sm4ref::mode_name(m)) + (pad ? " padded " : " unpadded ") + std::to_string(n));
                const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), pt = random_bytes(rng, n);
                const Bytes ct = *sm4ref::encrypt(m, key.data(), iv.data(), pad, pt);
                const uint32_t padding = pad ? SM4_PADDING_PKCS7 : 0;
                SM_HANDLE h = nullptr;
                ASSERT_EQ(SM_CreateSM4Obj(&h, m, 0, key.data(), iv.data(), padding), SM_OK);
                // One-shot, unaligned input and output.
                Bytes src(pt.size() + 1), dst(ct.size() + 3);
                std::copy(pt.begin(), pt.end(), src.begin() + 1);
                uint32_t len = static_cast<uint32_t>(ct.size());
                ASSERT_EQ(SM_Sm4Encrypt(h, src.data() + 1, static_cast<uint32_t>(n), dst.data() + 3, &len), SM_OK);
                ASSERT_EQ(Bytes(dst.begin() + 3, dst.begin() + 3 + len), ct);
                // One-shot decryption in place.
                Bytes buf = ct;
                ASSERT_EQ(SM_Sm4Decrypt(h, buf.data(), static_cast<uint32_t>(buf.size()), buf.data(), &len), SM_OK);
                ASSERT_EQ(Bytes(buf.begin(), buf.begin() + len), pt);
                ASSERT_EQ(SM_DestroySM4Obj(h), SM_OK);
                // Streaming, each direction on a fresh object.
                if (n % 97 == 0 || n > 1100 || n < 40) {
                    for (bool encrypt : {true, false}) {
                        ASSERT_EQ(SM_CreateSM4Obj(&h, m, 0, key.data(), iv.data(), padding), SM_OK);
                        EXPECT_EQ(stream(h, encrypt, encrypt ? pt : ct, rng), encrypt ? ct : pt)
                            << (encrypt ? "encrypt" : "decrypt") << " stream";
                        ASSERT_EQ(SM_DestroySM4Obj(h), SM_OK);
                    }
                }
            }
}

// Every SM4 routine on the core, run twice from the same place on two
// secret keys, IVs and messages, leaves the same bytes on the stack below
// it: no spilled state, round key or data block stays behind. 35 blocks:
// a pass of every core, a part of one and a single block.
TEST_P(Sm4ExportsOnCore, LeavesNoSecretOnTheStack) {
    if (!testsupport::kResidueCheckable)
        GTEST_SKIP() << "AddressSanitizer's frames are larger than the shipped build's";
    dovod_test::Rng &rng = dovod_test::rng();
    struct Secret {
        Bytes key, iv, data;
    };
    const Secret secrets[2] = {{random_bytes(rng, 16), random_bytes(rng, 16), random_bytes(rng, 16 * 35)},
                               {random_bytes(rng, 16), random_bytes(rng, 16), random_bytes(rng, 16 * 35)}};
    // The one place both runs read their secrets from and write to.
    Secret in = secrets[0];
    Bytes out(in.data.size());
    sm4_key_ctx key{};
    sm4_mode_ctx ctx{};
    const auto load = [&](int s) {
        in.key = secrets[s].key;
        in.iv = secrets[s].iv;
        in.data = secrets[s].data;
        sm4_key_setup(&key, in.key.data());
    };
    using Run = std::function<void()>;
    const auto mode = [&](uint32_t m, uint32_t direction,
                          void (*crypt)(sm4_mode_ctx *, size_t, const unsigned char *, unsigned char *)) -> Run {
        return [&, m, direction, crypt] {
            ctx.mode = m;
            ctx.direction = direction;
            if (direction == SM4_DIR_ENCRYPT)
                sm4_mode_setup_encrypt(&ctx, in.key.data(), in.iv.data());
            else
                sm4_mode_setup_decrypt(&ctx, in.key.data(), in.iv.data());
            crypt(&ctx, in.data.size(), in.data.data(), out.data());
        };
    };
    const struct {
        const char *what;
        Run run;
    } kRuns[] = {
        {"key schedule", [&] { sm4_key_setup(&key, in.key.data()); }},
        {"ECB encryption", [&] { sm4_ecb_encrypt(&key, in.data.size(), in.data.data(), out.data()); }},
        {"ECB decryption", [&] { sm4_ecb_decrypt(&key, in.data.size(), in.data.data(), out.data()); }},
        {"one block", [&] { sm4_encrypt_block(key.rk, in.data.data(), out.data()); }},
        {"CBC encryption", mode(SM4_MODE_CBC, SM4_DIR_ENCRYPT, sm4_cbc_crypt)},
        {"CBC decryption", mode(SM4_MODE_CBC, SM4_DIR_DECRYPT, sm4_cbc_crypt)},
        {"CFB encryption", mode(SM4_MODE_CFB, SM4_DIR_ENCRYPT, sm4_cfb_crypt)},
        {"CFB decryption", mode(SM4_MODE_CFB, SM4_DIR_DECRYPT, sm4_cfb_crypt)},
        {"OFB", mode(SM4_MODE_OFB, SM4_DIR_ENCRYPT, sm4_ofb_crypt)},
    };
    for (const auto &r : kRuns) {
        const testsupport::Residue found = testsupport::secret_residue(load, r.run);
        EXPECT_EQ(found.bytes, 0u) << r.what << ": the deepest such byte " << found.deepest << " bytes down";
    }
}

INSTANTIATE_TEST_SUITE_P(Cores, Sm4Core, ::testing::ValuesIn(available_cores()), core_name);
INSTANTIATE_TEST_SUITE_P(Cores, Sm4ExportsOnCore, ::testing::ValuesIn(available_cores()), core_name);

}  // namespace
