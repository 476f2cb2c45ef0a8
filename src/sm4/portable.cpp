// The portable SM4 core: plain C++ for every CPU (no intrinsics, no byte
// order assumed), and constant-time: no table, no branch, loop bound or
// memory index that depends on keys, round keys, data or chaining values.
//
// The S-box is a Boolean circuit (sm4/sbox_circuit.h, 141 gates: inversion
// in GF(256) through a tower of fields) evaluated on bit planes, where
// bit j of many bytes sits in one integer:
//
//   parallel runs (ECB both ways, CBC and CFB decryption): 32 blocks a
//     pass, bitsliced, in two 64-bit lanes of 16 blocks. The state is 4
//     words x 8 planes; bit 16 q + b of a lane of plane j of word k holds
//     bit j of byte q (q = 0 the least significant byte) of word k of block
//     b. A rotation of the 32-bit words by 8 is then a rotation of every
//     plane's lanes by 16, and L becomes plane renaming and rotations.
//     Passes with fewer blocks leave lanes unused; a lone block takes the
//     serial path.
//   serial modes (CBC and CFB encryption, OFB), lone blocks and the key
//     schedule: one word at a time, its four bytes through the circuit in
//     64-bit planes (bit j of byte q at bit 8 q of plane j; the other bits
//     of the planes are don't-cares, cleared at the end).
//
// The circuit leaves out the S-box's output constant c: S(x) = S'(x) ^ c.
// In the rounds, X_(i+4) = X_i ^ L(S'(t_i)) ^ L(cccc): the state is kept
// without those terms, each word X_m off by K_m = L(cccc) when m / 4 is
// odd, 0 otherwise (so K_32..K_35 = 0), and round i takes rk_i ^ K_(i+1)
// ^ K_(i+2) ^ K_(i+3) instead of rk_i. The key schedule adds c itself.
#include <cstring>
#include <optional>

#include "base/bytes.h"
#include "base/wipe.h"
#include "sm4/core.h"
#include "sm4/sbox_circuit.h"
#include "sm4/sm4.h"

