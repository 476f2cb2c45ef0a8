#include "random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "dovod.h"

int rand_fill(unsigned char *buffer, size_t len) {
    // RAND_bytes takes an int count; draw large requests in pieces.
    constexpr size_t kChunk = size_t{1} << 30;
    while (len > 0) {
        size_t n = len < kChunk ? len : kChunk;
        if (RAND_bytes(buffer, static_cast<int>(n)) != 1) return 0;
        buffer += n;
        len -= n;
    }
    return 1;
}

int rand_scalar(BIGNUM *result, const BIGNUM *bound) {
    do {
        if (BN_rand_range(result, bound) != 1) return 0;
    } while (BN_is_zero(result));
    return 1;
}

extern "C" DOVOD_API uint32_t SM_GenRandom(uint32_t length, unsigned char *buffer) {
    if (rand_fill(buffer, length) == 1) return SM_OK;
    // Hand out no partial random output.
    OPENSSL_cleanse(buffer, length);
    return SM_ERR_FAIL;
}
