// SM2 public-key encryption and decryption (GB/T 32918.4) on the
// recommended curve, with SM3 as the hash of the key derivation and of the
// check value C3.
//
// Raw ciphertext: C1 (0x04 || x1 || y1, 65 bytes) || C3 (32 bytes) || C2
// (as long as the message). Every coordinate is exactly 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "holders.h"

inline constexpr size_t SM2_C1_BYTES = 65;
inline constexpr size_t SM2_C3_BYTES = 32;
inline constexpr size_t SM2_RAW_OVERHEAD = SM2_C1_BYTES + SM2_C3_BYTES;

// Everything of an encryption except C2, which the caller writes with
// sm2_xor(dst, message, keystream.data(), length) wherever its form wants
// it (raw or DER).
struct sm2_encryption {
    unsigned char c1[SM2_C1_BYTES];
    unsigned char c3[SM2_C3_BYTES];
    dovod::KqBlock keystream;  // at least the message length; wiped on release
};

// Draws k and computes C1, C3 and the key stream for the message. 0 when
// the public key is not a point of the curve, the random source or an
// allocation fails, or the size cannot be served; nothing is written to
// the caller's buffers in that case (enc is the caller's working record).
int sm2_encrypt_prepare(const unsigned char public_key[65], const unsigned char *msg,
                        uint32_t msg_len, sm2_encryption *enc);

// dst[i] = a[i] ^ b[i]; dst may be a.
void sm2_xor(unsigned char *dst, const unsigned char *a, const unsigned char *b, size_t len);

// Encrypts into out (msg_len + 97 bytes, raw form). 1 on success, 0 on
// failure with out untouched.
int sm2_encrypt(const unsigned char public_key[65], const unsigned char *msg, uint32_t msg_len,
                unsigned char *out);

// Decrypts C1 = (x1, y1), C3 and C2 (len bytes) with the private key into
// out (len bytes). 0, with out untouched, when C1 is not a point of the
// curve, the key stream is all zero, C3 does not match, or a computation or
// allocation fails.
int sm2_decrypt_parts(const unsigned char private_key[32], const unsigned char x1[32],
                      const unsigned char y1[32], const unsigned char c3[32],
                      const unsigned char *c2, uint32_t len, unsigned char *out);

// Decrypts the raw ciphertext of plain_len + 97 bytes (byte 0 is not
// examined) into out (plain_len bytes). 1 on success, 0 as above.
int sm2_decrypt(const unsigned char private_key[32], const unsigned char *cipher,
                uint32_t plain_len, unsigned char *out);
