/*
 * dovod.h - SM2, SM3 and SM4 (GM/T 0002, 0003, 0004, 0009) for applications.
 *
 * Every function returns a result code (SM_OK or one of the SM_ERR_*
 * values). Lengths are 32-bit unsigned byte counts; fixed-size items (keys,
 * digests, signatures, coordinates) are passed as bare pointers to that many
 * bytes. Objects (hash and SM4 objects) are allocated by the library and
 * released by their Destroy call.
 *
 * Call SM_Initialize once, before other threads use the library. After that
 * calls on different threads are independent as long as one object is not
 * used by two threads at once.
 *
 * Byte forms
 *   private key      32 bytes, big-endian d
 *   public key       65 bytes: 0x04, x (32 bytes), y (32 bytes); on input
 *                    byte 0 is not examined
 *   bare public key  64 bytes: x then y
 *   signature        64 bytes: r then s
 *   digest           32 bytes
 *   raw ciphertext   C1 (65 bytes) || C3 (32 bytes) || C2 (message length)
 */
#ifndef DOVOD_H
#define DOVOD_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(DOVOD_BUILDING)
#    define DOVOD_API __declspec(dllexport)
#  else
#    define DOVOD_API __declspec(dllimport)
#  endif
#else
#  define DOVOD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ------------------------------------------------------ */

#define SM_OK          0x00000000u /* success */
#define SM_ERR_FAIL    0x0A000001u /* the operation failed */
#define SM_ERR_INDATA  0x0A000011u /* bad input data or output too small */

/* ---- algorithm identifiers (GM/T 0006) --------------------------------- */

#define SM3_ALG_ID   0x00000001u /* SM3, for the hash functions' alg argument */
#define SM4_ALG_ECB  0x00000401u
#define SM4_ALG_CBC  0x00000402u
#define SM4_ALG_CFB  0x00000404u /* 128-bit feedback */
#define SM4_ALG_OFB  0x00000408u

#define SM4_PADDING_PKCS7 1u     /* padding argument of SM_CreateSM4Obj */

/* ---- sizes ------------------------------------------------------------- */

#define SM2_PRIVATE_KEY_BYTES   32u
#define SM2_PUBLIC_KEY_BYTES    65u
#define SM2_SIGNATURE_BYTES     64u
#define SM2_CIPHER_OVERHEAD     97u /* raw ciphertext = message + 97 bytes */
#define SM3_DIGEST_BYTES        32u
#define SM4_BLOCK_BYTES         16u
#define SM4_KEY_BYTES           16u

/* Opaque handle of a hash object or SM4 object. */
typedef void *SM_HANDLE;

/* ---- frame ------------------------------------------------------------- */

/* Obtains the error-library identity and registers the error texts; a
 * second call changes nothing. Returns SM_OK. */
DOVOD_API uint32_t SM_Initialize(void);

/* Fills buffer[0 .. length-1] with random bytes. SM_ERR_FAIL (buffer zeroed)
 * when the system generator fails. */
DOVOD_API uint32_t SM_GenRandom(uint32_t length, unsigned char *buffer);

/* ---- SM3 hashing ------------------------------------------------------- */

/*
 * SM3 digests (GM/T 0004), 32 bytes. With an identity (idLen > 0) the
 * digest is the SM2 message digest e = SM3(Z || data) of GM/T 0003, Z being
 * the identity digest of id and the 65-byte public key pubKey; with idLen 0
 * it is plain SM3 of the data and neither pubKey nor id is read (both may be
 * null). alg (SM3_ALG_ID) and pubKeyLen are not examined. *digestLen is
 * written (always 32), never read.
 *
 * SM_Hash: one-shot digest of data[0 .. dataLen-1].
 *
 * Hash objects: SM_CreateHashObj stores a new object in *handle (null when
 * it fails); SM_HashUpdate absorbs data in any pieces (a zero-length piece
 * is fine); SM_HashFinal writes the digest of everything absorbed since the
 * object was created or last finished, and leaves the object as freshly
 * created, so it can hash the next message; SM_DestroyHashObj releases it
 * (a null handle is ignored). One object must not be used by two threads at
 * once.
 *
 * Results: SM_OK, or SM_ERR_FAIL when memory runs out (no object is left
 * behind) or, for SM_HashUpdate / SM_HashFinal, when handle is null.
 */
DOVOD_API uint32_t SM_Hash(uint32_t alg, const unsigned char *data, uint32_t dataLen,
                           const unsigned char *pubKey, uint32_t pubKeyLen,
                           const unsigned char *id, uint32_t idLen,
                           unsigned char *digest, uint32_t *digestLen);
DOVOD_API uint32_t SM_CreateHashObj(SM_HANDLE *handle, uint32_t alg,
                                    const unsigned char *pubKey, uint32_t pubKeyLen,
                                    const unsigned char *id, uint32_t idLen);
