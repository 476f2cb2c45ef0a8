// The random source: every random value the library uses or hands out comes
// from OpenSSL's generator (seeded from the operating system).
#pragma once

#include <openssl/bn.h>

#include <cstddef>

// Fills len bytes; 1 on success, 0 when the generator reports a failure.
int rand_fill(unsigned char *buffer, size_t len);

// result = uniform integer in [1, bound - 1] (bound >= 2): BN_rand_range,
// drawn again while zero. 1 on success, 0 when a draw fails.
int rand_scalar(BIGNUM *result, const BIGNUM *bound);
