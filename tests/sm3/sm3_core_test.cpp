// The SM3 cores, each run in turn as the library's core: the GM/T 0004
// examples, every length from 0 to 2,000 bytes and a few large ones against
// OpenSSL, any split of the input, and the context's own lifecycle.
#include <cstdio>
#include <functional>
#include <cstring>

#include "sm3/sm3.h"
#include "sm3_cores.h"
#include "sm3_reference.h"
#include "stack_residue.h"

namespace {

using namespace sm3test;
using testsupport::bytes_of;
using testsupport::to_hex;

Bytes ctx_digest(const unsigned char *data, size_t len) {
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, data, len);
    Bytes out(32);
    sm3_final(&ctx, out.data());
    return out;
}

Bytes oneshot_digest(const unsigned char *data, size_t len) {
    Bytes out(32);
    sm3_digest(data, len, out.data());
    return out;
}

TEST(Sm3, StandardExamplesOnEveryCore) {
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {{"", kEmptyDigest}, {"abc", kAbcDigest}, {abcd16(), kAbcd16Digest}};
    for (const sm3_core *core : runnable_cores()) {
        UseCore use(core);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(core->name) + " '" + c.message + "'");
            const Bytes m = bytes_of(c.message);
            EXPECT_EQ(to_hex(ctx_digest(m.data(), m.size())), c.digest);
            EXPECT_EQ(to_hex(oneshot_digest(m.data(), m.size())), c.digest);
        }
    }
}

// Every length up to 2,000 bytes crosses each padding case (55 bytes left
// fit the length, 56..63 need a second block) many times over, and each
// count of whole blocks up to 31; the large ones run the cores' block loops
// for long. The input starts at an odd address.
TEST(Sm3, EveryCoreAgreesWithOpenSslForEveryLengthTo2000) {
    const Bytes buf = random_bytes(2001 + 1);
    for (const sm3_core *core : runnable_cores()) {
        UseCore use(core);
        SCOPED_TRACE(core->name);
        for (size_t len = 0; len <= 2000; ++len) {
            const Bytes m(buf.begin() + 1, buf.begin() + 1 + static_cast<ptrdiff_t>(len));
            const Bytes want = openssl_sm3(m);
            ASSERT_EQ(oneshot_digest(buf.data() + 1, len), want) << "length " << len;
            ASSERT_EQ(ctx_digest(buf.data() + 1, len), want) << "length " << len;
        }
        for (size_t len : {size_t{65536 + 55}, size_t{65536 + 56}, size_t{(1 << 20) + 3}}) {
            const Bytes m = random_bytes(len);
            const Bytes want = openssl_sm3(m);
            EXPECT_EQ(oneshot_digest(m.data(), m.size()), want) << "length " << len;
            EXPECT_EQ(ctx_digest(m.data(), m.size()), want) << "length " << len;
        }
    }
}

TEST(Sm3, AnySplitEqualsOneShotOnEveryCore) {
    const Bytes m = random_bytes(3000);
    const Bytes want = openssl_sm3(m);
    for (const sm3_core *core : runnable_cores()) {
        UseCore use(core);
        SCOPED_TRACE(core->name);
        dovod_test::Rng &gen = dovod_test::rng();
        for (int round = 0; round < 100; ++round) {
            sm3_ctx ctx;
            sm3_init(&ctx);
            size_t pos = 0;
            while (pos < m.size()) {
                // Mostly small pieces, some empty, some spanning several blocks.
                size_t piece = gen() % 8 == 0 ? gen() % 300 : gen() % 70;
                if (piece > m.size() - pos) piece = m.size() - pos;
                sm3_update(&ctx, piece ? m.data() + pos : nullptr, piece);
                pos += piece;
            }
            Bytes out(32);
            sm3_final(&ctx, out.data());
            ASSERT_EQ(out, want) << "round " << round;
        }

        sm3_ctx ctx;
        sm3_init(&ctx);
        for (unsigned char b : m) sm3_update(&ctx, &b, 1);
        Bytes out(32);
        sm3_final(&ctx, out.data());
        EXPECT_EQ(out, want) << "byte by byte";
    }
}

