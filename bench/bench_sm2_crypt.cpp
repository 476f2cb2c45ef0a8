// SM2 encryption and decryption, one stateless call each: ours raw
// (C1 || C3 || C2) and DER beside OpenSSL 3.0's EVP SM2 (the reference,
// DER). For the curve arithmetic alone a tuned curve is shown as well
// (impl "openssl-p256"): an ECIES-style key agreement on P-256, i.e. an
// ephemeral key and one ECDH derivation for encryption (the k * G and
// k * PB of SM2), one derivation for decryption (the d * C1), without the
// key derivation and hashing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench_keys.h"
#include "dovod.h"

namespace {

using bench::Bytes;

// Fills the plaintext with a fixed pattern, so repeated runs work on the same bytes. The cast
// keeps the low eight bits: index 0 gives 7, index 8 gives 255 and index 9 wraps from 286 to 30.
Bytes message(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 31 + 7);
    return m;
}

// Makes the ciphertext the decryption cases start from. It runs before their timed loops, so a
// failure ends the program through die instead of marking one case as skipped.
Bytes openssl_encrypt(const Bytes &msg) {
    const dovod::PkeyCtx ctx(EVP_PKEY_CTX_new(bench::sm2_key().pkey, nullptr));
    // With no output buffer the first call only reports how much room is needed. That is an upper
    // bound, since DER integers vary in length with their value, so the second call's len trims
    // the vector.
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, msg.data(), msg.size()) != 1)
        bench::die("OpenSSL encryption");
    Bytes out(len);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()) != 1)
        bench::die("OpenSSL encryption");
    out.resize(len);
    return out;
}

// Long messages report a throughput; short ones calls per second.
void bytes_processed(benchmark::State &state, size_t n) {
    // Of the sizes registered below, 32 stays under the limit and 1048576 passes it. The callers
    // come here after their loop, when the iteration count is final.
    if (n >= 1024) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void encrypt_dovod(benchmark::State &state, size_t n, bool der) {
    const Bytes msg = message(n);
    // One buffer at the DER bound serves both forms. Only the DER call reports a length, as the
    // raw form takes n + 97 bytes.
    Bytes out(SM2_DER_CIPHER_MAX_BYTES(n));
    const unsigned char *pub = bench::sm2_key().pub;
    uint32_t len = 0;
    for (auto _ : state) {
        const uint32_t rc = der ? SM_EncryptSm2Asn1(pub, msg.data(), static_cast<uint32_t>(n), out.data(), &len)
                                : SM_EncryptSm2(pub, msg.data(), static_cast<uint32_t>(n), out.data());
        if (rc != SM_OK) state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    bytes_processed(state, n);
}

void encrypt_openssl(benchmark::State &state, size_t n) {
    const Bytes msg = message(n);
    // The DER wrapping of two coordinates, a 32-byte hash and the two length headers stays below
    // 200 bytes at both registered sizes, so the loop needs no size query.
    Bytes out(n + 200);
    for (auto _ : state) {
        const dovod::PkeyCtx ctx(EVP_PKEY_CTX_new(bench::sm2_key().pkey, nullptr));
        // Set anew in each round: the call reads it as the buffer's capacity and overwrites it
        // with the length written.
        size_t len = out.size();
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()) != 1)
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    bytes_processed(state, n);
}

void decrypt_dovod(benchmark::State &state, size_t n, bool der) {
    const Bytes msg = message(n);
    // Both forms decrypt this one ciphertext; the raw one is unpacked from it below.
    const Bytes der_ct = openssl_encrypt(msg);
    // Raw layout: the 0x04 prefix at 0, x at 1, y at 33, the hash C3 at 65 and C2 from 97, which
    // makes 129 bytes for n = 32.
    Bytes raw(n + 97);
    uint32_t c2_len = 0;
    // The DER form carries no point prefix, so it is written by hand.
    raw[0] = 0x04;
    if (SM_decodeEccCipherAsn1(der_ct.data(), static_cast<uint32_t>(der_ct.size()), raw.data() + 1,
                               raw.data() + 33, raw.data() + 65, raw.data() + 97, &c2_len) != SM_OK)
        bench::die("decoding OpenSSL's ciphertext");
    Bytes plain(n + 1);
    const unsigned char *priv = bench::sm2_key().priv;
    uint32_t len = 0;
    for (auto _ : state) {
        // The DER call takes the size of the whole encoding, the raw one only the length of C2,
        // which equals n.
        const uint32_t rc =
            der ? SM_DecryptSm2Asn1(priv, der_ct.data(), static_cast<uint32_t>(der_ct.size()), plain.data(), &len)
                : SM_DecryptSm2(priv, raw.data(), static_cast<uint32_t>(n), plain.data(), &len);
        if (rc != SM_OK) state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(plain.data());
    }
    bytes_processed(state, n);
}

void decrypt_openssl(benchmark::State &state, size_t n) {
    const Bytes der = openssl_encrypt(message(n));
    // The plaintext is shorter than its DER ciphertext, so this size is enough.
    Bytes plain(der.size());
    for (auto _ : state) {
        const dovod::PkeyCtx ctx(EVP_PKEY_CTX_new(bench::sm2_key().pkey, nullptr));
        size_t len = plain.size();
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, der.data(), der.size()) != 1)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(plain.data());
    }
    bytes_processed(state, n);
}

