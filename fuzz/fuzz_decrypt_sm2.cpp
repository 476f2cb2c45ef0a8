// Raw SM2 decryption with a fixed private key over arbitrary ciphertexts
// C1 || C3 || C2. The answer must match a reference decryption built from
// OpenSSL's curve arithmetic and SM3; a refused ciphertext leaves no byte
// in the output and a length of 0.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "sm2_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < SM2_CIPHER_OVERHEAD || size > 0xFFFFFFFFu) return 0;
    std::vector<unsigned char> cipher(data, data + size);
    const uint32_t plain_len = static_cast<uint32_t>(size - SM2_CIPHER_OVERHEAD);

    fuzz::Guarded plain(plain_len);
    uint32_t out_len = 0xDEADBEEF;
    uint32_t rc = SM_DecryptSm2(fuzz::kFixedPrivateKey, cipher.data(), plain_len, plain.data(), &out_len);
    FUZZ_CHECK(rc == SM_OK || rc == SM_ERR_FAIL);
    FUZZ_CHECK(plain.fences_intact());

    sm2peer::Bytes expected;
    bool valid = sm2peer::decrypt_raw(fuzz::kFixedPrivateKey, cipher.data(), plain_len, expected);
    fuzz::check_decryption(rc, out_len, plain, valid, expected, plain_len);
    return 0;
}
