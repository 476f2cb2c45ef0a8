// The SM2 key-generation and digest-level signature exports.
#include "dovod.h"
#include "sm/genkey.h"
#include "sm/sm2.h"

extern "C" DOVOD_API uint32_t SM_GenerateSM2key(unsigned char *privKey, unsigned char *pubKey) {
    return sm2_generate_key(privKey, pubKey) == 1 ? SM_OK : SM_ERR_FAIL;
}

extern "C" DOVOD_API uint32_t SM_Sm2HashSign(const unsigned char *privKey,
                                             const unsigned char *digest,
                                             unsigned char *signature) {
    return sm2_sign_digest(privKey, digest, signature) == 1 ? SM_OK : SM_ERR_FAIL;
}

extern "C" DOVOD_API uint32_t SM_Sm2HashSignVerify(const unsigned char *pubKey,
                                                   const unsigned char *signature,
                                                   const unsigned char *digest) {
    return sm2_verify_digest(pubKey + 1, pubKey + 33, signature, digest) == 1 ? SM_OK
                                                                                : SM_ERR_FAIL;
}
