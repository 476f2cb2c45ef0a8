// Shared pieces of the fuzz targets: a fixed SM2 key pair, output buffers
// fenced by guard bytes (tests/robust/guarded.h), and a check that stops
// the run with a message.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dovod.h"
#include "guarded.h"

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
    static unsigned char pub[65];
    static bool ready = false;
    if (!ready) {
        EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
        EC_POINT *q = EC_POINT_new(group);
        BIGNUM *d = BN_bin2bn(kFixedPrivateKey, 32, nullptr);
        FUZZ_CHECK(group && q && d && EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr) == 1);
        FUZZ_CHECK(EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub,
                                      nullptr) == sizeof pub);
        BN_free(d);
        EC_POINT_free(q);
        EC_GROUP_free(group);
        ready = true;
    }
    return pub;
}

using robust::Guarded;

inline bool is_result_code(uint32_t rc) {
    return rc == SM_OK || rc == SM_ERR_FAIL || rc == SM_ERR_INDATA;
}

}  // namespace fuzz
