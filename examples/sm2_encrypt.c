/* SM2 encryption with dovod-1: the raw C1 || C3 || C2 form and the DER form
 * (SEQUENCE of x1, y1, C3, C2, as other SM2 implementations exchange it). */
#include <stdio.h>
#include <string.h>

#include <dovod.h>

int main(void) {
    static const unsigned char msg[] = "secret message";
    const uint32_t msg_len = sizeof msg - 1;
    unsigned char priv[SM2_PRIVATE_KEY_BYTES], pub[SM2_PUBLIC_KEY_BYTES];
    unsigned char raw[sizeof msg - 1 + SM2_CIPHER_OVERHEAD], der[sizeof msg + 128], plain[sizeof msg + 128];
    uint32_t der_len = 0, plain_len = 0, der_plain_len = 0;

    SM_Initialize();
    if (SM_GenerateSM2key(priv, pub) != SM_OK) return 1;

    /* Raw: the ciphertext is exactly 97 bytes longer than the message, and
     * decryption is told the message length. */
    if (SM_EncryptSm2(pub, msg, msg_len, raw) != SM_OK) return 1;
    uint32_t rc = SM_DecryptSm2(priv, raw, msg_len, plain, &plain_len);
    int raw_ok = rc == SM_OK && plain_len == msg_len && memcmp(plain, msg, msg_len) == 0;
    raw[70] ^= 1; /* a damaged C3 is refused, and nothing is returned */
    int raw_refused = SM_DecryptSm2(priv, raw, msg_len, plain, &plain_len) == SM_ERR_FAIL && plain_len == 0;
    printf("raw: %u bytes, round trip %s, damaged one refused %s\n", msg_len + SM2_CIPHER_OVERHEAD,
           raw_ok ? "yes" : "no", raw_refused ? "yes" : "no");

    if (SM_EncryptSm2Asn1(pub, msg, msg_len, der, &der_len) != SM_OK) return 1;
    rc = SM_DecryptSm2Asn1(priv, der, der_len, plain, &der_plain_len);
    int der_ok = rc == SM_OK && der_plain_len == msg_len && memcmp(plain, msg, msg_len) == 0;
    printf("DER: %u bytes, round trip %s\n", der_len, der_ok ? "yes" : "no");

    int ok = raw_ok && raw_refused && der_ok;
    printf("%s\n", ok ? "ok" : "MISMATCH");
    return ok ? 0 : 1;
}
