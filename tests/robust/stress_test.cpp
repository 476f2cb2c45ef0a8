// Every export family on many threads at once: SM_Initialize once before the
// threads, distinct objects per thread, shared keys; every result checked.
// DOVOD_STRESS_THREADS and DOVOD_STRESS_ROUNDS override the defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "stress.h"

namespace robust {

namespace {
std::mutex g_fail_mutex;
// Written under g_fail_mutex while threads run; the test reads it without the lock, after the
// joins.
std::vector<std::string> g_failures;
std::atomic<uint64_t> g_failure_count{0};

// Unset or empty means the fallback. Text without leading digits parses as 0, which the test
// refuses for the thread count.
unsigned env_or(const char *name, unsigned fallback) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return static_cast<unsigned>(std::strtoul(v, nullptr, 10));
}
}  // namespace

void stress_fail(const std::string &what) {
    // The increment yields the old value, so failures 1 to 20 (old values 0 to 19) keep their text
    // and later ones are merely counted.
    if (g_failure_count++ < 20) {
        std::lock_guard<std::mutex> lock(g_fail_mutex);
        g_failures.push_back(what);
    }
}

std::vector<Workload> &workloads() {
    // A local static is built on first call, so static initializers in other files can register in
    // whatever order they run.
    static std::vector<Workload> w;
    return w;
}

std::vector<std::function<void()>> &stress_setups() {
    static std::vector<std::function<void()>> s;
    return s;
}

namespace {

TEST(Stress, EveryFamilyOnManyThreadsAtOnce) {
    const unsigned threads = env_or("DOVOD_STRESS_THREADS", 8);
    const unsigned rounds = env_or("DOVOD_STRESS_ROUNDS", 64);
    // Zero threads would check nothing and make the average at the end divide by zero.
    ASSERT_GE(threads, 1u);
    ASSERT_FALSE(workloads().empty());

    ASSERT_EQ(SM_Initialize(), SM_OK);
    for (auto &setup : stress_setups()) setup();
    // Stops before any thread starts, since workloads depend on what the set-ups made, such as the
    // shared SM2 key.
    ASSERT_EQ(g_failure_count.load(), 0u) << "set-up failed";

    std::vector<std::atomic<uint64_t>> ops(workloads().size());
    std::atomic<unsigned> ready{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // t is copied because the loop changes it while threads start; the rest is captured by
        // reference and outlives the joins.
        pool.emplace_back([&, t] {
            // Start together, so that the families really overlap.
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            for (unsigned r = 0; r < rounds; ++r)
                for (size_t w = 0; w < workloads().size(); ++w) {
                    // Rotate the order per thread: different families at once.
                    size_t i = (w + t) % workloads().size();
                    // Several threads may add to one workload's counter at the same moment, hence
                    // the atomics.
                    ops[i] += workloads()[i].run(t, r);
                }
        });
    }
    for (auto &th : pool) th.join();

    // At most 20 texts were kept, so the next check states the full count.
    for (const auto &f : g_failures) ADD_FAILURE() << f;
    EXPECT_EQ(g_failure_count.load(), 0u);

    uint64_t total = 0;
    std::printf("stress: %u threads x %u rounds\n", threads, rounds);
    for (size_t i = 0; i < workloads().size(); ++i) {
        std::printf("  %-24s %8llu operations\n", workloads()[i].name.c_str(),
                    static_cast<unsigned long long>(ops[i].load()));
        total += ops[i];
    }
    std::printf("  %-24s %8llu operations (%llu per thread)\n", "total",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(total / threads));
}

}  // namespace
}  // namespace robust
