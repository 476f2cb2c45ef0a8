/* A Windows application of dovod-1 that reaches the DLLs only through
 * import libraries: it is linked against dovod-1.lib and kq-1.lib (the
 * MSVC-style import libraries) or against the mingw-w64 ones, by mingw-w64's
 * linker or by lld-link for the MSVC target.
 *
 * It takes the address of all 30 exports (linking fails when an import
 * library lacks one), checks known answers of SM3 (GM/T 0004) and SM4
 * (GM/T 0002), SM2 round trips with a tampered case each, and an SM4 input
 * error read back from the support library's error queue.
 *
 * It uses neither the C runtime nor windows.h, so that it also builds
 * without either (DOVOD_CHECK_NO_CRT: clang for x86_64-pc-windows-msvc with
 * -ffreestanding, entry point check_entry, linked with /nodefaultlib).
 * kq.h needs stdio.h, so there the one support-library call it makes is
 * declared here as in kq.h. Prints "implib check: ok" and returns 0, or
 * names the first failed step and returns 1. */
#include <stdint.h>

#include <dovod.h>
#ifndef DOVOD_CHECK_NO_CRT
#include <kq.h>
#else
__declspec(dllimport) uint32_t KQ_ErrCount(void);
__declspec(dllimport) uint32_t KQ_GetLastErrReason(void);
__declspec(dllimport) uint32_t KQ_GetLastErrLib(void);
__declspec(dllimport) const char *KQ_ErrLibName(uint32_t lib);
__declspec(dllimport) void KQ_ErrClean(void);
#endif

/* kernel32, declared as the Windows SDK does (x64: one calling convention). */
__declspec(dllimport) void *GetStdHandle(unsigned long which);
__declspec(dllimport) int WriteFile(void *file, const void *data, unsigned long size,
                                    unsigned long *written, void *overlapped);
__declspec(dllimport) void ExitProcess(unsigned int code);

static void put(const char *text) {
    unsigned long n = 0, written;
    while (text[n]) n++;
    WriteFile(GetStdHandle((unsigned long)-11) /* STD_OUTPUT_HANDLE */, text, n, &written, 0);
}

static int same(const unsigned char *a, const unsigned char *b, unsigned n) {
    unsigned diff = 0;
    for (unsigned i = 0; i < n; i++) diff |= (unsigned)(a[i] ^ b[i]);
    return diff == 0;
}

