// Multi-threaded stress: workloads of every export family, registered by
// the family files, run together on many threads. Each workload call does a
// few operations on objects of its own thread with keys shared by all
// threads, checks every result and returns the number of operations done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dovod.h"
#include "guarded.h"

namespace robust {

using testsupport::Guarded;

using Bytes = std::vector<unsigned char>;

// Where a workload reports a wrong result (thread-safe).
void stress_fail(const std::string &what);

#define STRESS_CHECK(cond)                                                               \
    do {                                                                                 \
        if (!(cond)) ::robust::stress_fail(std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #cond); \
    } while (0)

struct Workload {
    std::string name;
    // Runs once on the calling thread; thread and round make the inputs.
    std::function<uint64_t(unsigned thread, unsigned round)> run;
};

std::vector<Workload> &workloads();
// Run once on the main thread before the threads start (shared keys etc.).
std::vector<std::function<void()>> &stress_setups();

// Deterministic test bytes.
inline Bytes pattern_bytes(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<unsigned char>(x);
    }
    return b;
}

}  // namespace robust
