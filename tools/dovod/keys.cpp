/*
 * Reduces SM2 keys in several encodings to two fixed shapes: a 32-byte big-endian scalar and a
 * 65-byte point 04 || x || y. A load first takes off PEM or hex, then offers the DER bytes to one
 * parser after another; a null or false result means "not this format, try the next", while a key
 * that is recognised but unusable ends in key_fail, which does not return. Whatever the route, a
 * scalar ends in derive_public, which checks its range, and a point in normalise_point, which
 * checks that it lies on the curve. The EVP routes also need require_sm2 before the key's numbers
 * are taken out.
 */
#include "keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

#include "dovod.h"
#include "ossl_holders.h"

namespace cli {

// The queue is cleared first because fail does not return; entries left behind would show up in a
// later, unrelated OpenSSL error check.
void key_fail(const std::string &message) {
    ERR_clear_error();
    fail(message);
}

namespace {

using Group = EcGroup;
using Point = EcPoint;

// 1048576 bytes, handed to read_all. Sizes up to this fit the int and long lengths that the
// OpenSSL calls below take.
constexpr size_t kKeyFileLimit = 1 << 20;
constexpr size_t kCompressedBytes = 33;

// Does not return null, so callers may pass the result straight on.
Group sm2_group() {
    Group group(EC_GROUP_new_by_curve_name(NID_sm2));
    if (!group) key_fail("cannot set up the SM2 curve");
    return group;
}

// Checks 1 <= d <= n - 1 and returns 04 || x || y of d*G.
Bytes derive_public(const SecretBytes &d, const std::string &source) {
    // BN_bin2bn takes input of any length, so a short or long scalar would pass as some other
    // number if the size were not tested first.
    if (d.size() != SM2_PRIVATE_KEY_BYTES) key_fail(source + ": a private key is 32 bytes, not " + std::to_string(d.size()));
    Group group = sm2_group();
    BnCtx ctx(BN_CTX_new());
    SecretBn k(BN_secure_new());
    Point p(group ? EC_POINT_new(group.get()) : nullptr);
    if (!ctx || !k || !p || BN_bin2bn(d.data(), static_cast<int>(d.size()), k.get()) == nullptr)
        key_fail("out of memory");
    // Marks the scalar as secret, so that arithmetic which honours the flag takes its
    // constant-time path.
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    // d = 0 and d = n both give the point at infinity, and d = n + 1 would give the same public
    // key as d = 1.
    if (BN_is_zero(k.get()) || BN_cmp(k.get(), EC_GROUP_get0_order(group.get())) >= 0)
        key_fail(source + ": the private key is not in the range 1 to n-1 of the SM2 curve");
    Bytes pub(SM2_PUBLIC_KEY_BYTES);
    // With no second point and scalar, EC_POINT_mul computes just k*G. EC_POINT_point2oct returns
    // the number of bytes written, so anything but 65 is a failure.
    if (EC_POINT_mul(group.get(), p.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(),
                           ctx.get()) != pub.size())
        key_fail(source + ": cannot compute the public key");
    return pub;
}

// Any encoded point on the SM2 curve (compressed or not) to 04 || x || y.
Bytes normalise_point(const unsigned char *p, size_t n, const std::string &source) {
    Group group = sm2_group();
    BnCtx ctx(BN_CTX_new());
    Point point(EC_POINT_new(group.get()));
    if (!ctx || !point) key_fail("out of memory");
    // Decoding also tests the curve equation, or solves it for y when the point is compressed.
    // Infinity has a valid encoding of its own, a single 00 byte, so it must be turned away
    // separately.
    if (EC_POINT_oct2point(group.get(), point.get(), p, n, ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), point.get()))
        key_fail(source + ": not a point on the SM2 curve");
    Bytes pub(SM2_PUBLIC_KEY_BYTES);
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(),
                           ctx.get()) != pub.size())
        key_fail(source + ": cannot encode the public key");
    return pub;
}

