// SM2 encryption and decryption exports, raw form C1 || C3 || C2.
#include "dovod.h"
#include "sm/sm2_crypt.h"

extern "C" DOVOD_API uint32_t SM_EncryptSm2(const unsigned char *pubKey, const unsigned char *msg,
                                            uint32_t msgLen, unsigned char *cipher) {
    return sm2_encrypt(pubKey, msg, msgLen, cipher) ? SM_OK : SM_ERR_FAIL;
}

extern "C" DOVOD_API uint32_t SM_DecryptSm2(const unsigned char *privKey,
                                            const unsigned char *cipher, uint32_t plainLen,
                                            unsigned char *plain, uint32_t *plainLenOut) {
    if (!sm2_decrypt(privKey, cipher, plainLen, plain)) {
        *plainLenOut = 0;
        return SM_ERR_FAIL;
    }
    *plainLenOut = plainLen;
    return SM_OK;
}
