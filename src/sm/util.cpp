#include "util.h"

#include "sm3.h"

namespace {

constexpr const char kUnit[] = "sm/util";

}  // namespace

int bn_write_fixed(const BIGNUM *bn, unsigned char *dst, int32_t width) {
    if (width < 0 || width > 64) return 0;
    // BN_bn2binpad writes the leading zeros itself and does not branch on
    // the length of the value (private keys go out through here).
    return BN_bn2binpad(bn, dst, width) == width ? 1 : 0;
}

int bn_to_fixed_bytes(const BIGNUM *bn, unsigned char *dst, int32_t width) {
    return bn_write_fixed(bn, dst, width) ? BN_num_bytes(bn) : 0;
}

dovod::KqBlock sm2_kdf(const unsigned char *z, uint64_t klen, size_t zlen) {
    const uint64_t blocks = klen / 256 + (klen % 256 != 0 ? 1 : 0);
    if (blocks > UINT32_MAX || blocks > SIZE_MAX / SM3_DIGEST_LENGTH) return {};
    dovod::KqBlock out(static_cast<size_t>(blocks) * SM3_DIGEST_LENGTH, kUnit, __LINE__,
                       dovod::KqBlock::kSecret);
    if (!out.ok()) return out;

    // z is absorbed once; the counter blocks are hashed side by side.
    sm3_kdf_digests(z, zlen, 1, static_cast<size_t>(blocks), out.data());
    return out;
}