// A public key in raw form: x || y (64 bytes), 04 || x || y (65) or the
// compressed 02/03 || x (33), to 04 || x || y on the curve.
Bytes point_from_bytes(const unsigned char *p, size_t n, const std::string &source) {
    // A lambda, so that the first byte is read only after a length test has shown there is one.
    // With n = 0 the last key_fail is reached without touching p.
    auto prefix_hex = [&] { return to_hex(p, 1); };
    if (n == 64) {
        Bytes full(SM2_PUBLIC_KEY_BYTES);
        full[0] = 0x04;
        std::memcpy(full.data() + 1, p, 64);
        return normalise_point(full.data(), full.size(), source);
    }
    if (n == SM2_PUBLIC_KEY_BYTES) {
        // EC_POINT_oct2point would also take the 65-byte hybrid forms that start with 06 or 07, so
        // the prefix is tested here.
        if (p[0] != 0x04)
            key_fail(source + ": a 65-byte key starts with 04 (04 || x || y), not " + prefix_hex() +
                     "; a compressed key is 33 bytes, 02 or 03 || x");
        return normalise_point(p, n, source);
    }
    if (n == kCompressedBytes) {
        if (p[0] != 0x02 && p[0] != 0x03)
            key_fail(source + ": a 33-byte (compressed) key starts with 02 or 03, not " + prefix_hex());
        return normalise_point(p, n, source);
    }
    key_fail(source + ": a public key is 64, 65 (04 || x || y) or 33 bytes (02/03 || x, compressed), not " +
             std::to_string(n));
}

// Must run before private_scalar or public_point. A scalar from another 256-bit curve also fills
// 32 bytes and would otherwise be taken for an SM2 key. The name lookup fails for keys without a
// named group, such as RSA, hence the separate message.
void require_sm2(EVP_PKEY *pkey, const std::string &source) {
    char name[80] = {0};
    size_t len = 0;
    if (EVP_PKEY_get_group_name(pkey, name, sizeof name, &len) != 1)
        key_fail(source + ": not an elliptic-curve key");
    if (std::strcmp(name, "SM2") != 0) key_fail(source + ": the key is on curve " + name + ", not on the SM2 curve");
}

// What a key file holds once its armour is taken off.
struct KeyData {
    // Hex means the bytes are the raw key itself. Der means they still have to be parsed, and is
    // also the kind given to content that was not recognised at all.
    enum Kind { Der, Hex } kind;
    std::string pem_name;  // empty for DER and hex
    SecretBytes bytes;
};

// Tries PEM, then hex, then falls back to DER. Only the wrapping is judged here; the loaders
// decide whether the bytes are a private or a public key.
KeyData read_key_file(const std::string &path) {
    SecretBytes content = read_all(path, kKeyFileLimit);
    std::string_view text(reinterpret_cast<const char *>(content.data()), content.size());
    std::string source = path == "-" ? "stdin" : "'" + path + "'";
    KeyData out;
    if (text.find("-----BEGIN ") != std::string_view::npos) {
        // The BIO reads from content without copying it, so content must stay unchanged while the
        // BIO is in use.
        Bio bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        if (!bio) key_fail("out of memory");
        // Skip blocks that are no keys (curve parameters before the key).
        for (;;) {
            char *name = nullptr, *header = nullptr;
            unsigned char *data = nullptr;
            long len = 0;
            // Each successful call consumes one block and hands over three allocations. At the end
            // of the input the call fails, which also ends the loop for a file holding nothing but
            // parameters.
            if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1)
                key_fail(source + ": no key found in the PEM file");
            std::string pem_name = name;
            OPENSSL_free(name);
            OPENSSL_free(header);
            // The size test keeps the start position from wrapping below zero. "EC PARAMETERS" has
            // 13 characters, so the comparison starts at 3 and matches.
            if (pem_name.size() >= 10 && pem_name.compare(pem_name.size() - 10, 10, "PARAMETERS") == 0) {
                OPENSSL_clear_free(data, static_cast<size_t>(len));
                continue;
            }
            out.kind = KeyData::Der;
            out.pem_name = pem_name;
            out.bytes.assign(data, data + len);
            // The block may hold a private key, so it is wiped as well as freed once its bytes are
            // in out.
            OPENSSL_clear_free(data, static_cast<size_t>(len));
            break;
        }
        if (out.pem_name == "ENCRYPTED PRIVATE KEY")
            key_fail(source + ": encrypted private keys are not supported (decrypt it with 'openssl pkey')");
        return out;
    }
    // The byte count is not judged here: callers tell the forms apart by it, 32 bytes for a scalar
    // and 33, 64 or 65 for a point.
    if (std::string_view hex = strip_hex_prefix(text); looks_like_hex(hex)) {
        out.kind = KeyData::Hex;
        if (!from_hex(hex, out.bytes, true)) key_fail(source + ": bad hex (an odd number of digits)");
        return out;
    }
    out.kind = KeyData::Der;
    out.bytes = std::move(content);
    return out;
}

