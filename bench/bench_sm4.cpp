// SM4: ECB and CBC through our one-shot exports and through the mode
// routines, against OpenSSL's EVP SM4 (key set once, IV reset per message,
// no padding on either side).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "dovod.h"
#include "sm/sm4.h"

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                               0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

std::vector<unsigned char> message(size_t n) {
    std::vector<unsigned char> m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 131 + 7);
    return m;
}

void sizes(benchmark::internal::Benchmark *b) { b->Arg(16)->Arg(1024)->Arg(64 * 1024); }

// Our exports: one object, one one-shot call per message.
void ours(benchmark::State &state, uint32_t alg, bool encrypt) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto in = message(n);
    std::vector<unsigned char> out(n);
    SM_HANDLE h = nullptr;
    if (SM_CreateSM4Obj(&h, alg, 0, kKey, kIv, 0) != SM_OK) {
        state.SkipWithError("SM_CreateSM4Obj failed");
        return;
    }
    for (auto _ : state) {
        uint32_t len = 0;
        const uint32_t rc = encrypt ? SM_Sm4Encrypt(h, in.data(), static_cast<uint32_t>(n), out.data(), &len)
                                    : SM_Sm4Decrypt(h, in.data(), static_cast<uint32_t>(n), out.data(), &len);
        if (rc != SM_OK) {
            state.SkipWithError("SM4 call failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SM_DestroySM4Obj(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void openssl(benchmark::State &state, const EVP_CIPHER *cipher, bool encrypt) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto in = message(n);
    std::vector<unsigned char> out(n + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    if (c == nullptr || EVP_CipherInit_ex(c, cipher, nullptr, kKey, kIv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(c, 0) != 1) {
        state.SkipWithError("EVP init failed");
        EVP_CIPHER_CTX_free(c);
        return;
    }
    for (auto _ : state) {
        int l1 = 0, l2 = 0;
        if (EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, kIv, -1) != 1 ||
            EVP_CipherUpdate(c, out.data(), &l1, in.data(), static_cast<int>(n)) != 1 ||
            EVP_CipherFinal_ex(c, out.data() + l1, &l2) != 1) {
            state.SkipWithError("EVP SM4 failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sm4EcbEncryptOurs(benchmark::State &s) { ours(s, SM4_ALG_ECB, true); }
void BM_Sm4EcbEncryptOpenSsl(benchmark::State &s) { openssl(s, EVP_sm4_ecb(), true); }
void BM_Sm4EcbDecryptOurs(benchmark::State &s) { ours(s, SM4_ALG_ECB, false); }
void BM_Sm4EcbDecryptOpenSsl(benchmark::State &s) { openssl(s, EVP_sm4_ecb(), false); }
void BM_Sm4CbcEncryptOurs(benchmark::State &s) { ours(s, SM4_ALG_CBC, true); }
void BM_Sm4CbcEncryptOpenSsl(benchmark::State &s) { openssl(s, EVP_sm4_cbc(), true); }
void BM_Sm4CbcDecryptOurs(benchmark::State &s) { ours(s, SM4_ALG_CBC, false); }
void BM_Sm4CbcDecryptOpenSsl(benchmark::State &s) { openssl(s, EVP_sm4_cbc(), false); }
BENCHMARK(BM_Sm4EcbEncryptOurs)->Apply(sizes);
BENCHMARK(BM_Sm4EcbEncryptOpenSsl)->Apply(sizes);
BENCHMARK(BM_Sm4EcbDecryptOurs)->Apply(sizes);
BENCHMARK(BM_Sm4EcbDecryptOpenSsl)->Apply(sizes);
BENCHMARK(BM_Sm4CbcEncryptOurs)->Apply(sizes);
BENCHMARK(BM_Sm4CbcEncryptOpenSsl)->Apply(sizes);
BENCHMARK(BM_Sm4CbcDecryptOurs)->Apply(sizes);
BENCHMARK(BM_Sm4CbcDecryptOpenSsl)->Apply(sizes);

// The block core alone, and the key schedule.
void BM_Sm4BlockCore(benchmark::State &state) {
    uint32_t rk[32];
    sm4_expand_key(rk, kKey);
    unsigned char b[16] = {};
    for (auto _ : state) {
        sm4_encrypt_block(rk, b, b);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}
BENCHMARK(BM_Sm4BlockCore);

void BM_Sm4KeySchedule(benchmark::State &state) {
    uint32_t rk[32];
    for (auto _ : state) {
        sm4_expand_key(rk, kKey);
        benchmark::DoNotOptimize(rk);
    }
}
BENCHMARK(BM_Sm4KeySchedule);

}  // namespace
