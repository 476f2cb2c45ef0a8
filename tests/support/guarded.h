// An output buffer of a stated size between two fences of guard bytes, for
// checking that a call writes nothing outside the sizes it documents, and
// nothing at all when it fails.
#pragma once

#include <cstddef>
#include <vector>

namespace testsupport {

class Guarded {
public:
    static constexpr size_t kFence = 64;
    static constexpr unsigned char kPattern = 0xA5;

    explicit Guarded(size_t size = 0) : size_(size), mem_(size + 2 * kFence, kPattern) {}
    unsigned char *data() { return mem_.data() + kFence; }
    const unsigned char *data() const { return mem_.data() + kFence; }
    size_t size() const { return size_; }
    std::vector<unsigned char> bytes(size_t n) const { return {data(), data() + n}; }
    std::vector<unsigned char> bytes() const { return bytes(size_); }

    // Nothing outside data()[0 .. size-1] was touched.
    bool fences_intact() const {
        for (size_t i = 0; i < kFence; ++i)
            if (mem_[i] != kPattern || mem_[kFence + size_ + i] != kPattern) return false;
        return true;
    }
    // Nothing at all was written.
    bool untouched() const {
        for (unsigned char b : mem_)
            if (b != kPattern) return false;
        return true;
    }
    void refill() { mem_.assign(mem_.size(), kPattern); }

private:
    size_t size_;
    std::vector<unsigned char> mem_;
};

}  // namespace testsupport
