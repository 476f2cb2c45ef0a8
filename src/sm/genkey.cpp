#include "sm/genkey.h"

#include <openssl/bn.h>

#include <cstdio>
#include <cstring>

#include "holders.h"
#include "kq.h"
#include "random.h"
#include "sm/util.h"

const sm2_curve_record sm2_curve_data = {
    406,
    0,
    32,
    1,
    {
         // p
         0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         // a
         0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
         // b
         0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34,
         0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
         0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92,
         0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
         // Gx
         0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19,
         0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
         0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1,
         0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
         // Gy
         0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C,
         0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
         0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40,
         0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
         // n
         0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B,
         0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23,
    },
};

namespace {

constexpr const char kUnit[] = "sm/genkey";

// The key-generation record: owns the group, the public point and the
// private scalar.
struct sm2_keygen_record {
    EC_GROUP *group;
    EC_POINT *public_point;
    BIGNUM *private_scalar;
};

void sm2_keygen_record_free(sm2_keygen_record *record) {
    if (record == nullptr) return;
    EC_GROUP_free(record->group);
    EC_POINT_free(record->public_point);
    BN_clear_free(record->private_scalar);
    KQ_DebugFree(record, kUnit, __LINE__);
}

using KeygenRecord = dovod::Owned<sm2_keygen_record, sm2_keygen_record_free>;

const unsigned char *curve_value(int index) {
    const sm2_curve_record &c = sm2_curve_data;
    return c.data + c.seed_len + index * c.param_len;
}

BIGNUM *read_value(int index) {
    return BN_bin2bn(curve_value(index), sm2_curve_data.param_len, nullptr);
}

// The failure lines are part of the interface: exactly these texts.
int fail_with(const char *step) {
    std::printf("%s\r\n", step);
    std::fflush(stdout);
    return 0;
}

}  // namespace

EC_GROUP *sm2_keygen_group_new() {
    dovod::BnCtx ctx(BN_CTX_new());
    if (!ctx) return nullptr;
    dovod::Bn p(read_value(0)), a(read_value(1)), b(read_value(2));
    if (!p || !a || !b) return nullptr;
    dovod::EcGroup group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
    if (!group) return nullptr;
    dovod::EcPoint g(EC_POINT_new(group.get()));
    dovod::Bn gx(read_value(3)), gy(read_value(4)), n(read_value(5)), cofactor(BN_new());
    if (!g || !gx || !gy || !n || !cofactor) return nullptr;
    if (EC_POINT_set_affine_coordinates(group.get(), g.get(), gx.get(), gy.get(), ctx.get()) != 1)
        return nullptr;
    if (BN_set_word(cofactor.get(), static_cast<BN_ULONG>(sm2_curve_data.cofactor)) != 1)
        return nullptr;
    if (EC_GROUP_set_generator(group.get(), g.get(), n.get(), cofactor.get()) != 1) return nullptr;
    return group.release();
}

int sm2_generate_key(unsigned char private_key[32], unsigned char public_key[65]) {
    dovod::BnCtx ctx(BN_CTX_new());
    if (!ctx) return fail_with("BN_CTX_new");

    // Only memory can make these two fail; no line is defined for them.
    KeygenRecord record(
        static_cast<sm2_keygen_record *>(KQ_DebugZalloc(sizeof(sm2_keygen_record), kUnit, __LINE__)));
    if (!record) return 0;
    record.get()->group = sm2_keygen_group_new();
    if (record.get()->group == nullptr) return 0;
    const EC_GROUP *group = record.get()->group;

    dovod::SecretBn d(BN_new());
    if (!d) return fail_with("BN_new");
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    if (rand_scalar(d.get(), EC_GROUP_get0_order(group)) != 1) return fail_with("BN_rand_range");

    dovod::EcPoint q(EC_POINT_new(group));
    if (!q) return fail_with("EC_POINT_new");
    // The group has an order, so this is OpenSSL's constant-time ladder.
    if (EC_POINT_mul(group, q.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group, q.get()))
        return fail_with("EC_POINT_mul");
    record.get()->private_scalar = d.release();
    record.get()->public_point = q.release();

    // Both outputs are prepared first: a failing step writes nothing.
    dovod::Bn x(BN_new()), y(BN_new());
    if (!x || !y ||
        EC_POINT_get_affine_coordinates(group, record.get()->public_point, x.get(), y.get(),
                                        ctx.get()) != 1)
        return 0;
    dovod::SecretBytes<32> priv;
    unsigned char pub[65];
    pub[0] = 0x04;
    // d < n and the coordinates < p: all fit in 32 bytes.
    if (!bn_write_fixed(record.get()->private_scalar, priv.b, 32) || !bn_write_fixed(x.get(), pub + 1, 32) ||
        !bn_write_fixed(y.get(), pub + 33, 32))
        return 0;
    std::memcpy(private_key, priv.b, 32);
    std::memcpy(public_key, pub, 65);
    return 1;
}
