/*
 * dovod.h - SM2, SM3 and SM4 (GM/T 0002, 0003, 0004, 0009) for applications.
 *
 * Every function returns a result code (SM_OK or one of the SM_ERR_*
 * values). Lengths are 32-bit unsigned byte counts; fixed-size items (keys,
 * digests, signatures, coordinates) are passed as bare pointers to that many
 * bytes. Objects (hash and SM4 objects) are allocated by the library and
 * released by their Destroy call.
 *
 * Call SM_Initialize before the library's error records are needed (it is
 * idempotent and may be called from any thread). Calls on different threads
 * are independent as long as one object is not used by two threads at once.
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
#  elif defined(DOVOD_STATIC)  /* linked from the static archive */
#    define DOVOD_API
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

/* Obtains the error-library identity and registers the error texts. Any
 * number of calls, also from several threads at once, obtain one identity
 * and register it once; after the first success a call changes nothing.
 * Returns SM_OK, or SM_ERR_FAIL when the support library cannot register
 * the texts (records then carry no identity; a later call tries again). */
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
 * Results: SM_OK, or SM_ERR_FAIL when memory runs out or the identity is
 * longer than 8191 bytes (its bit length does not fit GM/T 0003's 16-bit
 * ENTL); no object is then left behind. SM_HashUpdate and SM_HashFinal
 * also refuse a null handle with SM_ERR_FAIL.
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

/*
 * SM4 (GM/T 0002) in ECB, CBC, CFB (128-bit feedback) or OFB, chosen by the
 * algorithm identifier, with optional PKCS#7 padding to 16-byte blocks
 * (padding == SM4_PADDING_PKCS7; any other value: no padding). Padding works
 * the same in all four modes, so with padding on CFB and OFB also produce
 * whole blocks.
 *
 * Objects
 *   SM_CreateSM4Obj stores a new object in *handle: key 16 bytes; iv 16
 *   bytes, or NULL for sixteen zero bytes (ECB ignores it); "reserved" is
 *   not examined. An unknown identifier returns SM_ERR_INDATA, an
 *   allocation failure SM_ERR_FAIL; both store NULL in *handle.
 *   SM_DestroySM4Obj wipes and releases the object (NULL: nothing to do).
 *   An object stays usable after every result, errors included.
 *
 * One-shot calls (SM_Sm4Encrypt, SM_Sm4Decrypt) always start from the key
 * and IV given at creation. Streaming calls (Update ... Final) continue the
 * chain of CBC, CFB and OFB from where the previous call on the object left
 * it: a run that follows another run or a one-shot call does not restart
 * from the IV (a fresh start takes a new object). Within one run the pieces
 * together equal the one-shot output over the whole message. A run uses
 * one direction: Updates of one kind, then the Final of that kind. While
 * a run holds bytes (an incomplete block, or the last block of a padded
 * decryption), an Update or Final of the other direction is refused with
 * SM_ERR_INDATA and the run goes on unchanged.
 *
 * Output sizes (n = input length, h = bytes the object holds between
 * streaming calls; the output buffer must have room for what a call can
 * write unless the call reads *outLen as its capacity):
 *   SM_Sm4Encrypt        padding on:  SM4_PADDED_LEN(n) = (n / 16 + 1) * 16.
 *                                     *outLen is read first as the capacity:
 *                                     1 to SM4_PADDED_LEN(n) - 1 is refused,
 *                                     also with out == NULL; 0, or out ==
 *                                     NULL, asks for the size.
 *                        padding off: n (n must be a multiple of 16);
 *                                     *outLen is not read; out == NULL asks
 *                                     for the size.
 *   SM_Sm4Decrypt        at most n (n a multiple of 16; with padding on at
 *                        most n - 1, and n = 0 is refused). *outLen is not
 *                        read; the output needs room for n bytes. out ==
 *                        NULL asks for the size: *outLen = n, after the
 *                        check that n is a multiple of 16.
 *   SM_Sm4EncryptUpdate  (h + n) rounded down to a multiple of 16, h 0..15;
 *                        at most SM4_UPDATE_MAX_OUT(n) = n + 15 rounded down.
 *   SM_Sm4DecryptUpdate  padding off: as SM_Sm4EncryptUpdate.
 *                        padding on: the same, except that the last whole
 *                        block is kept back for SM_Sm4DecryptFinal (h 0..16):
 *                        h + n minus (h + n) mod 16, or minus 16 when that
 *                        remainder is 0. Never more than SM4_UPDATE_MAX_OUT(n).
 *                        out == NULL in either Update asks for the size and
 *                        leaves the object unchanged; *outLen is not read.
 *   SM_Sm4EncryptFinal   padding on:  always 16 (the PKCS#7 block of the held
 *                                     bytes, or 16 bytes of value 16 when
 *                                     nothing is held). *outLen is read first
 *                                     as the capacity: 1 to 15 is refused,
 *                                     also with out == NULL; 0, or out ==
 *                                     NULL, asks for the size. A size query
 *                                     or a refusal keeps the held bytes.
 *                        padding off: 0; SM_ERR_INDATA if bytes are held (the
 *                                     message was not whole blocks).
 *   SM_Sm4DecryptFinal   padding on:  0..15, the last block without its pad;
 *                                     supply SM4_BLOCK_BYTES of room.
 *                        padding off: 0; SM_ERR_INDATA if bytes are held.
 *                        *outLen is not read.
 *   Each Final ends the run: afterwards nothing is held (except after a size
 *   query or a capacity refusal of SM_Sm4EncryptFinal, or a refusal of a
 *   Final of the other direction).
 *
 * Results
 *   SM_OK          done (or size reported).
 *   SM_ERR_INDATA  the input or output size cannot be taken: a length not a
 *                  multiple of 16 without padding, a capacity below the
 *                  size needed, a size that does not fit 32 bits, a stream
 *                  ending inside a block, a call of the other direction
 *                  inside a run that holds bytes, or a PKCS#7 pad that
 *                  fails its check on decryption (pad value 1..16, all pad
 *                  bytes equal; an empty padded ciphertext fails too).
 *   SM_ERR_FAIL    the library could not allocate memory (the object is
 *                  unchanged and usable), or the handle is NULL (what a
 *                  failed SM_CreateSM4Obj leaves; *outLen is then set to 0
 *                  when outLen is not NULL).
 *   A refused call writes no output and sets *outLen to 0. SM_ERR_INDATA
 *   from a cipher call (not from SM_CreateSM4Obj) also leaves a record in
 *   the support library's error queue: function
 *   code 1 ("SM_Sm4Decrypt") on decryption or 2 ("FN_SM_Sm4Encrypt") on
 *   encryption, reason SM_ERR_INDATA, source "VODAD"; a failed pad check
 *   carries the text "SM_Sm4Decrypt err inLen:<length> padLen:<pad value>.".
 *
 * In place: out may equal in for every call, given room for the output.
 */

