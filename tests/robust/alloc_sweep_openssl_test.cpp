// The allocation-failure sweep through OpenSSL's allocations. The memory
// functions are replaced before OpenSSL makes its first allocation: a
// countdown makes the n-th request fail, and the hooks count live blocks.
// OpenSSL's lazy set-up (providers, generator, error state) is done once
// before the sweeps, so that only what a call makes counts.
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "sweep.h"

namespace {

std::atomic<uint64_t> g_countdown{0};  // 0 = off
std::atomic<bool> g_fired{false};
std::atomic<long> g_live{0};

bool inject() {
    uint64_t c = g_countdown.load();
    while (c != 0) {
        if (g_countdown.compare_exchange_weak(c, c - 1)) {
            if (c == 1) {
                g_fired = true;
                return true;
            }
            return false;
        }
    }
    return false;
}

void *hook_malloc(size_t n, const char *, int) {
    if (inject()) return nullptr;
    void *p = std::malloc(n);
    if (p != nullptr) ++g_live;
    return p;
}

void hook_free(void *p, const char *, int) {
    if (p == nullptr) return;
    --g_live;
    std::free(p);
}

void *hook_realloc(void *p, size_t n, const char *file, int line) {
    if (p == nullptr) return hook_malloc(n, file, line);
    if (n == 0) {
        hook_free(p, file, line);
        return nullptr;
    }
    if (inject()) return nullptr;
    return std::realloc(p, n);
}

class OpenSslInjector : public robust::Injector {
public:
    const char *name() const override { return "OpenSSL"; }
    int required(const robust::Reach &reach) const override { return reach.openssl; }
    void arm(uint64_t n) override {
        g_fired = false;
        g_countdown = n;
    }
    void disarm() override { g_countdown = 0; }
    bool fired() const override { return g_fired; }
    size_t live() override {
        // Failed calls leave records (some with text blocks) in OpenSSL's
        // error queue; they belong to the queue, not to the call.
        ERR_clear_error();
        return static_cast<size_t>(g_live.load());
    }
};

class OpenSslSweep : public ::testing::TestWithParam<robust::SweepCase> {};

TEST_P(OpenSslSweep, EveryFailurePointEndsCleanly) {
    OpenSslInjector injector;
    int points = robust::run_sweep(GetParam(), injector);
    if (points >= 0) robust::record_figure(injector.name(), GetParam().name, points);
}

INSTANTIATE_TEST_SUITE_P(Exports, OpenSslSweep, ::testing::ValuesIn(robust::sweep_cases()),
                         robust::sweep_test_name);

class Figures : public ::testing::Environment {
    void TearDown() override { robust::print_figures(); }
};

}  // namespace

int main(int argc, char **argv) {
    // Before anything else: OpenSSL accepts new memory functions only until
    // its first allocation.
    if (CRYPTO_set_mem_functions(hook_malloc, hook_realloc, hook_free) != 1) {
        std::fprintf(stderr, "OpenSSL allocated before its memory functions could be replaced\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The calling thread's error state, made once.
    ERR_raise(ERR_LIB_USER, ERR_R_INTERNAL_ERROR);
    ERR_clear_error();
    ::testing::AddGlobalTestEnvironment(new Figures);
    return RUN_ALL_TESTS();
}