// Parses a DER private key; null when the bytes are no private key.
Pkey parse_private_der(const SecretBytes &der) {
    const unsigned char *p = der.data();
    Pkey pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return pkey;
}

// The SubjectPublicKeyInfo of an uncompressed point on the SM2 curve, up
// to the coordinates: the form the library encodes and decodes itself.
const unsigned char kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                     0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d, 0x03, 0x42, 0x00, 0x04};
// The library's encoding has one extra byte, 04, in front of the SubjectPublicKeyInfo. What
// remains is the 27-byte prefix plus 64 bytes of coordinates, 91 in all.
constexpr size_t kSpkiBytes = SM2_DER_PUBLIC_KEY_BYTES - 1;

// The size is compared first, so memcmp cannot run past a short input. load_public_key relies on
// this exact size when it copies into a fixed array.
bool is_library_spki(const SecretBytes &der) {
    return der.size() == kSpkiBytes && std::memcmp(der.data(), kSpkiPrefix, sizeof kSpkiPrefix) == 0;
}

// d2i_PUBKEY moves p past what it parsed, so p short of the end means the input holds more than
// one key structure.
Pkey parse_public_der(const SecretBytes &der) {
    const unsigned char *p = der.data();
    Pkey pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (pkey && p != der.data() + der.size()) return nullptr;  // trailing bytes
    return pkey;
}

// Key files that name the SM2 algorithm itself in their AlgorithmIdentifier
// (1.2.156.10197.1.301.1, with the curve's OID 1.2.156.10197.1.301 as
// parameter) instead of id-ecPublicKey, as Botan writes them for signing
// and encryption keys alike; libcrypto does not take them as they are.
using X509Pubkey = Owned<X509_PUBKEY, X509_PUBKEY_free>;
using Pkcs8 = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

bool is_sm2_algorithm(const ASN1_OBJECT *alg) {
    char text[64] = {0};
    // The last argument, 1, asks for dotted digits, so the comparison does not depend on the names
    // OpenSSL knows. A longer identifier cut to fit the buffer cannot equal the shorter text
    // below.
    if (OBJ_obj2txt(text, sizeof text, alg, 1) <= 0) return false;
    return std::strcmp(text, "1.2.156.10197.1.301.1") == 0;
}

// The parameter names the curve, or is absent (the algorithm implies it).
void require_sm2_parameter(const X509_ALGOR *algor, const std::string &source) {
    const ASN1_OBJECT *alg = nullptr;
    int type = V_ASN1_UNDEF;
    const void *value = nullptr;
    X509_ALGOR_get0(&alg, &type, &value, algor);
    if (type == V_ASN1_UNDEF || type == V_ASN1_NULL) return;
    // The type is tested first because value may be read as an object identifier only when the
    // type says so.
    if (type != V_ASN1_OBJECT || OBJ_obj2nid(static_cast<const ASN1_OBJECT *>(value)) != NID_sm2)
        key_fail(source + ": an SM2 key whose parameters name another curve");
}

// The point of such a SubjectPublicKeyInfo; false when it is none.
bool sm2_algorithm_public(const SecretBytes &der, const std::string &source, Bytes &pub) {
    const unsigned char *p = der.data();
    X509Pubkey xp(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!xp || p != der.data() + der.size()) return false;
    ASN1_OBJECT *alg = nullptr;
    const unsigned char *point = nullptr;
    int len = 0;
    X509_ALGOR *algor = nullptr;
    // These pointers lead into xp and are valid only as long as it lives. False means another
    // algorithm; once the algorithm matches, a wrong parameter or a bad point ends in key_fail
    // instead.
    if (X509_PUBKEY_get0_param(&alg, &point, &len, &algor, xp.get()) != 1 || !is_sm2_algorithm(alg)) return false;
    require_sm2_parameter(algor, source);
    pub = point_from_bytes(point, static_cast<size_t>(len), source);
    return true;
}