/* Padded ciphertext size of an n-byte message (64-bit; above 0xFFFFFFFF
 * it cannot be encrypted in one call). */
#define SM4_PADDED_LEN(n) ((((uint64_t)(n)) / 16u + 1u) * 16u)
/* Room that covers any Update call with an n-byte input. */
#define SM4_UPDATE_MAX_OUT(n) ((((uint64_t)(n)) + 15u) / 16u * 16u)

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

/* SM2 (GM/T 0003, GB/T 32918) on the recommended 256-bit prime curve. Every
 * number is big-endian in exactly 32 bytes, leading zero bytes included. */

/* Makes a key pair: privKey receives d (32 bytes), uniform in [1, n - 1];
 * pubKey receives 0x04 || x || y (65 bytes) of d*G. SM_ERR_FAIL, with
 * neither buffer written, when the random source fails or memory is
 * exhausted; the name of the failed step ("BN_CTX_new", "BN_new",
 * "BN_rand_range", "EC_POINT_new" or "EC_POINT_mul") is then printed to
 * standard output as a line ending in "\r\n". */
DOVOD_API uint32_t SM_GenerateSM2key(unsigned char *privKey, unsigned char *pubKey);

/* Signs a prepared digest e (32 bytes, normally SM3(Z || M) from SM_Hash
 * with the signer's identity and public key; used as a number, not reduced)
 * with privKey (32 bytes) and writes r || s (64 bytes) to signature. A fresh
 * nonce each call. SM_ERR_FAIL, with nothing written, when the key cannot
 * sign (d = 0 or d = n - 1 modulo n), the random source fails or memory is
 * exhausted. Note the argument order: digest before signature. */
DOVOD_API uint32_t SM_Sm2HashSign(const unsigned char *privKey, const unsigned char *digest,
                                  unsigned char *signature);

/* Verifies r || s (64 bytes) over the digest e (32 bytes) under pubKey
 * (65 bytes; byte 0 is not examined). SM_OK when valid; SM_ERR_FAIL when r
 * or s is outside [1, n - 1], the public key is not a point of the curve
 * (coordinates outside [0, p - 1] included), the signature does not match,
 * or memory is exhausted. Note the argument order: signature before
 * digest. */
DOVOD_API uint32_t SM_Sm2HashSignVerify(const unsigned char *pubKey, const unsigned char *signature,
                                        const unsigned char *digest);

