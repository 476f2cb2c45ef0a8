// Fixed-width number output shared by the SM2 units.
#pragma once

#include <openssl/bn.h>

#include <cstdint>

// Writes the magnitude of bn big-endian into exactly width bytes of dst,
// leading zero bytes first. Returns the number of significant bytes
// (BN_num_bytes, 0 for zero). Writes nothing and returns 0 when width is
// outside 0..64 or the number does not fit in width bytes.
int bn_to_fixed_bytes(const BIGNUM *bn, unsigned char *dst, int32_t width);

// The same conversion with a verdict, for callers that must not go on with
// an unwritten field: 1 when all width bytes were written, 0 (nothing
// written) when width is outside 0..64 or the number does not fit.
int bn_write_fixed(const BIGNUM *bn, unsigned char *dst, int32_t width);

#include <cstddef>

#include "holders.h"

// Key derivation function of GB/T 32918.4 with SM3 (v = 256 bits): the
// digests SM3(z || ct) for ct = 1, 2, ... (32-bit, big-endian), enough of
// them to cover klen bits. Returns a secret block (wiped when released) of
// ceil(klen / 256) * 32 bytes whose first klen / 8 bytes are the key
// stream; a block that is not ok() when out of memory or when klen needs
// more than 2^32 - 1 digests. z is not modified.
dovod::KqBlock sm2_kdf(const unsigned char *z, uint64_t klen, size_t zlen);
