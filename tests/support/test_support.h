// Small helpers shared by the test areas.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kq.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;

inline Bytes from_hex(const std::string &hex) {
    Bytes out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int hi = -1;
    for (char c : hex) {
        int v = nibble(c);
        if (v < 0) continue;  // allows spaces between bytes
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string to_hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// n bytes of a fixed pseudo-random pattern for the seed (xorshift).
inline Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<unsigned char>(x);
    }
    return b;
}

// Fails the test when the support library holds more live blocks at the end
// than at the start, and switches failure injection off around the test.
class LeakCheck : public ::testing::Test {
protected:
    void SetUp() override {
        KQ_MemFailAt(0);
        live_at_start_ = KQ_MemLiveBlocks();
    }
    void TearDown() override {
        KQ_MemFailAt(0);
        EXPECT_EQ(KQ_MemLiveBlocks(), live_at_start_) << "support-library blocks leaked";
    }
    size_t live_at_start_ = 0;
};

// Makes OpenSSL's generator fail (RAND_bytes and BN_rand_range) for the
// life of the object. The method interface is deprecated but still honoured.
class ScopedFailingRandom {
public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ScopedFailingRandom() : saved_(RAND_get_rand_method()) {
        static const RAND_METHOD failing = {nullptr, fail_bytes, nullptr, nullptr, fail_bytes,
                                            fail_status};
        EXPECT_EQ(RAND_set_rand_method(&failing), 1);
    }
    ~ScopedFailingRandom() { RAND_set_rand_method(saved_); }
#pragma GCC diagnostic pop
    ScopedFailingRandom(const ScopedFailingRandom &) = delete;
    ScopedFailingRandom &operator=(const ScopedFailingRandom &) = delete;

private:
    static int fail_bytes(unsigned char *, int) { return 0; }
    static int fail_status() { return 0; }
    const RAND_METHOD *saved_;
};

// Runs call with the n-th allocation of the support library failing, for
// n = 1, 2, ... until a run meets no injected failure. call returns whether
// the operation succeeded; it must fail whenever a failure was injected
// and succeed on the final, undisturbed run.
template <typename Call>
void sweep_allocations(const char *name, Call call) {
    for (uint64_t n = 1;; ++n) {
        KQ_MemFailAt(n);
        bool ok = call();
        bool injected = KQ_MemFailuresInjected() > 0;
        KQ_MemFailAt(0);
        if (!injected) {
            EXPECT_TRUE(ok) << name << ": no failure injected, yet it failed";
            break;
        }
        EXPECT_FALSE(ok) << name << ": allocation " << n << " failed unnoticed";
        ASSERT_LT(n, 1000u) << name;
    }
}

}  // namespace testsupport