static int same_text(const char *a, const char *b) {
    if (!a) return 0;
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

#define CHECK(cond, what)                     \
    do {                                      \
        if (!(cond)) {                        \
            put("implib check: FAILED: " what "\n"); \
            return 1;                         \
        }                                     \
    } while (0)

typedef void (*any_fn)(void);

static int all_exports_bound(void) {
    any_fn fns[30];
    unsigned n = 0;
    fns[n++] = (any_fn)SM_CreateHashObj;
    fns[n++] = (any_fn)SM_CreateSM4Obj;
    fns[n++] = (any_fn)SM_DecryptSm2;
    fns[n++] = (any_fn)SM_DecryptSm2Asn1;
    fns[n++] = (any_fn)SM_DestroyHashObj;
    fns[n++] = (any_fn)SM_DestroySM4Obj;
    fns[n++] = (any_fn)SM_EncryptSm2;
    fns[n++] = (any_fn)SM_EncryptSm2Asn1;
    fns[n++] = (any_fn)SM_GenRandom;
    fns[n++] = (any_fn)SM_GenerateSM2key;
    fns[n++] = (any_fn)SM_Hash;
    fns[n++] = (any_fn)SM_HashFinal;
    fns[n++] = (any_fn)SM_HashUpdate;
    fns[n++] = (any_fn)SM_Initialize;
    fns[n++] = (any_fn)SM_Sm2HashSign;
    fns[n++] = (any_fn)SM_Sm2HashSignVerify;
    fns[n++] = (any_fn)SM_Sm2SignAsn1;
    fns[n++] = (any_fn)SM_Sm2verifyAsn1;
    fns[n++] = (any_fn)SM_Sm4Decrypt;
    fns[n++] = (any_fn)SM_Sm4DecryptFinal;
    fns[n++] = (any_fn)SM_Sm4DecryptUpdate;
    fns[n++] = (any_fn)SM_Sm4Encrypt;
    fns[n++] = (any_fn)SM_Sm4EncryptFinal;
    fns[n++] = (any_fn)SM_Sm4EncryptUpdate;
    fns[n++] = (any_fn)SM_decodeEccCipherAsn1;
    fns[n++] = (any_fn)SM_encodeEccCipherAsn1;
    fns[n++] = (any_fn)SM_pubkey64ToAsn1;
    fns[n++] = (any_fn)SM_pubkeyAsn1To64;
    fns[n++] = (any_fn)SM_sign64ToAsn1;
    fns[n++] = (any_fn)SM_signAsn1To64;
    /* Thirty different addresses: no name bound twice or left unbound. */
    for (unsigned i = 0; i < n; i++) {
        if (!fns[i]) return 0;
        for (unsigned j = 0; j < i; j++)
            if (fns[i] == fns[j]) return 0;
    }
    return n == 30;
}

static int run(void) {
    static const unsigned char abc[3] = {'a', 'b', 'c'};
    static const unsigned char sm3_abc[32] = {
        0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4, 0x6b, 0xdc, 0x10, 0xe4, 0xe2,
        0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2, 0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
    static const unsigned char sm4_key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                              0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const unsigned char sm4_ct[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                             0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    static const unsigned char iv[16];
    static const unsigned char id[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                         '1', '2', '3', '4', '5', '6', '7', '8'};
    static const unsigned char msg[12] = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'};
    unsigned char digest[32], block[32], priv[32], pub[65], sig[64], der[SM2_DER_CIPHER_MAX_BYTES(12)];
    unsigned char plain[SM2_DER_CIPHER_MAX_BYTES(12)];
    uint32_t len, der_len, plain_len;
    SM_HANDLE h;

    CHECK(all_exports_bound(), "the addresses of the 30 exports");
    CHECK(SM_Initialize() == SM_OK, "SM_Initialize");

    CHECK(SM_Hash(SM3_ALG_ID, abc, 3, 0, 0, 0, 0, digest, &len) == SM_OK && len == 32 &&
              same(digest, sm3_abc, 32),
          "SM3(\"abc\")");

    h = 0;
    CHECK(SM_CreateSM4Obj(&h, SM4_ALG_ECB, 0, sm4_key, iv, 0) == SM_OK && h, "SM_CreateSM4Obj");
    len = 16;
    CHECK(SM_Sm4Encrypt(h, sm4_key, 16, block, &len) == SM_OK && len == 16 && same(block, sm4_ct, 16),
          "SM4 example 1");
    /* A length that is no multiple of the block: refused, with a record in
     * the support library's queue, read back through kq-1's import. */
    KQ_ErrClean();
    len = 32;
    CHECK(SM_Sm4Decrypt(h, block, 15, block, &len) == SM_ERR_INDATA && len == 0, "SM4 refuses 15 bytes");
    CHECK(KQ_ErrCount() == 1 && KQ_GetLastErrReason() == SM_ERR_INDATA, "the error record of the refusal");
    CHECK(same_text(KQ_ErrLibName(KQ_GetLastErrLib()), "VODAD"), "the error record's library name");
    KQ_ErrClean();
    CHECK(SM_DestroySM4Obj(h) == SM_OK, "SM_DestroySM4Obj");

    CHECK(SM_GenerateSM2key(priv, pub) == SM_OK && pub[0] == 0x04, "SM_GenerateSM2key");
    CHECK(SM_Hash(SM3_ALG_ID, msg, sizeof msg, pub, sizeof pub, id, sizeof id, digest, &len) == SM_OK,
          "SM_Hash with Z");
    CHECK(SM_Sm2HashSign(priv, digest, sig) == SM_OK, "SM_Sm2HashSign");
    CHECK(SM_Sm2HashSignVerify(pub, sig, digest) == SM_OK, "SM_Sm2HashSignVerify");
    digest[31] ^= 1;
    CHECK(SM_Sm2HashSignVerify(pub, sig, digest) == SM_ERR_FAIL, "a changed digest is refused");

    der_len = sizeof der;
    CHECK(SM_EncryptSm2Asn1(pub, msg, sizeof msg, der, &der_len) == SM_OK, "SM_EncryptSm2Asn1");
    CHECK(SM_DecryptSm2Asn1(priv, der, der_len, plain, &plain_len) == SM_OK && plain_len == sizeof msg &&
              same(plain, msg, sizeof msg),
          "SM_DecryptSm2Asn1");
    der[der_len - 1] ^= 1;
    CHECK(SM_DecryptSm2Asn1(priv, der, der_len, plain, &plain_len) == SM_ERR_FAIL && plain_len == 0,
          "a changed ciphertext is refused");

    put("implib check: ok\n");
    return 0;
}

#ifdef DOVOD_CHECK_NO_CRT
void check_entry(void) { ExitProcess((unsigned int)run()); }
#else
int main(void) { return run(); }
#endif
