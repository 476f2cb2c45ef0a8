// Small helpers shared by the test areas.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace testsupport
