/* SM2 signatures with dovod-1: a DER signature over a message with the
 * default identity, and a raw signature over a prepared digest e. */
#include <stdio.h>
#include <string.h>

#include <dovod.h>

int main(void) {
    static const unsigned char msg[] = "message to sign";
    const uint32_t msg_len = sizeof msg - 1;
    static const unsigned char id[] = "alice@example.com";
    unsigned char priv[SM2_PRIVATE_KEY_BYTES], pub[SM2_PUBLIC_KEY_BYTES];
    unsigned char der[72], e[SM3_DIGEST_BYTES], sig[SM2_SIGNATURE_BYTES];
    uint32_t der_len = 0, e_len = 0;

    SM_Initialize();
    if (SM_GenerateSM2key(priv, pub) != SM_OK) return 1;

    /* Message level: the library forms e with the identity 1234567812345678. */
    if (SM_Sm2SignAsn1(NULL, priv, msg, msg_len, der, &der_len) != SM_OK) return 1;
    uint32_t good = SM_Sm2verifyAsn1(NULL, pub, der, der_len, msg, msg_len);
    uint32_t bad = SM_Sm2verifyAsn1(NULL, pub, der, der_len, msg, msg_len - 1);
    printf("DER signature of %u bytes: valid %s, over another message %s\n", der_len,
           good == SM_OK ? "yes" : "no", bad == SM_OK ? "yes" : "no");

    /* Digest level, for any identity: e = SM3(Z || M), then sign e. */
    if (SM_Hash(SM3_ALG_ID, msg, msg_len, pub, sizeof pub, id, sizeof id - 1, e, &e_len) != SM_OK) return 1;
    if (SM_Sm2HashSign(priv, e, sig) != SM_OK) return 1;
    uint32_t digest_good = SM_Sm2HashSignVerify(pub, sig, e);
    sig[63] ^= 1;
    uint32_t digest_bad = SM_Sm2HashSignVerify(pub, sig, e);
    printf("signature over e: valid %s, altered %s\n", digest_good == SM_OK ? "yes" : "no",
           digest_bad == SM_OK ? "yes" : "no");

    int ok = good == SM_OK && bad == SM_ERR_FAIL && digest_good == SM_OK && digest_bad == SM_ERR_FAIL;
    printf("%s\n", ok ? "ok" : "MISMATCH");
    return ok ? 0 : 1;
}