// Such a PKCS#8 PrivateKeyInfo, read as the same key under id-ecPublicKey
// with the SM2 curve; null when it is none.
Pkey sm2_algorithm_private(const SecretBytes &der, const std::string &source) {
    const unsigned char *p = der.data();
    Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!info) return nullptr;
    const ASN1_OBJECT *alg = nullptr;
    const unsigned char *key = nullptr;
    int len = 0;
    const X509_ALGOR *algor = nullptr;
    if (PKCS8_pkey_get0(&alg, &key, &len, &algor, info.get()) != 1 || !is_sm2_algorithm(alg) || len <= 0)
        return nullptr;
    require_sm2_parameter(algor, source);
    // libcrypto picks its key decoder by the algorithm identifier, so the same key bytes are
    // wrapped again under id-ecPublicKey with the curve as parameter.
    Pkcs8 ec(PKCS8_PRIV_KEY_INFO_new());
    // PKCS8_pkey_set0 takes over the buffer and later frees it, so it needs its own OPENSSL_malloc
    // block; key points into info, which frees its own memory.
    auto *copy = static_cast<unsigned char *>(OPENSSL_malloc(static_cast<size_t>(len)));
    if (!ec || copy == nullptr) {
        OPENSSL_free(copy);
        key_fail("out of memory");
    }
    std::memcpy(copy, key, static_cast<size_t>(len));
    if (PKCS8_pkey_set0(ec.get(), OBJ_nid2obj(NID_X9_62_id_ecPublicKey), 0, V_ASN1_OBJECT, OBJ_nid2obj(NID_sm2), copy,
                        len) != 1) {
        // After a failed set0 the copy still belongs to this function.
        OPENSSL_clear_free(copy, static_cast<size_t>(len));
        key_fail("out of memory");
    }
    Pkey pkey(EVP_PKCS82PKEY(ec.get()));
    ERR_clear_error();
    // The algorithm has already matched, so a failure here is a broken key and not a reason to try
    // another format.
    if (!pkey) key_fail(source + ": a damaged SM2 private key");
    return pkey;
}

SecretBytes private_scalar(EVP_PKEY *pkey, const std::string &source) {
    BIGNUM *raw = nullptr;
    // With raw null the call allocates the number, and SecretBn then owns it.
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) key_fail(source + ": no private key in the file");
    SecretBn d(raw);
    SecretBytes out(SM2_PRIVATE_KEY_BYTES);
    // Pads with zeros on the left, so d = 1 becomes 31 zero bytes and 01; a number too large for
    // 32 bytes gives -1. The exact upper bound n - 1 is left to derive_public.
    if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
        key_fail(source + ": the private key is not in the range 1 to n-1 of the SM2 curve");
    return out;
}

Bytes public_point(EVP_PKEY *pkey, const std::string &source) {
    unsigned char buf[133];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1)
        key_fail(source + ": no public key in the file");
    // The key may carry its point compressed or uncompressed, and both come out as 65 bytes.
    return normalise_point(buf, len, source);
}

std::string describe(const std::string &path) { return path == "-" ? "stdin" : "'" + path + "'"; }

}  // namespace

PrivateKey load_private_key(const std::string &path) {
    std::string source = describe(path);
    KeyData data = read_key_file(path);
    PrivateKey key;
    if (data.kind == KeyData::Hex) {
        key.d = std::move(data.bytes);
    } else {
        Pkey pkey = parse_private_der(data.bytes);
        if (!pkey) pkey = sm2_algorithm_private(data.bytes, source);
        if (!pkey) {
            Bytes pub;
            // Reached only to choose the message: a public key given by mistake is reported as
            // such. The decoded point is not used.
            if (parse_public_der(data.bytes) || sm2_algorithm_public(data.bytes, source, pub))
                key_fail(source + " holds a public key, not a private key");
            key_fail(source + ": not a private key (expected PEM, DER or 64 hex digits)");
        }
        require_sm2(pkey.get(), source);
        key.d = private_scalar(pkey.get(), source);
    }
    // For a hex key this is the first check of length and range. A public key stored in the file
    // is not consulted.
    key.pub = derive_public(key.d, source);
    return key;
}

