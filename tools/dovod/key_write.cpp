// Writing SM2 key files: PKCS#8 through OpenSSL's encoder, the public key
// through the library's SubjectPublicKeyInfo encoding.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>


#include "dovod.h"
#include "keys.h"
#include "ossl_holders.h"

namespace cli {

namespace {

using EncoderCtx = Owned<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>;

}  // namespace

// Returns the key as a hex line, PEM or DER. The result is a SecretBytes in each form because it
// contains the private scalar.
SecretBytes encode_private_key(const PrivateKey &key, KeyForm form) {
    if (form == KeyForm::Hex) {
        std::string hex = to_hex(key.d) + "\n";
        SecretBytes out(hex.begin(), hex.end());
        // An ordinary string does not clear its memory, so the hex digits are wiped once copied.
        wipe(hex.data(), hex.size());
        return out;
    }
    // Build an OpenSSL key from the scalar and point, then let OpenSSL's
    // encoder write the PKCS#8 PrivateKeyInfo.
    SecretBn d(BN_secure_new());
    if (!d || BN_bin2bn(key.d.data(), static_cast<int>(key.d.size()), d.get()) == nullptr) key_fail("out of memory");
    ParamBld bld(OSSL_PARAM_BLD_new());
    // The builder keeps a reference to d and the public point rather than copying them, so both
    // must stay alive until OSSL_PARAM_BLD_to_param has run.
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, key.pub.data(), key.pub.size()) != 1)
        key_fail("cannot encode the private key");
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1)
        key_fail("cannot encode the private key");
    // Takes ownership of the key that EVP_PKEY_fromdata allocated; the failure branch above comes
    // before this, while raw is not yet usable.
    Pkey pkey(raw);
    EncoderCtx enc(OSSL_ENCODER_CTX_new_for_pkey(pkey.get(), EVP_PKEY_KEYPAIR, form == KeyForm::Pem ? "PEM" : "DER",
                                                 "PrivateKeyInfo", nullptr));
    unsigned char *data = nullptr;
    size_t len = 0;
    // OpenSSL can return a context even when no encoder suits the key and format, so the encoder
    // count is tested too. With data null, OSSL_ENCODER_to_data allocates the buffer itself.
    if (!enc || OSSL_ENCODER_CTX_get_num_encoders(enc.get()) == 0 || OSSL_ENCODER_to_data(enc.get(), &data, &len) != 1)
        key_fail("cannot encode the private key");
    SecretBytes out(data, data + len);
    // The buffer holds the private key, so it is cleared as well as freed, after the copy is made.
    OPENSSL_clear_free(data, len);
    return out;
}

// Expects the uncompressed 65-byte point; compression happens here on request.
Bytes encode_public_key(const Bytes &pub, KeyForm form, bool compressed) {
    if (form == KeyForm::Hex) {
        std::string hex = to_hex(compressed ? compress_public_key(pub) : pub) + "\n";
        return Bytes(hex.begin(), hex.end());
    }
    Bytes der;
    if (compressed) {
        // SEQUENCE { SEQUENCE { id-ecPublicKey, the SM2 curve }, BIT STRING
        // { 02/03 || x } } (SEC 1, section 2.3.3, for the point).
        static const unsigned char kPrefix[] = {0x30, 0x39, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
                                                0x01, 0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d, 0x03,
                                                0x22, 0x00};
        // The DER lengths in the prefix are fixed, so it fits only a 33-byte point: the lead byte
        // and the 32-byte x.
        Bytes point = compress_public_key(pub);
        der.assign(kPrefix, kPrefix + sizeof kPrefix);
        der.insert(der.end(), point.begin(), point.end());
    } else {
        // The library's own encoding: a lead byte, then the 91-byte DER
        // SubjectPublicKeyInfo.
        unsigned char encoded[92];
        // The export takes x and y without the point's lead byte, hence the offset of 1.
        if (SM_pubkey64ToAsn1(pub.data() + 1, encoded) != SM_OK) fail("cannot encode the public key");
        // Skips the lead byte of the result: 92 - 1 leaves the 91 bytes of DER.
        der.assign(encoded + 1, encoded + sizeof encoded);
    }
    if (form == KeyForm::Der) return der;
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio(bio.get(), "PUBLIC KEY", "", der.data(), static_cast<long>(der.size())) <= 0)
        key_fail("cannot encode the public key");
    char *p = nullptr;
    // p points into memory the BIO owns, so the bytes are copied out before bio is released on
    // return.
    long n = BIO_get_mem_data(bio.get(), &p);
    return Bytes(p, p + n);
}

}  // namespace cli