namespace {

constexpr uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// L of the rounds: B ^ B<<<2 ^ B<<<10 ^ B<<<18 ^ B<<<24.
constexpr uint32_t l_round(uint32_t b) { return b ^ rotl32(b, 2) ^ rotl32(b, 10) ^ rotl32(b, 18) ^ rotl32(b, 24); }

constexpr uint32_t kOut4 = 0x01010101u * sm4_sbox_circuit_constant;  // c in each byte
constexpr uint32_t kLOut = l_round(kOut4);                           // L(cccc)

// ---- one word at a time -----------------------------------------------------------

// S' on each byte of a: the S-box without its output constant.
inline uint32_t tau_open(uint32_t a) {
    uint64_t x[8], s[8];
    for (int j = 0; j < 8; ++j) x[j] = uint64_t{a} >> j;
    sm4_sbox_circuit(x, s);
    uint64_t b = 0;
    for (int j = 0; j < 8; ++j) b |= (s[j] & 0x01010101u) << j;
    return static_cast<uint32_t>(b);
}

// The round keys as the rounds take them (from rk[31] down when
// reversed), each with the state's offsets folded in (see the top).
struct RoundKeys {
    uint32_t k[32];
    RoundKeys(const uint32_t *rk, bool reversed) {
        auto offset = [](size_t m) { return ((m >> 2) & 1) != 0 ? kLOut : 0u; };
        for (size_t i = 0; i < SM4_ROUNDS; ++i)
            k[i] = rk[reversed ? 31 - i : i] ^ offset(i + 1) ^ offset(i + 2) ^ offset(i + 3);
    }
    ~RoundKeys() { dovod::wipe(k, sizeof k); }
    RoundKeys(const RoundKeys &) = delete;
    RoundKeys &operator=(const RoundKeys &) = delete;
};

// One block, in and out may be the same.
void block(const RoundKeys &rk, const unsigned char in[16], unsigned char out[16]) {
    uint32_t x0 = load_be32(in), x1 = load_be32(in + 4), x2 = load_be32(in + 8), x3 = load_be32(in + 12);
    for (size_t i = 0; i < SM4_ROUNDS; i += 4) {
        x0 ^= l_round(tau_open(x1 ^ x2 ^ x3 ^ rk.k[i]));
        x1 ^= l_round(tau_open(x2 ^ x3 ^ x0 ^ rk.k[i + 1]));
        x2 ^= l_round(tau_open(x3 ^ x0 ^ x1 ^ rk.k[i + 2]));
        x3 ^= l_round(tau_open(x0 ^ x1 ^ x2 ^ rk.k[i + 3]));
    }
    // The reverse transformation R: X35, X34, X33, X32.
    store_be32(out, x3);
    store_be32(out + 4, x2);
    store_be32(out + 8, x1);
    store_be32(out + 12, x0);
}

// ---- 32 blocks a pass, bitsliced ---------------------------------------------------

// The passes' word: two 64-bit lanes, each holding the planes of 16
// blocks, as a vector of GCC and clang. They give it the target's 128-bit
// registers (SSE2 on x86-64 and NEON on aarch64 are in every CPU of the
// architecture) or two 64-bit integers where there are none; only the
// elementwise operators are used, so byte order does not matter.
typedef uint64_t Word __attribute__((vector_size(16)));
constexpr size_t kWordLanes = sizeof(Word) / sizeof(uint64_t);
constexpr size_t kLaneBlocks = 16;
constexpr size_t kPassBlocks = kWordLanes * kLaneBlocks;
constexpr size_t kPassBytes = kPassBlocks * SM4_BLOCK;

using Planes = Word[8];

inline Word rotl64(Word x, int n) { return (x << n) | (x >> (64 - n)); }

// Bits of a and b swapped: those of b at the positions of mask with those
// of a n places higher.
inline void swapmove(Word &a, Word &b, uint64_t mask, int n) {
    const Word t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// Within x, the bits at the positions of mask swapped with those n places
// higher.
inline Word delta_swap(Word x, uint64_t mask, int n) {
    const Word t = ((x >> n) ^ x) & mask;
    return x ^ t ^ (t << n);
}

// Words k of 16 blocks and their planes, both ways, in each 64-bit lane.
// A word as 64 bits u_i = w_i | w_(i+8) << 32 has bit position
// (c q1 q0 j2 j1 j0) in binary, c = block i+8; two swaps within the word
// make it (q1 q0 c j2 j1 j0), then three swaps between the words i
// exchange j for i's bits, so that word j holds plane j, its position
// (q1 q0 c i2 i1 i0) = 16 q + b.
inline void to_planes(Word u[8]) {
    for (int i = 0; i < 8; ++i) {
        u[i] = delta_swap(u[i], 0x00000000FFFF0000ull, 16);
        u[i] = delta_swap(u[i], 0x0000FF000000FF00ull, 8);
    }
    for (int i = 0; i < 8; i += 2) swapmove(u[i], u[i + 1], 0x5555555555555555ull, 1);
    for (int i = 0; i < 8; i += 4) {
        swapmove(u[i], u[i + 2], 0x3333333333333333ull, 2);
        swapmove(u[i + 1], u[i + 3], 0x3333333333333333ull, 2);
    }
    for (int i = 0; i < 4; ++i) swapmove(u[i], u[i + 4], 0x0F0F0F0F0F0F0F0Full, 4);
}

// The inverse of to_planes (each swap undoes itself).
inline void from_planes(Word u[8]) {
    for (int i = 0; i < 4; ++i) swapmove(u[i], u[i + 4], 0x0F0F0F0F0F0F0F0Full, 4);
    for (int i = 0; i < 8; i += 4) {
        swapmove(u[i], u[i + 2], 0x3333333333333333ull, 2);
        swapmove(u[i + 1], u[i + 3], 0x3333333333333333ull, 2);
    }
    for (int i = 0; i < 8; i += 2) swapmove(u[i], u[i + 1], 0x5555555555555555ull, 1);
    for (int i = 0; i < 8; ++i) {
        u[i] = delta_swap(u[i], 0x0000FF000000FF00ull, 8);
        u[i] = delta_swap(u[i], 0x00000000FFFF0000ull, 16);
    }
}

// n <= 32 blocks into planes, blocks 16 l.. 16 l + 15 in lane l; the lanes
// of missing blocks hold 0.
void load_pass(const unsigned char *in, size_t n, Planes x[4]) {
    auto word = [in, n](size_t b, size_t k) -> uint64_t { return b < n ? load_be32(in + 16 * b + 4 * k) : 0; };
    for (size_t k = 0; k < 4; ++k) {
        uint64_t lanes[8][kWordLanes];
        for (size_t i = 0; i < 8; ++i)
            for (size_t l = 0; l < kWordLanes; ++l)
                lanes[i][l] = word(kLaneBlocks * l + i, k) | word(kLaneBlocks * l + i + 8, k) << 32;
        std::memcpy(x[k], lanes, sizeof lanes);
        dovod::wipe(lanes, sizeof lanes);
        to_planes(x[k]);
    }
}

// The n <= 32 blocks at out from the state after the rounds (destroyed):
// the reverse transformation R makes word k of the output X_(35-k), x[3-k].
void store_pass(Planes x[4], unsigned char *out, size_t n) {
    for (size_t k = 0; k < 4; ++k) {
        from_planes(x[3 - k]);
        uint64_t lanes[8][kWordLanes];
        std::memcpy(lanes, x[3 - k], sizeof lanes);
        for (size_t i = 0; i < 8; ++i)
            for (size_t l = 0; l < kWordLanes; ++l) {
                const size_t b = kLaneBlocks * l + i;
                if (b < n) store_be32(out + 16 * b + 4 * k, static_cast<uint32_t>(lanes[i][l]));
                if (b + 8 < n) store_be32(out + 16 * (b + 8) + 4 * k, static_cast<uint32_t>(lanes[i][l] >> 32));
            }
        dovod::wipe(lanes, sizeof lanes);
    }
}

// L on planes. Rotating the words left by 8 a + c (c < 8) sends bit j of
// byte q to bit j + c of byte q + a, or, when j + c > 7, to bit j + c - 8
// of byte q + a + 1: plane j' takes plane j' - c rotated by 16 a, or plane
// j' - c + 8 rotated by 16 (a + 1). With the rotations by 2, 10, 18 and
// 24 of L, with r = P<<<48, v = P ^ r and S = v ^ v<<<32 (the sum of P's
// four rotations by multiples of 16):
//   plane j' >= 2:  v_j' ^ S_(j'-2) ^ r_(j'-2),
//   plane j' <  2:  v_j' ^ S_(j'+6) ^ P_(j'+6).
inline void l_planes(const Planes p, Planes out) {
    Word r[8], v[8], s[8];
    for (int j = 0; j < 8; ++j) {
        r[j] = rotl64(p[j], 48);
        v[j] = p[j] ^ r[j];
        s[j] = v[j] ^ rotl64(v[j], 32);
    }
    for (int j = 0; j < 2; ++j) out[j] = v[j] ^ s[j + 6] ^ p[j + 6];
    for (int j = 2; j < 8; ++j) out[j] = v[j] ^ s[j - 2] ^ r[j - 2];
}

// A word in every lane: plane j = bit j of byte q in the 16 lanes of q.
inline void broadcast(uint32_t w, Planes out) {
    uint64_t y = w;
    y = (y | y << 16) & 0x0000FFFF0000FFFFull;
    y = (y | y << 8) & 0x00FF00FF00FF00FFull;  // byte q at bit 16 q
    for (int j = 0; j < 8; ++j) {
        const uint64_t plane = ((y >> j) & 0x0001000100010001ull) * 0xFFFF;
        for (size_t l = 0; l < kWordLanes; ++l) out[j][l] = plane;
    }
}

// The round keys of RoundKeys in every lane. Secret: wiped when it goes.
struct PassKeys {
    Planes k[32];
    explicit PassKeys(const RoundKeys &rk) {
        for (size_t i = 0; i < SM4_ROUNDS; ++i) broadcast(rk.k[i], k[i]);
    }
    ~PassKeys() { dovod::wipe(k, sizeof k); }
    PassKeys(const PassKeys &) = delete;
    PassKeys &operator=(const PassKeys &) = delete;
};

// X_i ^= L(S'(X_(i+1) ^ X_(i+2) ^ X_(i+3) ^ K_i)) on planes; sum = the
// planes of X_(i+1) ^ X_(i+2) ^ X_(i+3).
inline void round_planes(Planes x0, const Planes sum, const Planes key) {
    Word t[8], s[8], l[8];
    for (int j = 0; j < 8; ++j) t[j] = sum[j] ^ key[j];
    sm4_sbox_circuit(t, s);
    l_planes(s, l);
    for (int j = 0; j < 8; ++j) x0[j] ^= l[j];
}

// The 32 rounds on the planes of up to 32 blocks.
void rounds_pass(const PassKeys &keys, Planes x[4]) {
    for (size_t i = 0; i < SM4_ROUNDS; i += 4) {
        // Two consecutive rounds share X_(i+2) ^ X_(i+3).
        Word pair[8], sum[8];
        for (int j = 0; j < 8; ++j) pair[j] = x[2][j] ^ x[3][j];
        for (int j = 0; j < 8; ++j) sum[j] = pair[j] ^ x[1][j];
        round_planes(x[0], sum, keys.k[i]);
        for (int j = 0; j < 8; ++j) sum[j] = pair[j] ^ x[0][j];
        round_planes(x[1], sum, keys.k[i + 1]);
        for (int j = 0; j < 8; ++j) pair[j] = x[0][j] ^ x[1][j];
        for (int j = 0; j < 8; ++j) sum[j] = pair[j] ^ x[3][j];
        round_planes(x[2], sum, keys.k[i + 2]);
        for (int j = 0; j < 8; ++j) sum[j] = pair[j] ^ x[2][j];
        round_planes(x[3], sum, keys.k[i + 3]);
    }
}

// The keys of a parallel run: the words, and their planes when a pass of
// two blocks or more will need them.
struct RunKeys {
    RoundKeys words;
    std::optional<PassKeys> planes;
    RunKeys(const uint32_t *rk, bool reversed, size_t n) : words(rk, reversed) {
        if (n >= 2) planes.emplace(words);
    }

    // k <= 32 blocks from in to out (all read before any is written): a
    // pass, or for a lone block the serial path.
    void run(const unsigned char *in, unsigned char *out, size_t k) const {
        if (k == 1) {
            block(words, in, out);
            return;
        }
        Planes x[4];
        load_pass(in, k, x);
        rounds_pass(*planes, x);
        store_pass(x, out, k);
        dovod::wipe(x, sizeof x);
    }
};

// ---- the entry points -------------------------------------------------------------

void expand_key(uint32_t rk[32], const unsigned char key[16]) {
    uint32_t k0 = load_be32(key) ^ sm4_fk[0];
    uint32_t k1 = load_be32(key + 4) ^ sm4_fk[1];
    uint32_t k2 = load_be32(key + 8) ^ sm4_fk[2];
    uint32_t k3 = load_be32(key + 12) ^ sm4_fk[3];
    // T'(x) = L'(tau(x)), L'(B) = B ^ B<<<13 ^ B<<<23.
    auto t_prime = [](uint32_t x) {
        const uint32_t b = tau_open(x) ^ kOut4;
        return b ^ rotl32(b, 13) ^ rotl32(b, 23);
    };
    for (size_t i = 0; i < SM4_ROUNDS; i += 4) {
        rk[i] = k0 ^= t_prime(k1 ^ k2 ^ k3 ^ sm4_ck[i]);
        rk[i + 1] = k1 ^= t_prime(k2 ^ k3 ^ k0 ^ sm4_ck[i + 1]);
        rk[i + 2] = k2 ^= t_prime(k3 ^ k0 ^ k1 ^ sm4_ck[i + 2]);
        rk[i + 3] = k3 ^= t_prime(k0 ^ k1 ^ k2 ^ sm4_ck[i + 3]);
    }
}

// n independent blocks, passes of 32.
void crypt_run(const uint32_t *rk, bool reversed, const unsigned char *in, unsigned char *out, size_t n) {
    const RunKeys keys(rk, reversed, n);
    for (size_t k; n > 0; n -= k, in += k * SM4_BLOCK, out += k * SM4_BLOCK) {
        k = n < kPassBlocks ? n : kPassBlocks;
        keys.run(in, out, k);
    }
}

void crypt_blocks(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
    crypt_run(rk, false, in, out, n);
}

void crypt_blocks_reversed(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
    crypt_run(rk, true, in, out, n);
}

void cbc_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                 size_t n) {
    // P_i = D(C_i) ^ C_(i-1); the ciphertext is kept aside first, as out
    // may be in.
    const RunKeys keys(rk, false, n);
    unsigned char c[kPassBytes];
    for (size_t k; n > 0; n -= k, in += k * SM4_BLOCK, out += k * SM4_BLOCK) {
        k = n < kPassBlocks ? n : kPassBlocks;
        std::memcpy(c, in, k * SM4_BLOCK);
        keys.run(c, out, k);
        xor16(out, out, iv);
        for (size_t j = 1; j < k; ++j) xor16(out + 16 * j, out + 16 * j, c + 16 * (j - 1));
        std::memcpy(iv, c + 16 * (k - 1), SM4_BLOCK);
    }
    dovod::wipe(c, sizeof c);
}

void cfb_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                 size_t n) {
    // P_i = C_i ^ E(C_(i-1)): the keystream blocks are independent.
    const RunKeys keys(rk, false, n);
    unsigned char feed[kPassBytes], ks[kPassBytes];
    for (size_t k; n > 0; n -= k, in += k * SM4_BLOCK, out += k * SM4_BLOCK) {
        k = n < kPassBlocks ? n : kPassBlocks;
        std::memcpy(feed, iv, SM4_BLOCK);
        std::memcpy(feed + SM4_BLOCK, in, (k - 1) * SM4_BLOCK);
        std::memcpy(iv, in + 16 * (k - 1), SM4_BLOCK);
        keys.run(feed, ks, k);
        for (size_t j = 0; j < k; ++j) xor16(out + 16 * j, in + 16 * j, ks + 16 * j);
    }
    dovod::wipe(feed, sizeof feed);
    dovod::wipe(ks, sizeof ks);
}

