// DER SM2 decryption with a fixed private key over arbitrary encodings. The
// answer must match decoding the encoding and decrypting the raw form with
// the reference built from OpenSSL; a refusal leaves no byte in the output
// and a length of 0.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "sm2_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<unsigned char> der(data, data + size);

    // The room the header documents for the plaintext.
    fuzz::Guarded plain(SM2_DER_CIPHER_C2_MAX_BYTES(size));
    uint32_t out_len = 0xDEADBEEF;
    uint32_t rc = SM_DecryptSm2Asn1(fuzz::kFixedPrivateKey, der.data(), static_cast<uint32_t>(size),
                                    plain.data(), &out_len);
    FUZZ_CHECK(rc == SM_OK || rc == SM_ERR_FAIL);
    FUZZ_CHECK(plain.fences_intact());

    // What the answer should be: decode, then decrypt the raw form.
    bool valid = false;
    sm2peer::Bytes expected;
    std::vector<unsigned char> raw(size + SM2_CIPHER_OVERHEAD);
    uint32_t c2_len = 0;
    if (SM_decodeEccCipherAsn1(der.data(), static_cast<uint32_t>(size), raw.data() + 1, raw.data() + 33,
                               raw.data() + 65, raw.data() + 97, &c2_len) == SM_OK) {
        FUZZ_CHECK(c2_len <= SM2_DER_CIPHER_C2_MAX_BYTES(size));
        raw[0] = 0x04;
        valid = sm2peer::decrypt_raw(fuzz::kFixedPrivateKey, raw.data(), c2_len, expected);
    }
    fuzz::check_decryption(rc, out_len, plain, valid, expected, c2_len);
    return 0;
}
