// Scalar helpers shared by the SM3 cores. Included before any target pragma,
// so these inline functions are compiled for baseline x86-64 everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sm/bytes.h"
#include "sm/sm3/sm3_core.h"

// Clears len bytes that held message-derived data, sixteen at a time. The
// barriers keep the compiler from dropping the stores to storage that is
// about to go out of scope, and from turning them into a string instruction
// (whose start-up costs more than the stores on these short lengths).
inline void sm3_wipe(void *p, size_t len) {
    typedef uint64_t v2u __attribute__((vector_size(16)));
    unsigned char *q = static_cast<unsigned char *>(p);
    const v2u zero = {};
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        std::memcpy(q + i, &zero, 16);
        __asm__ __volatile__("" : : "r"(q + i) : "memory");
    }
    for (; i < len; ++i) {
        q[i] = 0;
        __asm__ __volatile__("" : : "r"(q + i) : "memory");
    }
}

// The end of a message: the whole blocks of the len bytes at p, then the
// rest with the padding of GM/T 0004 (0x80, zeros, the length of the whole
// message, total bytes, in bits) in one or two blocks, and the digest.
// compress_runs(v, p1, n1, p2, n2) is the core's block function for two runs
// of blocks; the padded tail is written first, so that its stores have
// retired by the time it is read.
__attribute__((always_inline)) inline void sm3_finish_with(
    void (*compress_runs)(uint32_t v[8], const unsigned char *, size_t, const unsigned char *, size_t),
    uint32_t v[8],
    const unsigned char *p, size_t len, uint64_t total, unsigned char digest[32]) {
    const size_t whole = len / 64, rest = len % 64;
    const size_t tail_blocks = rest <= 55 ? 1 : 2;
    alignas(16) unsigned char tail[128];
    sm3_wipe(tail, sizeof tail);
    if (rest != 0) std::memcpy(tail, p + 64 * whole, rest);
    tail[rest] = 0x80;
    store_be64(tail + 64 * tail_blocks - 8, total * 8);  // modulo 2^64
    compress_runs(v, p, whole, tail, tail_blocks);
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, v[i]);
    sm3_wipe(tail, sizeof tail);
}

// Key-derivation digests one after the other on the core's block function
// (the portable core's way, and the lane cores' for a few digests, where a
// batch of lanes would mostly compute digests nobody asked for).
__attribute__((always_inline)) inline void sm3_kdf_serial(
    void (*compress)(uint32_t v[8], const unsigned char *, size_t), const sm3_kdf_prefix *prefix,
    uint32_t counter, size_t count, unsigned char *out);

// The last block or two of SM3(Z || ct): the rem_len bytes of Z after its
// whole blocks, four bytes for the counter (left zero, at offset rem_len),
// the 0x80 byte, zeros and the length in bits. Returns the number of blocks
// (1, or 2 when rem_len + 4 leaves fewer than 9 bytes of the block).
inline size_t sm3_kdf_tail(const sm3_kdf_prefix *prefix, unsigned char tail[128]) {
    const size_t used = prefix->rem_len + 4;
    const size_t nblocks = used <= 55 ? 1 : 2;
    sm3_wipe(tail, 128);
    std::memcpy(tail, prefix->rem, prefix->rem_len);
    tail[used] = 0x80;
    store_be64(tail + 64 * nblocks - 8, (prefix->z_len + 4) * 8);
    return nblocks;
}

inline void sm3_kdf_serial(void (*compress)(uint32_t v[8], const unsigned char *, size_t),
                           const sm3_kdf_prefix *prefix, uint32_t counter, size_t count,
                           unsigned char *out) {
    unsigned char tail[128];
    const size_t nblocks = sm3_kdf_tail(prefix, tail);
    uint32_t v[8];
    for (size_t i = 0; i < count; ++i, out += 32) {
        store_be32(tail + prefix->rem_len, counter + static_cast<uint32_t>(i));
        std::memcpy(v, prefix->v, sizeof v);
        compress(v, tail, nblocks);
        for (int k = 0; k < 8; ++k) store_be32(out + 4 * k, v[k]);
    }
    sm3_wipe(tail, sizeof tail);
    sm3_wipe(v, sizeof v);
}
