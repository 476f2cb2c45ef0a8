// Fixed-width number output shared by the SM2 units.
#pragma once

#include <openssl/bn.h>

#include <cstdint>

// Writes the magnitude of bn big-endian into exactly width bytes of dst,
// leading zero bytes first. Returns the number of significant bytes
// (BN_num_bytes, 0 for zero). Writes nothing and returns 0 when width is
// outside 0..64 or the number does not fit in width bytes.
int bn_to_fixed_bytes(const BIGNUM *bn, unsigned char *dst, int32_t width);