// One ECDH derivation on P-256 between own and peer; 1 on success.
int p256_derive(EVP_PKEY *own, EVP_PKEY *peer, unsigned char *secret, size_t *len) {
    // The context holds the private side, and the peer must be set before deriving. On entry len
    // is the capacity of secret, here 32 bytes, the size of a P-256 x coordinate.
    const dovod::PkeyCtx ctx(EVP_PKEY_CTX_new(own, nullptr));
    return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1 &&
           EVP_PKEY_derive(ctx.get(), secret, len) == 1;
}

void encrypt_p256(benchmark::State &state) {
    unsigned char secret[32];
    for (auto _ : state) {
        // Made inside the loop so that its generation is timed along with the derivation.
        const dovod::Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        size_t len = sizeof secret;
        if (!ephemeral || !p256_derive(ephemeral.get(), bench::p256_key(), secret, &len))
            state.SkipWithError("key agreement failed");
        benchmark::DoNotOptimize(secret);
    }
}

void decrypt_p256(benchmark::State &state) {
    // Made once before the loop, which leaves the derivation alone to be timed.
    const dovod::Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!ephemeral) bench::die("P-256 key");
    unsigned char secret[32];
    for (auto _ : state) {
        size_t len = sizeof secret;
        if (!p256_derive(bench::p256_key(), ephemeral.get(), secret, &len))
            state.SkipWithError("key agreement failed");
        benchmark::DoNotOptimize(secret);
    }
}

// The initializer runs during static initialization and only registers the cases; keys and
// messages are made later, when a case runs.
const bool kRegistered = [] {
    using benchmark::RegisterBenchmark;
    struct Size {
        const char *name;
        size_t bytes;
    };
    for (const Size size : {Size{"32", 32}, Size{"1MiB", size_t{1} << 20}}) {
        const size_t n = size.bytes;
        const std::string enc = std::string("sm2/encrypt-") + size.name + "/";
        // The lambda copies n because it runs after this loop has ended. The temporary name may go
        // at once, as the library keeps its own copy.
        RegisterBenchmark((enc + "dovod").c_str(), [n](benchmark::State &s) { encrypt_dovod(s, n, false); });
        RegisterBenchmark((enc + "dovod-der").c_str(), [n](benchmark::State &s) { encrypt_dovod(s, n, true); });
        RegisterBenchmark((enc + "openssl").c_str(), [n](benchmark::State &s) { encrypt_openssl(s, n); });
        // The key agreement takes no message, so its cost does not depend on n and one size is
        // enough.
        if (n == 32) RegisterBenchmark((enc + "openssl-p256").c_str(), encrypt_p256);
    }
    const size_t n = 32;
    RegisterBenchmark("sm2/decrypt-32/dovod", [n](benchmark::State &s) { decrypt_dovod(s, n, false); });
    RegisterBenchmark("sm2/decrypt-32/dovod-der", [n](benchmark::State &s) { decrypt_dovod(s, n, true); });
    RegisterBenchmark("sm2/decrypt-32/openssl", [n](benchmark::State &s) { decrypt_openssl(s, n); });
    RegisterBenchmark("sm2/decrypt-32/openssl-p256", decrypt_p256);
    return true;
}();

}  // namespace
