/* SM3 with dovod-1: a one-shot digest, the same digest through a hash
 * object fed in pieces, and the SM2 message digest e = SM3(Z || M). */
#include <stdio.h>
#include <string.h>

#include <dovod.h>

static void print_hex(const char *label, const unsigned char *p, unsigned n) {
    printf("%s", label);
    for (unsigned i = 0; i < n; i++) printf("%02x", p[i]);
    printf("\n");
}

int main(void) {
    static const unsigned char msg[] = "abc";
    static const unsigned char expected[SM3_DIGEST_BYTES] = {
        0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4, 0x6b, 0xdc, 0x10, 0xe4, 0xe2,
        0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2, 0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
    unsigned char digest[SM3_DIGEST_BYTES], pieces[SM3_DIGEST_BYTES];
    uint32_t len = 0;

    SM_Initialize();

    /* One call; identity length 0 means plain SM3 (no public key needed). */
    if (SM_Hash(SM3_ALG_ID, msg, 3, NULL, 0, NULL, 0, digest, &len) != SM_OK) return 1;
    print_hex("SM3(\"abc\")        = ", digest, len);

    /* A hash object takes the data in any number of pieces. */
    SM_HANDLE h = NULL;
    if (SM_CreateHashObj(&h, SM3_ALG_ID, NULL, 0, NULL, 0) != SM_OK) return 1;
    SM_HashUpdate(h, msg, 1);
    SM_HashUpdate(h, msg + 1, 2);
    SM_HashFinal(h, pieces, &len);
    SM_DestroyHashObj(h);
    print_hex("in pieces          = ", pieces, len);

    /* With a signer identity and public key the digest covers Z first: this
     * is the e that SM_Sm2HashSign signs. */
    unsigned char priv[SM2_PRIVATE_KEY_BYTES], pub[SM2_PUBLIC_KEY_BYTES], e[SM3_DIGEST_BYTES];
    static const unsigned char id[] = "1234567812345678";
    if (SM_GenerateSM2key(priv, pub) != SM_OK) return 1;
    if (SM_Hash(SM3_ALG_ID, msg, 3, pub, sizeof pub, id, 16, e, &len) != SM_OK) return 1;
    print_hex("SM3(Z || \"abc\")   = ", e, len);

    int ok = memcmp(digest, expected, sizeof expected) == 0 && memcmp(pieces, expected, sizeof expected) == 0 &&
             memcmp(e, expected, sizeof expected) != 0;
    printf("%s\n", ok ? "ok" : "MISMATCH");
    return ok ? 0 : 1;
}
