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

    // z is absorbed once; each digest continues from a copy of that state.
    sm3_ctx prefix;
    sm3_init(&prefix);
    sm3_update(&prefix, z, zlen);
    sm3_ctx work;
    unsigned char *dst = out.data();
    for (uint64_t i = 0; i < blocks; ++i, dst += SM3_DIGEST_LENGTH) {
        const uint32_t ct = static_cast<uint32_t>(i + 1);
        const unsigned char counter[4] = {static_cast<unsigned char>(ct >> 24),
                                          static_cast<unsigned char>(ct >> 16),
                                          static_cast<unsigned char>(ct >> 8),
                                          static_cast<unsigned char>(ct)};
        work = prefix;
        sm3_update(&work, counter, sizeof counter);
        sm3_final(&work, dst);
    }
    sm3_cleanse(&prefix);
    sm3_cleanse(&work);
    return out;
}
