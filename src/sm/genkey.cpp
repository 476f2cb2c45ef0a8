#include "sm/genkey.h"

#include <openssl/bn.h>

#include <cstdio>
#include <cstring>

#include "holders.h"
#include "kq.h"
#include "random.h"
#include "sm/sm2_curve.h"
#include "sm/util.h"

namespace {

// The record of the curve's constants (sm2_curve.h): header, no seed, the
// six values in order.
constexpr sm2_curve_record make_curve_record() {
    sm2_curve_record r{406, 0, 32, 1, {}};
    const unsigned char *values[6] = {SM2_CURVE.p,  SM2_CURVE.a,  SM2_CURVE.b,
                                      SM2_CURVE.gx, SM2_CURVE.gy, SM2_CURVE.n};
    for (int v = 0; v < 6; ++v)
        for (int i = 0; i < 32; ++i) r.data[32 * v + i] = values[v][i];
    return r;
}

}  // namespace

constinit const sm2_curve_record sm2_curve_data = make_curve_record();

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