void cbc_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                 size_t n) {
    const RoundKeys keys(rk, false);
    for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
        xor16(iv, iv, in);
        block(keys, iv, iv);
        std::memcpy(out, iv, SM4_BLOCK);
    }
}

void cfb_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                 size_t n) {
    const RoundKeys keys(rk, false);
    for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
        block(keys, iv, iv);
        xor16(iv, iv, in);
        std::memcpy(out, iv, SM4_BLOCK);
    }
}

void ofb(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out, size_t n) {
    const RoundKeys keys(rk, false);
    for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
        block(keys, iv, iv);
        xor16(out, in, iv);
    }
}

// T(x) = L(tau(x)) of n words: groups of 128 through the planes of a pass
// (its transposition, circuit and L), the rest one word at a time.
void t_words(const uint32_t *in, uint32_t *out, size_t n) {
    size_t i = 0;
    for (; i + 4 * kPassBlocks <= n; i += 4 * kPassBlocks) {
        unsigned char buf[kPassBytes];
        for (size_t w = 0; w < 4 * kPassBlocks; ++w) store_be32(buf + 4 * w, in[i + w]);
        Planes x[4], y[4];
        load_pass(buf, kPassBlocks, x);
        for (int k = 0; k < 4; ++k) {
            Word s[8];
            sm4_sbox_circuit(x[k], s);
            l_planes(s, y[3 - k]);  // store_pass takes word k from y[3 - k]
        }
        store_pass(y, buf, kPassBlocks);
        for (size_t w = 0; w < 4 * kPassBlocks; ++w) out[i + w] = load_be32(buf + 4 * w) ^ kLOut;
    }
    for (; i < n; ++i) out[i] = l_round(tau_open(in[i])) ^ kLOut;
}

}  // namespace

const sm4_core sm4_core_portable = {
    "portable",  0,   expand_key, crypt_blocks, crypt_blocks_reversed, cbc_decrypt, cfb_decrypt, cbc_encrypt,
    cfb_encrypt, ofb, t_words,    8192,
};
