// Shared pieces of the fuzz targets: a fixed SM2 key pair, output buffers
// fenced by guard bytes (tests/support/guarded.h), and a check that stops
// the run with a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dovod.h"
#include "guarded.h"
#include "sm2_peer.h"

namespace fuzz {

#define FUZZ_CHECK(cond)                                                            \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// The private key every decryption and verification target works with.
inline const unsigned char kFixedPrivateKey[32] = {
    0x3a, 0x51, 0x9c, 0x07, 0xe2, 0x48, 0xb1, 0x6d, 0x05, 0xf3, 0x27, 0x8e, 0xc4, 0x19, 0x60, 0xab,
    0x72, 0x0d, 0xe6, 0x93, 0x4f, 0xb8, 0x21, 0x5c, 0x88, 0x3e, 0xd7, 0x14, 0x6a, 0xc9, 0x02, 0x55,
};

// 0x04 || x || y of kFixedPrivateKey, computed with OpenSSL's own curve.
inline const unsigned char *fixed_public_key() {
    static const sm2peer::Bytes pub = sm2peer::public_key_of(kFixedPrivateKey);
    return pub.data();
}

using testsupport::Guarded;

// Judges a decryption against the reference: a refusal writes no byte and
// a length of 0 and happens exactly when the reference refuses; otherwise
// the plaintext is the reference's.
inline void check_decryption(uint32_t rc, uint32_t out_len, const Guarded &plain, bool valid,
                             const sm2peer::Bytes &expected, uint32_t plain_len) {
    if (rc != SM_OK) {
        FUZZ_CHECK(out_len == 0);
        FUZZ_CHECK(plain.untouched());
        FUZZ_CHECK(!valid);
        return;
    }
    FUZZ_CHECK(valid);
    FUZZ_CHECK(out_len == plain_len);
    FUZZ_CHECK(plain.bytes(plain_len) == expected);
}

}  // namespace fuzz