// The compression function alone, from chaining values other than the
// initial one, against the portable core; and "abc" as one padded block
// compressed from the initial value gives its digest (input and output may
// share storage).
TEST(Sm3, CompressionAgreesWithThePortableCore) {
    dovod_test::Rng &gen = dovod_test::rng();
    for (const sm3_core *core : runnable_cores()) {
        SCOPED_TRACE(core->name);
        for (int round = 0; round < 50; ++round) {
            uint32_t v[8], want[8];
            for (uint32_t &x : v) x = static_cast<uint32_t>(gen());
            std::memcpy(want, v, sizeof v);
            const Bytes blocks = random_bytes(64 * 5);
            const size_t n = static_cast<size_t>(round % 6);
            sm3_core_portable.compress(want, blocks.data(), n);
            core->compress(v, blocks.data(), n);
            ASSERT_EQ(0, std::memcmp(v, want, sizeof v)) << "round " << round;
        }

        UseCore use(core);
        unsigned char block[64] = {'a', 'b', 'c', 0x80};
        block[63] = 24;
        uint32_t v[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
        sm3_compress(v, block, v);
        Bytes out(32);
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(v[i] >> (24 - 8 * k));
        EXPECT_EQ(to_hex(out), kAbcDigest);
    }
}

// SM3 on each core, run twice from the same place on two secret messages
// and chaining values, leaves the same bytes on the stack below it: no
// spilled register or copy of a message word, chaining value or digest
// stays behind.
TEST(Sm3, EveryCoreLeavesNoSecretOnTheStack) {
    if (!testsupport::kResidueCheckable)
        GTEST_SKIP() << "AddressSanitizer's frames are larger than the shipped build's";
    const Bytes secrets[2] = {random_bytes(64 * 3 + 20), random_bytes(64 * 3 + 20)};
    // The one place both runs read their secret from and write their
    // results to, so that only the contents differ between them.
    Bytes in = secrets[0];
    unsigned char out[32 * 9];
    sm3_ctx ctx;
    sm3_kdf_prefix prefix;
    const auto load = [&](int s) {
        in = secrets[s];
        // A context part-way through a message, and Z of 84 bytes.
        sm3_init(&ctx);
        sm3_update(&ctx, in.data(), 64 + 20);
        sm3_kdf_start(in.data(), 84, &prefix);
    };
    const struct {
        const char *what;
        std::function<void()> run;
    } kRuns[] = {
        {"update", [&] { sm3_update(&ctx, in.data() + 84, in.size() - 84); }},
        {"final", [&] { sm3_final(&ctx, out); }},
        {"one-shot digest", [&] { sm3_digest(in.data(), in.size(), out); }},
        {"key derivation prefix", [&] { sm3_kdf_start(in.data(), in.size(), &prefix); }},
        // 9 digests: a batch of lanes and the rest one by one on every core.
        {"key derivation", [&] { sm3_kdf_next(&prefix, 1, 9, out); }},
    };
    for (const sm3_core *core : runnable_cores()) {
        UseCore use(core);
        SCOPED_TRACE(core->name);
        for (const auto &r : kRuns) {
            const testsupport::Residue found = testsupport::secret_residue(load, r.run);
            EXPECT_EQ(found.bytes, 0u) << r.what << ": the deepest such byte " << found.deepest << " bytes down";
        }
    }
}

TEST(Sm3, FreshStateAndRestart) {
    sm3_ctx ctx;
    sm3_init(&ctx);
    EXPECT_EQ(ctx.num, 0u);
    EXPECT_EQ(ctx.total_len, 0u);
    EXPECT_EQ(ctx.v[0], 0x7380166Fu);
    EXPECT_EQ(ctx.v[7], 0xB0FB0E4Eu);

    // A context restarted after its digest hashes the next message afresh,
    // whatever the first one left in the block.
    const Bytes first = random_bytes(100), second = bytes_of("abc");
    sm3_update(&ctx, first.data(), first.size());
    Bytes out(32);
    sm3_final(&ctx, out.data());
    sm3_restart(&ctx);
    sm3_update(&ctx, second.data(), second.size());
    sm3_final(&ctx, out.data());
    EXPECT_EQ(to_hex(out), kAbcDigest);

    // Copies taken mid-message continue independently.
    const Bytes prefix = random_bytes(70), a = bytes_of("left"), b = bytes_of("right");
    sm3_init(&ctx);
    sm3_update(&ctx, prefix.data(), prefix.size());
    sm3_ctx copy = ctx;
    sm3_update(&ctx, a.data(), a.size());
    sm3_update(&copy, b.data(), b.size());
    sm3_final(&ctx, out.data());
    EXPECT_EQ(out, openssl_sm3(concat(prefix, a)));
    sm3_final(&copy, out.data());
    EXPECT_EQ(out, openssl_sm3(concat(prefix, b)));
}

}  // namespace
