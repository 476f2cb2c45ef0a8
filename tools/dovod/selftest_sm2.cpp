// Known-answer tests of SM2 through the exports: a signature and a
// ciphertext made by OpenSSL for a fixed key (default identity
// 1234567812345678), the SubjectPublicKeyInfo encoding of that key, and
// round trips with a fresh key pair.
#include <cstring>
#include <string>

#include "dovod.h"
#include "util.h"

namespace {

// The scalar belonging to kPublic; kCiphertext is decrypted with it.
const char kPrivate[] = "e14c54aaebadab0ef46706b244fde1924164d68d8c8020a9254bfac48b937a50";
const char kPublic[] =
    "044a589662541449f707905af9774150874ef006f2b5581df4306cc0a11712c35a"
    "06bf0096abab15fdf54ce4a12ff2c9e268a6651cd15bec65af7f49f8b8eecaa3";
const char kPublicSpki[] =
    "3059301306072a8648ce3d020106082a811ccf5501822d03420004"
    "4a589662541449f707905af9774150874ef006f2b5581df4306cc0a11712c35a"
    "06bf0096abab15fdf54ce4a12ff2c9e268a6651cd15bec65af7f49f8b8eecaa3";
const char kMessage[] = "dovod known-answer message";
const char kSignature[] =
    "3045022100e1e207c1ab4cbb01214143a28afe93951e5345aa2dfe79ab55141ee40d866b5102204720f169"
    "6769fdb8396826556170e08761c3ae9f32317c1bd6aae1b1157f70d1";
const char kCiphertext[] =
    "308184022100b1f39bb84c2617c1978584d63e7bd76a44ebe314e67f65f745639bdc8097abcc022100ba36b596"
    "81de3a508f5ca2b77283e4dcc50c3e1042687735236c724b388d87fe04202f00a4868ad584c1f8d73729596b7f"
    "5006ecb0531813d1f32ff3224bb1af4acf041a642a564cba1fc5a0345f559bf1aaf3ead07a50223e5cf44367f4";
const char kDefaultId[] = "1234567812345678";

cli::SecretBytes hex(const char *text) {
    cli::SecretBytes out;
    cli::from_hex(text, out, false);
    return out;
}

const unsigned char *bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }
// Leaves out the terminating zero of the array, which gives 26 bytes.
const uint32_t kMessageLen = sizeof kMessage - 1;

// Checks one signature at two levels: over the message in DER form, then over the digest as plain
// r || s. The second needs the digest to be built from the same identity as the signature.
bool verify_openssl_signature() {
    cli::SecretBytes pub = hex(kPublic), sig = hex(kSignature);
    // Message level, DER signature.
    if (SM_Sm2verifyAsn1(nullptr, pub.data(), sig.data(), static_cast<uint32_t>(sig.size()), bytes(kMessage),
                         kMessageLen) != SM_OK)
        return false;
    // The message cut by one byte must give exactly SM_ERR_FAIL; a different error code would mean
    // that the call broke off for some other reason, and does not pass.
    if (SM_Sm2verifyAsn1(nullptr, pub.data(), sig.data(), static_cast<uint32_t>(sig.size()), bytes(kMessage),
                         kMessageLen - 1) != SM_ERR_FAIL)
        return false;
    // Digest level: e = SM3(Z || M), r || s from the DER form.
    unsigned char e[32], rs[64];
    uint32_t e_len = 0;
    // The public key goes in with its leading 04, hence 65, and 16 is the length of kDefaultId.
    if (SM_Hash(SM3_ALG_ID, bytes(kMessage), kMessageLen, pub.data(), 65, bytes(kDefaultId), 16, e, &e_len) != SM_OK ||
        SM_signAsn1To64(sig.data(), static_cast<uint32_t>(sig.size()), rs, rs + 32) != SM_OK)
        return false;
    if (SM_Sm2HashSignVerify(pub.data(), rs, e) != SM_OK) return false;
    // One flipped bit in the digest must be enough to make the same signature fail.
    e[0] ^= 1;
    return SM_Sm2HashSignVerify(pub.data(), rs, e) == SM_ERR_FAIL;
}

bool decrypt_openssl_ciphertext() {
    cli::SecretBytes priv = hex(kPrivate), ct = hex(kCiphertext);
    // The plaintext is shorter than its ciphertext, so a buffer of the ciphertext's size has room
    // for it.
    cli::SecretBytes plain(ct.size());
    uint32_t len = 0;
    if (SM_DecryptSm2Asn1(priv.data(), ct.data(), static_cast<uint32_t>(ct.size()), plain.data(), &len) != SM_OK)
        return false;
    if (len != kMessageLen || std::memcmp(plain.data(), kMessage, len) != 0) return false;
    ct[ct.size() - 1] ^= 1;  // C2 damaged: C3 no longer matches
    // len still holds 26 from the good decryption, so the test for 0 shows that a failed call
    // resets it.
    return SM_DecryptSm2Asn1(priv.data(), ct.data(), static_cast<uint32_t>(ct.size()), plain.data(), &len) ==
               SM_ERR_FAIL &&
           len == 0;
}

