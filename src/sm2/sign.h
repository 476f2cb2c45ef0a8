// SM2 signatures (GM/T 0003.2, GB/T 32918.2) on the recommended curve,
// over a digest or over a message (e = SM3(Z || M), sm2/digest.h).
//
// Raw forms: numbers big-endian in exactly 32 bytes; public key 65 bytes
// (0x04, x, y; byte 0 not examined on input); signature 64 bytes r || s;
// digest e 32 bytes, not reduced modulo n.
// The operations on bytes return 1 on success (or a valid signature) and 0
// otherwise. The signature equation below them works as the curve engine
// does (src/sm2p256/sm2p256.h): constant time in the key and the nonce,
// verdicts as masks (all ones or zero) that are secret until the caller
// makes them public with ct_declassify, outputs written in full, secret
// state wiped and the stack below scrubbed before each function returns.
#pragma once

#include <cstdint>

#include "sm2p256/scalar.h"

// Signs e with the private key (any 32-byte value; it acts modulo n);
// nothing is written on failure (d = n - 1 or a multiple of n modulo n,
// which cannot sign, or a failing random source). The nonces are hedged
// (sm2/nonce.h): drawn from a generator seeded with 32 fresh bytes of the
// random source, d mod n and e. Constant time in the key and the nonce;
// computed by the curve engine (sm2p256).
int sm2_sign_digest(const unsigned char priv[32], const unsigned char e[32], unsigned char sig[64]);

// Draws a nonce k in [1, n - 1] as 32 big-endian bytes; 1 on success. The
// library's nonces are hedged; tests of the retry paths fix k.
using sm2_nonce_bytes_fn = int (*)(unsigned char k[32], void *arg);

// sm2_sign_digest with the nonces of nonce: an attempt whose r is 0, whose
// r + k is n or whose s is 0 takes the next one; after 64 such attempts, or
// when nonce fails, signing fails and writes nothing.
int sm2_sign_digest_with(const unsigned char priv[32], const unsigned char e[32],
                         sm2_nonce_bytes_fn nonce, void *nonce_arg, unsigned char sig[64]);

// 1 when sig = r || s is a valid signature of e under the public key
// (x, y) (all public; variable time): 1 <= r, s <= n - 1, t = (r + s) mod n
// is not 0, (x, y) is a curve point, s*G + t*P is not infinity and
// (e + x1') mod n = r; else 0.
int sm2_verify_digest(const unsigned char x[32], const unsigned char y[32],
                      const unsigned char sig[64], const unsigned char e[32]);

// Over a message: e = SM3(Z || M) with SM2_DEFAULT_ID; the signer's public
// key is derived from priv; the nonces are hedged as in sm2_sign_digest.
// reserved is never read.
int sm2_sign_message(const void *reserved, const unsigned char priv[32], const unsigned char *msg,
                     uint32_t len, unsigned char sig[64]);
// sm2_sign_message with the nonces of nonce (see sm2_sign_digest_with).
int sm2_sign_message_with(const unsigned char priv[32], const unsigned char *msg, uint32_t len,
                          sm2_nonce_bytes_fn nonce, void *nonce_arg, unsigned char sig[64]);
int sm2_verify_message(const void *reserved, const unsigned char x[32], const unsigned char y[32],
                       const unsigned char sig[64], const unsigned char *msg, uint32_t len);

// ---- the signature equation (GB/T 32918.2, clause 6.1) ------------------

// A private key prepared for signing: d mod n and (1 + d)^-1 mod n.
// Secret; wiped by sm2_sign_key_wipe.
struct sm2_sign_key {
    sm2p256_scalar d;
    sm2p256_scalar inv1d;
};

// Prepares d (32 big-endian bytes, any value, acting modulo n; secret).
// Returns ~0 when d mod n can sign, 0 when d mod n is 0 or n - 1 (no public
// key, or 1 + d has no inverse): such a key never signs.
uint64_t sm2_sign_key_init(sm2_sign_key *key, const unsigned char d[32]);
void sm2_sign_key_wipe(sm2_sign_key *key);

// sm2_sign_digest with a key that sm2_sign_key_init prepared and found able
// to sign, for a holder of one key that signs many digests: the same
// hedged nonces, without the inversion of 1 + d. 1 on success; nothing is
// written when the random source fails.
int sm2_sign_digest_prepared(const sm2_sign_key *key, const unsigned char e[32], unsigned char sig[64]);

// One signing attempt with the nonce k (32 big-endian bytes; the caller
// draws it uniformly from [1, n - 1]; secret) over the digest e (32 bytes,
// any value, reduced modulo n here):
//   (x1, y1) = k*G, r = (e + x1) mod n, s = (1 + d)^-1 * (k - r*d) mod n.
// sig = r || s. Returns ~0 when the attempt gives a signature; 0 when r = 0,
// r + k = n, s = 0 or k = 0 mod n: then sig is all zero and the caller
// draws a new nonce (each case has probability about 2^-255 for a uniform
// k). The mask depends on the nonce: declassify it before acting on it.
// sig itself is public once accepted.
uint64_t sm2_sign_with_nonce(unsigned char sig[64], const sm2_sign_key *key, const unsigned char k[32],
                             const unsigned char e[32]);

// The same attempt with (x1, y1) = k*G already computed (x1: its 32-byte
// x-coordinate, secret until the signature is accepted; finite: the mask
// of that multiplication, ~0 when k*G is finite). Returns and writes as
// sm2_sign_with_nonce.
uint64_t sm2_sign_with_point(unsigned char sig[64], const sm2_sign_key *key, const unsigned char k[32],
                             const unsigned char x1[32], uint64_t finite, const unsigned char e[32]);
