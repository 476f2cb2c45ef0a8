// SM3: our core against OpenSSL's EVP SM3, and the hashing exports.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "dovod.h"
#include "sm/sm3.h"

namespace {

std::vector<unsigned char> message(size_t n) {
    std::vector<unsigned char> m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 131 + 7);
    return m;
}

void sizes(benchmark::internal::Benchmark *b) { b->Arg(64)->Arg(1024)->Arg(64 * 1024); }

void BM_Sm3Ours(benchmark::State &state) {
    const auto m = message(static_cast<size_t>(state.range(0)));
    unsigned char d[32];
    for (auto _ : state) {
        sm3_ctx ctx;
        sm3_init(&ctx);
        sm3_update(&ctx, m.data(), m.size());
        sm3_final(&ctx, d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm3Ours)->Apply(sizes);

void BM_Sm3OursOneShot(benchmark::State &state) {
    const auto m = message(static_cast<size_t>(state.range(0)));
    unsigned char d[32];
    for (auto _ : state) {
        sm3_digest(m.data(), m.size(), d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm3OursOneShot)->Apply(sizes);

void BM_Sm3OpenSsl(benchmark::State &state) {
    const auto m = message(static_cast<size_t>(state.range(0)));
    unsigned char d[32];
    unsigned int n = 0;
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    const EVP_MD *md = EVP_sm3();
    for (auto _ : state) {
        if (EVP_DigestInit_ex(c, md, nullptr) != 1 || EVP_DigestUpdate(c, m.data(), m.size()) != 1 ||
            EVP_DigestFinal_ex(c, d, &n) != 1) {
            state.SkipWithError("EVP SM3 failed");
            break;
        }
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_CTX_free(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm3OpenSsl)->Apply(sizes);

void BM_SmHash(benchmark::State &state) {
    const auto m = message(static_cast<size_t>(state.range(0)));
    unsigned char d[32];
    uint32_t len = 0;
    for (auto _ : state) {
        SM_Hash(SM3_ALG_ID, m.data(), static_cast<uint32_t>(m.size()), nullptr, 0, nullptr, 0, d, &len);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SmHash)->Apply(sizes);

// Create, one update, finish and destroy: the allocation is included.
void BM_SmHashObject(benchmark::State &state) {
    const auto m = message(static_cast<size_t>(state.range(0)));
    unsigned char d[32];
    uint32_t len = 0;
    for (auto _ : state) {
        SM_HANDLE h = nullptr;
        SM_CreateHashObj(&h, SM3_ALG_ID, nullptr, 0, nullptr, 0);
        SM_HashUpdate(h, m.data(), static_cast<uint32_t>(m.size()));
        SM_HashFinal(h, d, &len);
        SM_DestroyHashObj(h);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SmHashObject)->Apply(sizes);

}  // namespace