Bytes load_public_key(const std::string &arg) {
    // A key given directly on the command line: hex of the 64-, 65- or
    // 33-byte form, with or without 0x.
    if (std::string_view hex = strip_hex_prefix(arg);
        arg.find('/') == std::string::npos && (hex.size() == 128 || hex.size() == 130 || hex.size() == 66) &&
        looks_like_hex(hex)) {
        SecretBytes raw;
        if (!from_hex(hex, raw, false)) key_fail("bad hex in the public key");
        return point_from_bytes(raw.data(), raw.size(), "the public key " + std::string(hex.substr(0, 8)) + "...");
    }
    std::string source = describe(arg);
    KeyData data = read_key_file(arg);
    if (data.kind == KeyData::Hex) {
        const SecretBytes &raw = data.bytes;
        // No public form has 32 bytes, so the length alone marks a private scalar.
        if (raw.size() == SM2_PRIVATE_KEY_BYTES) return derive_public(raw, source);
        return point_from_bytes(raw.data(), raw.size(), source);
    }
    if (is_library_spki(data.bytes)) {
        unsigned char encoded[SM2_DER_PUBLIC_KEY_BYTES];
        unsigned char xy[64];
        encoded[0] = 0x04;
        // Rebuilds the library's layout, the extra 04 followed by the 91 bytes of the file.
        std::memcpy(encoded + 1, data.bytes.data(), kSpkiBytes);
        if (SM_pubkeyAsn1To64(encoded, xy) != SM_OK) key_fail(source + ": cannot decode the public key");
        Bytes full(SM2_PUBLIC_KEY_BYTES);
        full[0] = 0x04;
        std::memcpy(full.data() + 1, xy, sizeof xy);
        return normalise_point(full.data(), full.size(), source);  // checks the point lies on the curve
    }
    if (Pkey pub = parse_public_der(data.bytes)) {
        require_sm2(pub.get(), source);
        return public_point(pub.get(), source);
    }
    // Tried after the public form; the public key is computed again from the scalar.
    if (Pkey priv = parse_private_der(data.bytes)) {
        require_sm2(priv.get(), source);
        return derive_public(private_scalar(priv.get(), source), source);
    }
    if (Bytes pub; sm2_algorithm_public(data.bytes, source, pub)) return pub;
    if (Pkey priv = sm2_algorithm_private(data.bytes, source)) return derive_public(private_scalar(priv.get(), source), source);
    key_fail(source + ": not a public key (expected PEM, DER or hex)");
}

const Bytes &sm2_curve_constants() {
    // Built once, on the first call. Should the initialiser throw, the next call runs it again.
    static const Bytes constants = [] {
        Group group = sm2_group();
        BnCtx ctx(BN_CTX_new());
        SecretBn p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
        if (!ctx || !p || !a || !b || !x || !y) key_fail("out of memory");
        if (EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), ctx.get()) != 1 ||
            EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), x.get(), y.get(),
                                            ctx.get()) != 1)
            key_fail("cannot read the SM2 curve");
        Bytes out(4 * 32);
        const BIGNUM *parts[] = {a.get(), b.get(), x.get(), y.get()};
        // Fixed 32-byte slots, padded on the left, put a at offset 0, b at 32, xG at 64 and yG at
        // 96.
        for (int i = 0; i < 4; i++)
            if (BN_bn2binpad(parts[i], out.data() + 32 * i, 32) != 32) key_fail("cannot read the SM2 curve");
        return out;
    }();
    return constants;
}

// Expects the full 65-byte form and does not check it. The prefix holds the parity of y, taken
// from its last byte: for a3 the low bit is 1, which gives 03.
Bytes compress_public_key(const Bytes &pub) {
    Bytes out(kCompressedBytes);
    out[0] = static_cast<unsigned char>(0x02 | (pub[64] & 1));
    std::memcpy(out.data() + 1, pub.data() + 1, 32);
    return out;
}

KeyForm key_form(const Parsed &opts) {
    // Counts the options given, so --der with --hex makes 2 and is refused before either can win.
    int count = opts.has("der") + opts.has("hex") + opts.has("pem");
    if (count > 1) usage_error("choose one of --pem, --der and --hex");
    if (opts.has("der")) return KeyForm::Der;
    if (opts.has("hex")) return KeyForm::Hex;
    return KeyForm::Pem;
}

}  // namespace cli