/* SM2 public-key encryption (GB/T 32918.4) on the recommended curve, raw
 * form C1 || C3 || C2: C1 = 0x04 || x1 || y1 (65 bytes), C3 = SM3(x2 || M ||
 * y2) (32 bytes), C2 = M xor KDF(x2 || y2) (message length). */

/* Raw ciphertext size for a message of n bytes (64-bit). */
#define SM2_CIPHER_BYTES(n) ((uint64_t)(n) + SM2_CIPHER_OVERHEAD)

/* Encrypts msg[0 .. msgLen-1] under pubKey (65 bytes; byte 0 is not
 * examined) into cipher, which receives exactly msgLen + 97 bytes. Any
 * 32-bit msgLen, memory permitting. SM_ERR_FAIL, with nothing written, when
 * the public key is not a point of the curve, the random source fails or
 * memory is exhausted. */
DOVOD_API uint32_t SM_EncryptSm2(const unsigned char *pubKey, const unsigned char *msg,
                                 uint32_t msgLen, unsigned char *cipher);

/* Decrypts the raw ciphertext of plainLen + 97 bytes (plainLen = the length
 * of C2 and of the message) with privKey (32 bytes) into plain (plainLen
 * bytes). SM_OK with *plainLenOut = plainLen; SM_ERR_FAIL with *plainLenOut
 * = 0 and plain not written when C1 is not on the curve, C3 does not match,
 * or the key, memory or a computation fails. Byte 0 is not examined. */
DOVOD_API uint32_t SM_DecryptSm2(const unsigned char *privKey, const unsigned char *cipher,
                                 uint32_t plainLen, unsigned char *plain, uint32_t *plainLenOut);

/* ---- DER forms (GM/T 0009) --------------------------------------------- */

/* Public key: 92 bytes, a lead byte 0x04 and then the DER SubjectPublicKeyInfo
 * (id-ecPublicKey, the SM2 curve 1.2.156.10197.1.301, uncompressed point).
 * Signature: SEQUENCE { INTEGER r, INTEGER s }, minimal INTEGERs, 8 to 72
 * bytes. Ciphertext: SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3,
 * OCTET STRING C2 }, minimal INTEGERs x1 and y1 as for signatures (1 to 33
 * octets; the decoders also read INTEGERs of up to 33 octets that keep
 * leading zero octets, as older encoders wrote). Lengths are written in the
 * short form up to 127 and in the long form with the fewest octets above;
 * the decoders also read long forms of one to four octets. Decoders never
 * read outside the length they are given. */

#define SM2_DER_PUBLIC_KEY_BYTES    92u
#define SM2_DER_SIGNATURE_MAX_BYTES 72u

/* Octets of a DER length field for the value v. */
#define SM2_DER_LENGTH_OCTETS(v)                                               \
    ((uint64_t)(v) < 0x80u ? 1u : (uint64_t)(v) < 0x100u ? 2u                  \
     : (uint64_t)(v) < 0x10000u ? 3u : (uint64_t)(v) < 0x1000000u ? 4u         \
     : (uint64_t)(v) < 0x100000000ull ? 5u : 6u)

/* Content octets of the largest ciphertext SEQUENCE for a C2 of n bytes. */
#define SM2_DER_CIPHER_CONTENT_MAX_BYTES(n) \
    ((uint64_t)(n) + 105u + SM2_DER_LENGTH_OCTETS(n))

/* Largest DER ciphertext for a message (C2) of n bytes, as a 64-bit value:
 * n + 108 for n < 22, never more than n + 116. Room for this many bytes is
 * enough for SM_EncryptSm2Asn1 and SM_encodeEccCipherAsn1. */
#define SM2_DER_CIPHER_MAX_BYTES(n)                                                  \
    (1u + SM2_DER_LENGTH_OCTETS(SM2_DER_CIPHER_CONTENT_MAX_BYTES(n)) +               \
     SM2_DER_CIPHER_CONTENT_MAX_BYTES(n))

/* Longest message SM_EncryptSm2Asn1 takes: its encoding must fit a 32-bit
 * length. */
#define SM2_DER_MESSAGE_MAX_BYTES 0xFFFFFF8Bu

/* Largest C2 (and plaintext) a DER ciphertext of derLen bytes can hold:
 * room for this many bytes is enough for SM_decodeEccCipherAsn1's c2 and
 * SM_DecryptSm2Asn1's plain (derLen bytes is always enough). */
#define SM2_DER_CIPHER_C2_MAX_BYTES(derLen) \
    ((uint64_t)(derLen) < 42u ? 0u : (uint64_t)(derLen) - 42u)

