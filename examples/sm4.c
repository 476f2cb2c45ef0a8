/* SM4 with dovod-1: CBC with PKCS#7 padding in one call (with a size query)
 * and the same message streamed through Update/Final. */
#include <stdio.h>
#include <string.h>

#include <dovod.h>

int main(void) {
    static const unsigned char key[SM4_KEY_BYTES] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                     0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const unsigned char iv[SM4_BLOCK_BYTES] = {0};
    static const unsigned char msg[] = "SM4 in CBC mode with PKCS#7 padding";
    const uint32_t msg_len = sizeof msg - 1;
    unsigned char ct[64], streamed[64], pt[64];
    uint32_t ct_len = 0, n = 0, total = 0, pt_len = 0;
    SM_HANDLE h = NULL;

    SM_Initialize();
    if (SM_CreateSM4Obj(&h, SM4_ALG_CBC, 0, key, iv, SM4_PADDING_PKCS7) != SM_OK) return 1;

    /* With padding on, an output length of 0 asks for the size; otherwise it
     * is the capacity of the output buffer. */
    if (SM_Sm4Encrypt(h, msg, msg_len, ct, &ct_len) != SM_OK) return 1;
    printf("%u-byte message -> %u-byte ciphertext\n", msg_len, ct_len);
    ct_len = sizeof ct;
    if (SM_Sm4Encrypt(h, msg, msg_len, ct, &ct_len) != SM_OK) return 1;
    if (SM_Sm4Decrypt(h, ct, ct_len, pt, &pt_len) != SM_OK) return 1;
    SM_DestroySM4Obj(h);

    /* Streaming needs a fresh object: its chain starts again from the IV. */
    if (SM_CreateSM4Obj(&h, SM4_ALG_CBC, 0, key, iv, SM4_PADDING_PKCS7) != SM_OK) return 1;
    SM_Sm4EncryptUpdate(h, msg, 10, streamed, &n);
    total += n;
    SM_Sm4EncryptUpdate(h, msg + 10, msg_len - 10, streamed + total, &n);
    total += n;
    n = sizeof streamed - total; /* capacity of the rest of the buffer */
    if (SM_Sm4EncryptFinal(h, streamed + total, &n) != SM_OK) return 1;
    total += n;
    SM_DestroySM4Obj(h);

    printf("ciphertext = ");
    for (uint32_t i = 0; i < ct_len; i++) printf("%02x", ct[i]);
    printf("\n");
    int ok = pt_len == msg_len && memcmp(pt, msg, msg_len) == 0 && total == ct_len && memcmp(streamed, ct, ct_len) == 0;
    printf("%s\n", ok ? "ok" : "MISMATCH");
    return ok ? 0 : 1;
}
