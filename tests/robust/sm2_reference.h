// Reference SM2 and SM3 computations built from OpenSSL's own primitives
// (its SM2 curve, its EC arithmetic and its SM3), used by the fuzz targets
// to judge the library's answers and by the seed generator to make valid
// inputs. GB/T 32918.2 and GB/T 32918.4 define the procedures.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ref {

using Bytes = std::vector<unsigned char>;

// Identity used when whole messages are signed ("1234567812345678").
inline const unsigned char kDefaultId[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                             '1', '2', '3', '4', '5', '6', '7', '8'};

inline Bytes sm3(const unsigned char *data, size_t len) {
    Bytes out(32);
    unsigned int n = 0;
    if (EVP_Digest(data, len, out.data(), &n, EVP_sm3(), nullptr) != 1 || n != 32) std::abort();
    return out;
}
inline Bytes sm3(const Bytes &b) { return sm3(b.data(), b.size()); }

// The curve with its generator, and a context, for one computation.
struct Curve {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX *ctx = BN_CTX_new();
    Curve() {
        if (group == nullptr || ctx == nullptr) std::abort();
    }
    ~Curve() {
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }
    Curve(const Curve &) = delete;
    Curve &operator=(const Curve &) = delete;
    const BIGNUM *order() const { return EC_GROUP_get0_order(group); }
};

struct BnHolder {
    BIGNUM *bn;
    explicit BnHolder(BIGNUM *b = BN_new()) : bn(b) {
        if (bn == nullptr) std::abort();
    }
    ~BnHolder() { BN_free(bn); }
    BnHolder(const BnHolder &) = delete;
    BnHolder &operator=(const BnHolder &) = delete;
};
struct PointHolder {
    EC_POINT *p;
    explicit PointHolder(const Curve &c) : p(EC_POINT_new(c.group)) {
        if (p == nullptr) std::abort();
    }
    ~PointHolder() { EC_POINT_free(p); }
    PointHolder(const PointHolder &) = delete;
    PointHolder &operator=(const PointHolder &) = delete;
};

inline void put32(const BIGNUM *bn, unsigned char *dst) {
    if (BN_bn2binpad(bn, dst, 32) != 32) std::abort();
}

// Reads (x, y) from 64 bytes; false unless both are field elements (below
// p) and the point is on the curve (GB/T 32918.1 point validation).
inline bool point_from_xy(const Curve &c, const unsigned char *xy, EC_POINT *out) {
    BnHolder x(BN_bin2bn(xy, 32, nullptr)), y(BN_bin2bn(xy + 32, 32, nullptr)), p, a, b;
    if (EC_GROUP_get_curve(c.group, p.bn, a.bn, b.bn, c.ctx) != 1) std::abort();
    if (BN_cmp(x.bn, p.bn) >= 0 || BN_cmp(y.bn, p.bn) >= 0) return false;
    return EC_POINT_set_affine_coordinates(c.group, out, x.bn, y.bn, c.ctx) == 1;
}

inline bool xy_of(const Curve &c, const EC_POINT *p, unsigned char *xy) {
    BnHolder x, y;
    if (EC_POINT_get_affine_coordinates(c.group, p, x.bn, y.bn, c.ctx) != 1) return false;
    put32(x.bn, xy);
    put32(y.bn, xy + 32);
    return true;
}

// 0x04 || x || y of d·G.
inline Bytes public_key_of(const unsigned char d[32]) {
    Curve c;
    BnHolder k(BN_bin2bn(d, 32, nullptr));
    PointHolder q(c);
    if (EC_POINT_mul(c.group, q.p, k.bn, nullptr, nullptr, c.ctx) != 1) std::abort();
    Bytes pub(65);
    pub[0] = 0x04;
    if (!xy_of(c, q.p, pub.data() + 1)) std::abort();
    return pub;
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA); xy is xA || yA.
inline Bytes z_digest(const unsigned char *xy, const unsigned char *id, size_t id_len) {
    Curve c;
    BnHolder p, a, b;
    if (EC_GROUP_get_curve(c.group, p.bn, a.bn, b.bn, c.ctx) != 1) std::abort();
    Bytes in;
    uint16_t entl = static_cast<uint16_t>(id_len * 8);
    in.push_back(static_cast<unsigned char>(entl >> 8));
    in.push_back(static_cast<unsigned char>(entl));
    in.insert(in.end(), id, id + id_len);
    unsigned char field[64];
    put32(a.bn, field);
    put32(b.bn, field + 32);
    in.insert(in.end(), field, field + 64);
    if (!xy_of(c, EC_GROUP_get0_generator(c.group), field)) std::abort();
    in.insert(in.end(), field, field + 64);
    in.insert(in.end(), xy, xy + 64);
    return sm3(in);
}

