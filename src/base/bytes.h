// Byte-order helpers shared by the algorithm units: the big-endian words in
// which GM/T 0002 (SM4) and GM/T 0004 (SM3) read keys, blocks and messages,
// and the 16-byte exclusive-or of the block modes.
//
// Plain scalar code for every CPU, of either byte order. A unit with cores
// for other instruction sets includes this header before its target
// pragmas, so these inline functions are always compiled for the baseline.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t load_be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void store_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The words whose bytes in memory are the big-endian form of v (a byte
// swap on little-endian targets, v itself on big-endian ones), for code
// that stores a whole word at once.
inline uint32_t be32_bytes(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap32(v);
#endif
}

inline uint64_t be64_bytes(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

inline uint64_t load_be64(const unsigned char *p) {
    return uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

inline void store_be64(unsigned char *p, uint64_t v) {
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}

// out = a ^ b over 16 bytes; out may be a or b.
inline void xor16(unsigned char *out, const unsigned char *a, const unsigned char *b) {
    for (size_t i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}
