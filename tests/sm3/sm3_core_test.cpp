// The SM3 core: GM/T 0004 examples, padding boundaries, any split of the
// input, agreement with OpenSSL, and the context's own lifecycle.
#include <cstdio>
#include <cstring>

#include "sm/sm3.h"
#include "sm3_reference.h"

namespace {

using namespace sm3test;
using testsupport::bytes_of;
using testsupport::from_hex;
using testsupport::to_hex;

Bytes ctx_digest(const Bytes &data) {
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, data.data(), data.size());
    Bytes out(32);
    sm3_final(&ctx, out.data());
    return out;
}

Bytes oneshot_digest(const Bytes &data) {
    Bytes out(32);
    sm3_digest(data.data(), data.size(), out.data());
    return out;
}

TEST(Sm3, StandardExamples) {
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {{"", kEmptyDigest}, {"abc", kAbcDigest}, {abcd16(), kAbcd16Digest}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Bytes m = bytes_of(c.message);
        EXPECT_EQ(to_hex(ctx_digest(m)), c.digest);
        EXPECT_EQ(to_hex(oneshot_digest(m)), c.digest);

        sm3_ctx *heap = nullptr;
        ASSERT_EQ(sm3_new(&heap), 1);
        sm3_update(heap, m.data(), m.size());
        Bytes out(32);
        sm3_final(heap, out.data());
        sm3_free(heap);
        EXPECT_EQ(to_hex(out), c.digest);
    }
}

// Lengths chosen around the padding: 55 bytes left in the last block fit the
// length field, 56..63 need a second block, 0 left means the last data block
// was compressed during the update.
TEST(Sm3, AgreesWithOpenSslAcrossPaddingBoundaries) {
    const size_t lengths[] = {0,   1,   3,   54,  55,   56,   57,   63,   64,    65,   119,
                              120, 127, 128, 129, 183,  184,  191,  192,  1000,  4095, 4096,
                              4097, 65536, 65536 + 55, 65536 + 56, 1 << 20};
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        const Bytes m = pseudo_random(len, static_cast<uint32_t>(len) + 1);
        const Bytes want = openssl_sm3(m);
        EXPECT_EQ(ctx_digest(m), want);
        EXPECT_EQ(oneshot_digest(m), want);
    }
}

TEST(Sm3, AnySplitEqualsOneShot) {
    const Bytes m = pseudo_random(3000, 7);
    const Bytes want = openssl_sm3(m);
    std::mt19937 gen(11);
    for (int round = 0; round < 200; ++round) {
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

// "abc" fits one padded block, so one compression from the initial value
// gives the digest; input and output may share storage.
TEST(Sm3, CompressionOfOnePaddedBlock) {
    unsigned char block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    sm3_ctx ctx;
    sm3_init(&ctx);
    uint32_t v[8];
    std::memcpy(v, ctx.v, sizeof v);
    sm3_compress(&ctx, v, block, v);
    Bytes out(32);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(v[i] >> (24 - 8 * k));
    EXPECT_EQ(to_hex(out), kAbcDigest);
}

TEST(Sm3, FreshStateAndRestart) {
    sm3_ctx ctx;
    sm3_init(&ctx);
    EXPECT_EQ(ctx.num, 0u);
    EXPECT_EQ(ctx.total_len, 0u);
    EXPECT_EQ(ctx.z_pending, 0u);
    EXPECT_EQ(ctx.t[0], 0x79CC4519u);
    EXPECT_EQ(ctx.t[15], 0x79CC4519u);
    EXPECT_EQ(ctx.t[16], 0x7A879D8Au);
    EXPECT_EQ(ctx.t[63], 0x7A879D8Au);
    EXPECT_EQ(ctx.v[0], 0x7380166Fu);
    EXPECT_EQ(ctx.v[7], 0xB0FB0E4Eu);

    // A context restarted after its digest hashes the next message afresh,
    // whatever the first one left in the block.
    const Bytes first = pseudo_random(100, 1), second = bytes_of("abc");
    sm3_update(&ctx, first.data(), first.size());
    Bytes out(32);
    sm3_final(&ctx, out.data());
    sm3_restart(&ctx);
    sm3_update(&ctx, second.data(), second.size());
    sm3_final(&ctx, out.data());
    EXPECT_EQ(to_hex(out), kAbcDigest);

    // Copies taken mid-message continue independently.
    const Bytes prefix = pseudo_random(70, 2), a = bytes_of("left"), b = bytes_of("right");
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

class Sm3Heap : public testsupport::LeakCheck {};

TEST_F(Sm3Heap, NewIsTrackedAndSurvivesExhaustion) {
    sm3_ctx *ctx = reinterpret_cast<sm3_ctx *>(1);
    KQ_MemFailAt(1);
    EXPECT_EQ(sm3_new(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(KQ_MemFailuresInjected(), 1u);
    KQ_MemFailAt(0);
    sm3_free(nullptr);

    ASSERT_EQ(sm3_new(&ctx), 1);
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    KQ_MemReportLive(out);
    std::rewind(out);
    std::string report;
    for (int ch; (ch = std::fgetc(out)) != EOF;) report.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_NE(report.find("sm/sm3:"), std::string::npos) << report;
    sm3_free(ctx);
}

}  // namespace