// Compares the encoding with a fixed one, then decodes it again. The 92 bytes are a leading 04 and
// the 91-byte SubjectPublicKeyInfo; pub.data() + 1 skips the point's own 04, as this call takes
// bare coordinates.
bool public_key_encoding() {
    cli::SecretBytes pub = hex(kPublic), spki = hex(kPublicSpki);
    unsigned char encoded[92], back[64];
    if (SM_pubkey64ToAsn1(pub.data() + 1, encoded) != SM_OK || encoded[0] != 0x04 ||
        std::memcmp(encoded + 1, spki.data(), 91) != 0)
        return false;
    return SM_pubkeyAsn1To64(encoded, back) == SM_OK && std::memcmp(back, pub.data() + 1, 64) == 0;
}

bool sign_round_trip() {
    cli::SecretBytes priv(32);
    // 72 bytes is the longest DER signature: two integers of up to 33 bytes with 2 header bytes
    // each, plus 2 for the sequence, 2 * 35 + 2.
    unsigned char pub[65], der[72], e[32], rs[64];
    uint32_t der_len = 0, e_len = 0;
    if (SM_GenerateSM2key(priv.data(), pub) != SM_OK) return false;
    if (SM_Sm2SignAsn1(nullptr, priv.data(), bytes(kMessage), kMessageLen, der, &der_len) != SM_OK ||
        SM_Sm2verifyAsn1(nullptr, pub, der, der_len, bytes(kMessage), kMessageLen) != SM_OK)
        return false;
    // At digest level the identity enters only through SM_Hash, so one other than the default, 5
    // bytes long, can be tried here.
    if (SM_Hash(SM3_ALG_ID, bytes(kMessage), kMessageLen, pub, 65, bytes("alice"), 5, e, &e_len) != SM_OK ||
        SM_Sm2HashSign(priv.data(), e, rs) != SM_OK || SM_Sm2HashSignVerify(pub, rs, e) != SM_OK)
        return false;
    // Byte 10 lies in r, the first 32 bytes of the signature.
    rs[10] ^= 0x40;
    return SM_Sm2HashSignVerify(pub, rs, e) == SM_ERR_FAIL;
}

bool encrypt_round_trip() {
    cli::SecretBytes priv(32);
    unsigned char pub[65];
    if (SM_GenerateSM2key(priv.data(), pub) != SM_OK) return false;
    // The DER form needs 109 bytes at most on top of this 26-byte message: 3 for the sequence, 35
    // for each coordinate, 34 for the hash and 2 for the ciphertext header. The 128 spare bytes
    // cover that.
    cli::SecretBytes raw(kMessageLen + SM2_CIPHER_OVERHEAD), der(kMessageLen + 128), plain(kMessageLen + 128);
    uint32_t der_len = 0, len = 0;
    if (SM_EncryptSm2(pub, bytes(kMessage), kMessageLen, raw.data()) != SM_OK ||
        SM_DecryptSm2(priv.data(), raw.data(), kMessageLen, plain.data(), &len) != SM_OK || len != kMessageLen ||
        std::memcmp(plain.data(), kMessage, len) != 0)
        return false;
    if (SM_EncryptSm2Asn1(pub, bytes(kMessage), kMessageLen, der.data(), &der_len) != SM_OK ||
        SM_DecryptSm2Asn1(priv.data(), der.data(), der_len, plain.data(), &len) != SM_OK || len != kMessageLen ||
        std::memcmp(plain.data(), kMessage, len) != 0)
        return false;
    raw[80] ^= 1;  // C3 damaged
    // As in the DER test, len comes in as 26 and must be 0 after the failure.
    return SM_DecryptSm2(priv.data(), raw.data(), kMessageLen, plain.data(), &len) == SM_ERR_FAIL && len == 0;
}

}  // namespace

// run_selftest ranks tests by the first three characters of the name, so each name here has to
// start with sm2.
DOVOD_SELFTEST("sm2: verify a signature made by OpenSSL", verify_openssl_signature);
DOVOD_SELFTEST("sm2: decrypt a ciphertext made by OpenSSL", decrypt_openssl_ciphertext);
DOVOD_SELFTEST("sm2: public key SubjectPublicKeyInfo", public_key_encoding);
DOVOD_SELFTEST("sm2: keygen, sign and verify round trip", sign_round_trip);
DOVOD_SELFTEST("sm2: encrypt and decrypt round trip", encrypt_round_trip);