DOVOD_API uint32_t SM_HashUpdate(SM_HANDLE handle, const unsigned char *data, uint32_t dataLen);
DOVOD_API uint32_t SM_HashFinal(SM_HANDLE handle, unsigned char *digest, uint32_t *digestLen);
DOVOD_API uint32_t SM_DestroyHashObj(SM_HANDLE handle);

/* ---- SM4 --------------------------------------------------------------- */

DOVOD_API uint32_t SM_CreateSM4Obj(SM_HANDLE *handle, uint32_t algId, uint32_t reserved,
                                   const unsigned char *key, const unsigned char *iv,
                                   uint32_t padding);
DOVOD_API uint32_t SM_DestroySM4Obj(SM_HANDLE handle);
DOVOD_API uint32_t SM_Sm4Encrypt(SM_HANDLE handle, const unsigned char *in, uint32_t inLen,
                                 unsigned char *out, uint32_t *outLen);
DOVOD_API uint32_t SM_Sm4EncryptUpdate(SM_HANDLE handle, const unsigned char *in, uint32_t inLen,
                                       unsigned char *out, uint32_t *outLen);
DOVOD_API uint32_t SM_Sm4EncryptFinal(SM_HANDLE handle, unsigned char *out, uint32_t *outLen);
DOVOD_API uint32_t SM_Sm4Decrypt(SM_HANDLE handle, const unsigned char *in, uint32_t inLen,
                                 unsigned char *out, uint32_t *outLen);
DOVOD_API uint32_t SM_Sm4DecryptUpdate(SM_HANDLE handle, const unsigned char *in, uint32_t inLen,
                                       unsigned char *out, uint32_t *outLen);
DOVOD_API uint32_t SM_Sm4DecryptFinal(SM_HANDLE handle, unsigned char *out, uint32_t *outLen);

/* ---- SM2 keys, signatures, encryption ---------------------------------- */

DOVOD_API uint32_t SM_GenerateSM2key(unsigned char *privKey, unsigned char *pubKey);
DOVOD_API uint32_t SM_Sm2HashSign(const unsigned char *privKey, const unsigned char *digest,
                                  unsigned char *signature);
DOVOD_API uint32_t SM_Sm2HashSignVerify(const unsigned char *pubKey, const unsigned char *signature,
                                        const unsigned char *digest);
DOVOD_API uint32_t SM_EncryptSm2(const unsigned char *pubKey, const unsigned char *msg,
                                 uint32_t msgLen, unsigned char *cipher);
DOVOD_API uint32_t SM_DecryptSm2(const unsigned char *privKey, const unsigned char *cipher,
                                 uint32_t plainLen, unsigned char *plain, uint32_t *plainLenOut);

/* ---- DER forms (GM/T 0009) --------------------------------------------- */

DOVOD_API uint32_t SM_EncryptSm2Asn1(const unsigned char *pubKey, const unsigned char *msg,
                                     uint32_t msgLen, unsigned char *der, uint32_t *derLen);
DOVOD_API uint32_t SM_DecryptSm2Asn1(const unsigned char *privKey, const unsigned char *der,
                                     uint32_t derLen, unsigned char *plain, uint32_t *plainLen);
DOVOD_API uint32_t SM_Sm2SignAsn1(void *reserved, const unsigned char *privKey,
                                  const unsigned char *msg, uint32_t msgLen,
                                  unsigned char *der, uint32_t *derLen);
DOVOD_API uint32_t SM_Sm2verifyAsn1(void *reserved, const unsigned char *pubKey,
                                    const unsigned char *der, uint32_t derLen,
                                    const unsigned char *msg, uint32_t msgLen);
DOVOD_API uint32_t SM_sign64ToAsn1(const unsigned char *r, const unsigned char *s,
                                   unsigned char *der, uint32_t *derLen);
DOVOD_API uint32_t SM_signAsn1To64(const unsigned char *der, uint32_t derLen,
                                   unsigned char *r, unsigned char *s);
DOVOD_API uint32_t SM_encodeEccCipherAsn1(const unsigned char *x, const unsigned char *y,
                                          const unsigned char *hash, const unsigned char *c2,
                                          uint32_t c2Len, unsigned char *der, uint32_t *derLen);
DOVOD_API uint32_t SM_decodeEccCipherAsn1(const unsigned char *der, uint32_t derLen,
                                          unsigned char *x, unsigned char *y, unsigned char *hash,
                                          unsigned char *c2, uint32_t *c2Len);
DOVOD_API uint32_t SM_pubkey64ToAsn1(const unsigned char *pub64, unsigned char *der92);
DOVOD_API uint32_t SM_pubkeyAsn1To64(const unsigned char *der92, unsigned char *pub64);

#ifdef __cplusplus
}
#endif

#endif /* DOVOD_H */