// e = SM3(Z || M) with the default identity.
inline Bytes message_digest(const unsigned char *xy, const unsigned char *msg, size_t len) {
    Bytes in = z_digest(xy, kDefaultId, sizeof kDefaultId);
    in.insert(in.end(), msg, msg + len);
    return sm3(in);
}

// Verification over a prepared digest e (GB/T 32918.2, 7.1).
inline bool verify_digest(const unsigned char *xy, const unsigned char sig[64], const unsigned char e32[32]) {
    Curve c;
    BnHolder r(BN_bin2bn(sig, 32, nullptr)), s(BN_bin2bn(sig + 32, 32, nullptr));
    BnHolder e(BN_bin2bn(e32, 32, nullptr)), t, big_r;
    const BIGNUM *n = c.order();
    if (BN_is_zero(r.bn) || BN_cmp(r.bn, n) >= 0 || BN_is_zero(s.bn) || BN_cmp(s.bn, n) >= 0) return false;
    PointHolder pa(c), sum(c);
    if (!point_from_xy(c, xy, pa.p)) return false;
    if (BN_mod_add(t.bn, r.bn, s.bn, n, c.ctx) != 1) std::abort();
    if (BN_is_zero(t.bn)) return false;
    if (EC_POINT_mul(c.group, sum.p, s.bn, pa.p, t.bn, c.ctx) != 1) std::abort();
    unsigned char x1y1[64];
    if (!xy_of(c, sum.p, x1y1)) return false;  // the point at infinity
    BnHolder x1(BN_bin2bn(x1y1, 32, nullptr));
    if (BN_mod_add(big_r.bn, e.bn, x1.bn, n, c.ctx) != 1) std::abort();
    return BN_cmp(big_r.bn, r.bn) == 0;
}

// The key derivation function of GB/T 32918.4 with SM3, over Z = x2 || y2.
inline Bytes kdf(const unsigned char z[64], size_t len) {
    Bytes out;
    unsigned char in[68];
    std::memcpy(in, z, 64);
    for (uint32_t ct = 1; out.size() < len; ++ct) {
        in[64] = static_cast<unsigned char>(ct >> 24);
        in[65] = static_cast<unsigned char>(ct >> 16);
        in[66] = static_cast<unsigned char>(ct >> 8);
        in[67] = static_cast<unsigned char>(ct);
        Bytes h = sm3(in, sizeof in);
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(len);
    return out;
}

inline bool all_zero(const Bytes &b) {
    for (unsigned char v : b)
        if (v != 0) return false;
    return true;
}

// Raw C1 || C3 || C2 under pub (65 bytes), with a fresh random k.
inline Bytes encrypt(const unsigned char *pub, const unsigned char *msg, size_t len) {
    Curve c;
    PointHolder pb(c), c1(c), kp(c);
    if (!point_from_xy(c, pub + 1, pb.p)) std::abort();
    for (;;) {
        BnHolder k;
        do {
            if (BN_rand_range(k.bn, c.order()) != 1) std::abort();
        } while (BN_is_zero(k.bn));
        if (EC_POINT_mul(c.group, c1.p, k.bn, nullptr, nullptr, c.ctx) != 1) std::abort();
        if (EC_POINT_mul(c.group, kp.p, nullptr, pb.p, k.bn, c.ctx) != 1) std::abort();
        unsigned char x2y2[64];
        if (!xy_of(c, kp.p, x2y2)) std::abort();
        Bytes t = kdf(x2y2, len);
        if (len > 0 && all_zero(t)) continue;
        Bytes out(97 + len);
        out[0] = 0x04;
        if (!xy_of(c, c1.p, out.data() + 1)) std::abort();
        Bytes h(x2y2, x2y2 + 32);
        h.insert(h.end(), msg, msg + len);
        h.insert(h.end(), x2y2 + 32, x2y2 + 64);
        h = sm3(h);
        std::memcpy(out.data() + 65, h.data(), 32);
        for (size_t i = 0; i < len; ++i) out[97 + i] = msg[i] ^ t[i];
        return out;
    }
}

// Decryption of raw C1 || C3 || C2 (plain_len bytes of C2); false when a
// check of GB/T 32918.4 (C1 on the curve, t not all zero, C3) fails.
inline bool decrypt(const unsigned char d[32], const unsigned char *cipher, size_t plain_len, Bytes &msg) {
    Curve c;
    PointHolder c1(c), dc1(c);
    if (!point_from_xy(c, cipher + 1, c1.p)) return false;
    BnHolder k(BN_bin2bn(d, 32, nullptr));
    if (EC_POINT_mul(c.group, dc1.p, nullptr, c1.p, k.bn, c.ctx) != 1) std::abort();
    unsigned char x2y2[64];
    if (!xy_of(c, dc1.p, x2y2)) return false;
    Bytes t = kdf(x2y2, plain_len);
    if (plain_len > 0 && all_zero(t)) return false;
    msg.assign(plain_len, 0);
    for (size_t i = 0; i < plain_len; ++i) msg[i] = cipher[97 + i] ^ t[i];
    Bytes h(x2y2, x2y2 + 32);
    h.insert(h.end(), msg.begin(), msg.end());
    h.insert(h.end(), x2y2 + 32, x2y2 + 64);
    h = sm3(h);
    return CRYPTO_memcmp(h.data(), cipher + 65, 32) == 0;
}

// DER length octets as GM/T 0009 structures use them.
inline void put_der_length(Bytes &out, size_t len) {
    if (len < 128) {
        out.push_back(static_cast<unsigned char>(len));
    } else if (len < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(len));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(len >> 8));
        out.push_back(static_cast<unsigned char>(len));
    }
}

// SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3, OCTET STRING C2 } of
// a raw ciphertext; INTEGERs minimal when minimal is set, else 32 bytes
// (plus a sign byte) as the library's encoder writes them.
inline Bytes cipher_der(const Bytes &raw, bool minimal) {
    auto integer = [minimal](Bytes &out, const unsigned char *v) {
        size_t skip = 0;
        if (minimal)
            while (skip < 31 && v[skip] == 0) ++skip;
        bool sign = (v[skip] & 0x80) != 0;
        out.push_back(0x02);
        out.push_back(static_cast<unsigned char>(32 - skip + (sign ? 1 : 0)));
        if (sign) out.push_back(0x00);
        out.insert(out.end(), v + skip, v + 32);
    };
    size_t c2_len = raw.size() - 97;
    Bytes body;
    integer(body, raw.data() + 1);
    integer(body, raw.data() + 33);
    body.push_back(0x04);
    body.push_back(0x20);
    body.insert(body.end(), raw.begin() + 65, raw.begin() + 97);
    body.push_back(0x04);
    put_der_length(body, c2_len);
    body.insert(body.end(), raw.begin() + 97, raw.end());
    Bytes out{0x30};
    put_der_length(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A signature over a prepared digest (GB/T 32918.2, 6.1), r || s.
inline Bytes sign_digest(const unsigned char d32[32], const unsigned char e32[32]) {
    Curve c;
    const BIGNUM *n = c.order();
    BnHolder d(BN_bin2bn(d32, 32, nullptr)), e(BN_bin2bn(e32, 32, nullptr));
    BnHolder inv, one, r, s, t, k, x1, rk;
    if (BN_set_word(one.bn, 1) != 1 || BN_add(inv.bn, d.bn, one.bn) != 1 ||
        BN_mod_inverse(inv.bn, inv.bn, n, c.ctx) == nullptr)
        std::abort();
    PointHolder kg(c);
    for (;;) {
        do {
            if (BN_rand_range(k.bn, n) != 1) std::abort();
        } while (BN_is_zero(k.bn));
        if (EC_POINT_mul(c.group, kg.p, k.bn, nullptr, nullptr, c.ctx) != 1) std::abort();
        unsigned char xy[64];
        if (!xy_of(c, kg.p, xy)) std::abort();
        if (BN_bin2bn(xy, 32, x1.bn) == nullptr || BN_mod_add(r.bn, e.bn, x1.bn, n, c.ctx) != 1) std::abort();
        if (BN_add(rk.bn, r.bn, k.bn) != 1) std::abort();
        if (BN_is_zero(r.bn) || BN_cmp(rk.bn, n) == 0) continue;
        if (BN_mod_mul(t.bn, r.bn, d.bn, n, c.ctx) != 1 || BN_mod_sub(t.bn, k.bn, t.bn, n, c.ctx) != 1 ||
            BN_mod_mul(s.bn, inv.bn, t.bn, n, c.ctx) != 1)
            std::abort();
        if (BN_is_zero(s.bn)) continue;
        Bytes sig(64);
        put32(r.bn, sig.data());
        put32(s.bn, sig.data() + 32);
        return sig;
    }
}

// SEQUENCE { INTEGER r, INTEGER s } with minimal INTEGERs.
inline Bytes signature_der(const unsigned char sig[64]) {
    auto integer = [](Bytes &out, const unsigned char *v) {
        size_t skip = 0;
        while (skip < 31 && v[skip] == 0) ++skip;
        bool sign = (v[skip] & 0x80) != 0;
        out.push_back(0x02);
        out.push_back(static_cast<unsigned char>(32 - skip + (sign ? 1 : 0)));
        if (sign) out.push_back(0x00);
        out.insert(out.end(), v + skip, v + 32);
    };
    Bytes body;
    integer(body, sig);
    integer(body, sig + 32);
    Bytes out(2 + body.size());
    out[0] = 0x30;
    out[1] = static_cast<unsigned char>(body.size());
    std::copy(body.begin(), body.end(), out.begin() + 2);
    return out;
}

}  // namespace ref