/* As SM_EncryptSm2, with the ciphertext in DER form: der receives *derLen
 * bytes, at most SM2_DER_CIPHER_MAX_BYTES(msgLen). SM_ERR_FAIL, with nothing
 * written, for the failures of SM_EncryptSm2 and for msgLen above
 * SM2_DER_MESSAGE_MAX_BYTES. */
DOVOD_API uint32_t SM_EncryptSm2Asn1(const unsigned char *pubKey, const unsigned char *msg,
                                     uint32_t msgLen, unsigned char *der, uint32_t *derLen);
/* Decrypts a DER ciphertext of derLen bytes (trailing bytes after the
 * structure are ignored). SM_OK with *plainLen = the message length; plain
 * needs room for SM2_DER_CIPHER_C2_MAX_BYTES(derLen) bytes. SM_ERR_FAIL with
 * *plainLen = 0 and plain not written when the encoding is refused or
 * decryption fails. */
DOVOD_API uint32_t SM_DecryptSm2Asn1(const unsigned char *privKey, const unsigned char *der,
                                     uint32_t derLen, unsigned char *plain, uint32_t *plainLen);
/* Signs msg with privKey over e = SM3(Z || msg), Z formed with the default
 * identity "1234567812345678" and the public key of privKey; der receives
 * the DER signature (at most 72 bytes) and *derLen its length. reserved is
 * not examined. SM_ERR_FAIL, with nothing written, when signing fails (the
 * private key n - 1 or 0, a failing random source, memory). */
DOVOD_API uint32_t SM_Sm2SignAsn1(void *reserved, const unsigned char *privKey,
                                  const unsigned char *msg, uint32_t msgLen,
                                  unsigned char *der, uint32_t *derLen);
/* Verifies a DER signature of derLen bytes over msg with pubKey (65 bytes,
 * byte 0 not examined) and the default identity. SM_OK when valid,
 * SM_ERR_FAIL when the encoding is refused or the signature does not
 * verify. reserved is not examined. */
DOVOD_API uint32_t SM_Sm2verifyAsn1(void *reserved, const unsigned char *pubKey,
                                    const unsigned char *der, uint32_t derLen,
                                    const unsigned char *msg, uint32_t msgLen);
/* r || s (32 bytes each) to DER (at most 72 bytes, *derLen set). SM_OK. */
DOVOD_API uint32_t SM_sign64ToAsn1(const unsigned char *r, const unsigned char *s,
                                   unsigned char *der, uint32_t *derLen);
/* DER signature of exactly derLen bytes to r and s (32 bytes each): the
 * SEQUENCE must cover exactly the input and hold two INTEGERs of at most 33
 * octets (a 33rd leading octet is dropped unexamined). SM_ERR_FAIL, r and s
 * untouched, when refused. */
DOVOD_API uint32_t SM_signAsn1To64(const unsigned char *der, uint32_t derLen,
                                   unsigned char *r, unsigned char *s);
/* Ciphertext parts x1, y1, C3 (32 bytes each) and C2 (c2Len bytes) to DER;
 * der needs room for SM2_DER_CIPHER_MAX_BYTES(c2Len) bytes. SM_ERR_FAIL,
 * nothing written, when the encoding's length would not fit 32 bits. */
DOVOD_API uint32_t SM_encodeEccCipherAsn1(const unsigned char *x, const unsigned char *y,
                                          const unsigned char *hash, const unsigned char *c2,
                                          uint32_t c2Len, unsigned char *der, uint32_t *derLen);
/* DER ciphertext of derLen bytes to x1, y1, C3 (32 bytes each) and C2;
 * c2 needs room for SM2_DER_CIPHER_C2_MAX_BYTES(derLen) bytes (derLen bytes
 * always suffice). The SEQUENCE length must not exceed the input but is not
 * compared with its elements; trailing bytes are allowed; shorter INTEGERs
 * are right-aligned. SM_ERR_FAIL with *c2Len = 0, nothing else written, when
 * refused. */
DOVOD_API uint32_t SM_decodeEccCipherAsn1(const unsigned char *der, uint32_t derLen,
                                          unsigned char *x, unsigned char *y, unsigned char *hash,
                                          unsigned char *c2, uint32_t *c2Len);
/* x || y (64 bytes) to the 92-byte encoded public key. SM_OK. */
DOVOD_API uint32_t SM_pubkey64ToAsn1(const unsigned char *pub64, unsigned char *der92);
/* The coordinates at bytes 28 to 91 of an encoded public key to x || y;
 * nothing else is examined. SM_OK. */
DOVOD_API uint32_t SM_pubkeyAsn1To64(const unsigned char *der92, unsigned char *pub64);

#ifdef __cplusplus
}
#endif

#endif /* DOVOD_H */
