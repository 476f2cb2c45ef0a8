// Scope-bound owners for OpenSSL objects and support-library blocks, so
// that every path out of an operation releases what it made.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>

#include "kq.h"

namespace dovod {

// Owns one object and releases it with Free.
template <typename T, void (*Free)(T *)>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *p) : p_(p) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned(Owned &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Owned &operator=(Owned &&o) noexcept {
        if (this != &o) {
            reset(o.p_);
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Owned() { reset(); }

    T *get() const { return p_; }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr) {
        if (p_ != nullptr) Free(p_);
        p_ = p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

using Bn = Owned<BIGNUM, BN_free>;
using SecretBn = Owned<BIGNUM, BN_clear_free>;  // scalars derived from keys or nonces
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using EcGroup = Owned<EC_GROUP, EC_GROUP_free>;
using EcPoint = Owned<EC_POINT, EC_POINT_free>;

// A block from the support library's tracked allocation. A secret block is
// wiped before it is released.
class KqBlock {
public:
    enum Kind { kPlain, kSecret };

    KqBlock() = default;
    KqBlock(size_t size, const char *unit, int line, Kind kind = kPlain, bool zero = false)
        : size_(size), unit_(unit), line_(line), secret_(kind == kSecret) {
        data_ = static_cast<unsigned char *>(zero ? KQ_DebugZalloc(size, unit, line)
                                                  : KQ_DebugMalloc(size, unit, line));
        if (data_ == nullptr) size_ = 0;
    }
    KqBlock(const KqBlock &) = delete;
    KqBlock &operator=(const KqBlock &) = delete;
    KqBlock(KqBlock &&o) noexcept { take(o); }
    KqBlock &operator=(KqBlock &&o) noexcept {
        if (this != &o) {
            reset();
            take(o);
        }
        return *this;
    }
    ~KqBlock() { reset(); }

    bool ok() const { return data_ != nullptr; }
    unsigned char *data() const { return data_; }
    size_t size() const { return size_; }

    void reset() {
        if (data_ == nullptr) return;
        if (secret_) OPENSSL_cleanse(data_, size_);
        KQ_DebugFree(data_, unit_, line_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    void take(KqBlock &o) {
        data_ = o.data_;
        size_ = o.size_;
        unit_ = o.unit_;
        line_ = o.line_;
        secret_ = o.secret_;
        o.data_ = nullptr;
        o.size_ = 0;
    }

    unsigned char *data_ = nullptr;
    size_t size_ = 0;
    const char *unit_ = "";
    int line_ = 0;
    bool secret_ = false;
};

// Wipes a stack buffer that held secrets when it goes out of scope.
template <size_t N>
struct SecretBytes {
    unsigned char b[N];
    SecretBytes() = default;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { OPENSSL_cleanse(b, N); }
};

}  // namespace dovod
