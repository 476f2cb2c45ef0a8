// Owners for the OpenSSL objects of the tool's key-file code.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace cli {

template <class T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
template <class T, void (*Free)(T *)>
using Holder = std::unique_ptr<T, Deleter<T, Free>>;

using Pkey = Holder<EVP_PKEY, EVP_PKEY_free>;
using SecretBn = Holder<BIGNUM, BN_clear_free>;
using Bio = Holder<BIO, BIO_free_all>;

// Drops OpenSSL's queued errors and fails with the message.
[[noreturn]] void key_fail(const std::string &message);

}  // namespace cli
