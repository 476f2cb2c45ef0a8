// SM4 on the vector types of base/simd/vec.h, written once: the multi-block
// pass of the parallel modes (ECB both ways, CBC and CFB decryption), the
// single-block path of the serial ones (CBC and CFB encryption, OFB) and
// the key schedule. A core file includes this header inside its target
// region (base/simd/target.h) and instantiates it for its vector type.
//
// The S-box step is a piece of its own (Round below), so that a core can
// bring the instructions it has. AesRound computes the S-box through AES's
// (aesenclast under an all-zero round key) between two affine maps over
// GF(2) (sm4/affine.h): the rounds keep each state word x as s = IN0(x),
// IN's linear part on each byte. The aesenclast input of a round is then
// IN(x1 ^ x2 ^ x3 ^ rk) = s1 ^ s2 ^ s3 ^ IN(rk), and from its output y the
// new word's s is s0 ^ IN0(L(OUT(y))): six nibble lookups and three byte
// rotations, no bit shifts. Blocks are converted on the way in and out.
//
// A Round provides
//   enter(x), leave(s)   a word's round form from its value, and back, on
//                        each byte of a register
//   key(rk)              the form in which a round key joins the sum
//   round<equal>(a, e)   e ^ (the round form of T(x)) for the sum a of the
//                        three words and the key, in round form; equal:
//                        every lane of a holds the same word, so AES's
//                        ShiftRows moves equal bytes onto each other and
//                        needs no undoing
//   key_round<equal>(a, e) the same for the key schedule's T'(x), whose
//                        linear map is L' instead of L
//
// Multi-block layout: four registers hold word j (j = 0..3) of the blocks
// they were loaded with, in each 16-byte block of the register (a 4 x 4
// transposition of big-endian words in each block), so the blocks stay
// where they were loaded; a pass runs kGroups such groups, whose rounds
// interleave.
//
// Single-block path: each state word sits in all four lanes of its own
// register. The chaining value stays in round form from block to block.
// The path is bound by the latency from one S-box to the next: the lookup
// tree is ordered by when its leaves are ready.
//
// Nothing here branches on or indexes memory with keys or data; run
// lengths (block counts) are public.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/simd/vec.h"
#include "base/wipe.h"
#include "sm4/affine.h"
#include "sm4/core.h"
#include "sm4/sm4.h"

namespace {
namespace sm4_lanes {

using simd::Const;
using simd::fixed;
using simd::repeat;
using simd::Vec32;

inline constexpr uint8_t kNibbleMask[16] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};
// Byte i of the result is byte index[i]: undoes ShiftRows.
inline constexpr uint8_t kUnshift[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};

// The constants of AesRound at V's width.
template <Vec32 V>
struct AesConst {
    static constexpr Const<V> nibble = repeat<V>(kNibbleMask), unshift = repeat<V>(kUnshift);
    static constexpr Const<V> in_lo = repeat<V>(sm4_affine_in_lo), in_hi = repeat<V>(sm4_affine_in_hi);
    static constexpr Const<V> in_lin_lo = repeat<V>(sm4_affine_in_lin_lo);
    static constexpr Const<V> inv_lo = repeat<V>(sm4_affine_in_inv_lo), inv_hi = repeat<V>(sm4_affine_in_inv_hi);
    static constexpr Const<V> out_lo = repeat<V>(sm4_affine_out_lo), out_hi = repeat<V>(sm4_affine_out_hi);
    static constexpr Const<V> lo0 = repeat<V>(sm4_round_lo0), hi0 = repeat<V>(sm4_round_hi0);
    static constexpr Const<V> lo8 = repeat<V>(sm4_round_lo8_16), hi8 = repeat<V>(sm4_round_hi8_16);
    static constexpr Const<V> lo24 = repeat<V>(sm4_round_lo24), hi24 = repeat<V>(sm4_round_hi24);
    static constexpr Const<V> key_lo[4] = {repeat<V>(sm4_key_lo0), repeat<V>(sm4_key_lo8), repeat<V>(sm4_key_lo16),
                                           repeat<V>(sm4_key_lo24)};
    static constexpr Const<V> key_hi[4] = {repeat<V>(sm4_key_hi0), repeat<V>(sm4_key_hi8), repeat<V>(sm4_key_hi16),
                                           repeat<V>(sm4_key_hi24)};
};

// f(x) = lo[x & 15] ^ hi[x >> 4] on each byte.
template <Vec32 V>
V nibble_map(V x, const Const<V> &lo, const Const<V> &hi) {
    const V mask = V::constant(AesConst<V>::nibble);
    return V::constant(lo).shuffle(x & mask) ^ V::constant(hi).shuffle((x >> 4) & mask);
}

template <Vec32 V>
struct AesRound {
    using C = AesConst<V>;

    static V enter(V x) { return nibble_map(x, C::in_lin_lo, C::in_hi); }
    static V leave(V s) { return nibble_map(s, C::inv_lo, C::inv_hi); }
    static V key(V rk) { return nibble_map(rk, C::in_lo, C::in_hi); }

    // early ^ IN0(L(OUT(y))) for an aesenclast output y whose bytes are in
    // place. A lookup's byte rotation is the rotation of its result, so
    // each table takes both nibbles unrotated and the rotations act on the
    // sums W0, W1, W3. Ready (cycles after y): low nibbles 1, high 2, the
    // W 4, their rotations 5, the sum 7. Every node of the tree is kept
    // where it is written (the compiler regroups a free sum of xors by its
    // own measure, which lengthens the chain by a cycle or two).
    static V lookups(V y, V early) {
        const V mask = V::constant(C::nibble);
        const V lo = y & mask, hi = (y >> 4) & mask;
        const V w0 = fixed(fixed(fixed(early) ^ V::constant(C::lo0).shuffle(lo)) ^ V::constant(C::hi0).shuffle(hi));
        const V w1 = fixed(V::constant(C::lo8).shuffle(lo) ^ V::constant(C::hi8).shuffle(hi));
        const V w3 = fixed(V::constant(C::lo24).shuffle(lo) ^ V::constant(C::hi24).shuffle(hi));
        const V u = fixed(w0 ^ w3.template rotl<24>());
        const V v = fixed(w1.template rotl<8>() ^ w1.template rotl<16>());
        return u ^ v;
    }

    // early ^ IN0(L'(OUT(y))): four byte maps, so eight lookups and three
    // rotations (affine.h), in the same order by readiness.
    static V key_lookups(V y, V early) {
        const V mask = V::constant(C::nibble);
        const V lo = y & mask, hi = (y >> 4) & mask;
        // Eight tables and the state do not fit the sixteen registers:
        // loaded afresh in each round (from an address the compiler cannot
        // see through), they leave the registers to the values in flight.
        const Const<V> *lo_t = C::key_lo, *hi_t = C::key_hi;
        __asm__("" : "+r"(lo_t), "+r"(hi_t));
        V w[4];
        for (int k = 0; k < 4; ++k) w[k] = fixed(V::constant(lo_t[k]).shuffle(lo) ^ V::constant(hi_t[k]).shuffle(hi));
        const V u = fixed(fixed(fixed(early) ^ w[0]) ^ w[1].template rotl<8>());
        const V v = fixed(w[2].template rotl<16>() ^ w[3].template rotl<24>());
        return u ^ v;
    }

    template <bool kEqualLanes>
    static V aes_out(V a) {
        V y = a.aes_sub();
        if constexpr (!kEqualLanes) y = y.shuffle(V::constant(C::unshift));
        return y;
    }

    template <bool kEqualLanes>
    static V round(V a, V early) {
        return lookups(aes_out<kEqualLanes>(a), early);
    }

    template <bool kEqualLanes>
    static V key_round(V a, V early) {
        return key_lookups(aes_out<kEqualLanes>(a), early);
    }
};

inline const unsigned char *bytes(const uint32_t *w) { return reinterpret_cast<const unsigned char *>(w); }
inline unsigned char *bytes(uint32_t *w) { return reinterpret_cast<unsigned char *>(w); }

// The 32 round keys in the form Round takes them, in the order the rounds
// take them (from the last for reversed). Secret: wiped when it goes.
template <Vec32 V, class Round>
struct RoundKeys {
    alignas(64) uint32_t k[SM4_ROUNDS];
    RoundKeys(const uint32_t *rk, bool reversed) {
        for (size_t i = 0; i < SM4_ROUNDS; i += V::kLanes) Round::key(V::load(bytes(rk + i))).store(bytes(k + i));
        if (reversed)
            for (size_t i = 0; i < SM4_ROUNDS / 2; ++i) {
                const uint32_t t = k[i];
                k[i] = k[SM4_ROUNDS - 1 - i];
                k[SM4_ROUNDS - 1 - i] = t;
            }
    }
    RoundKeys(const RoundKeys &) = delete;
    RoundKeys &operator=(const RoundKeys &) = delete;
    ~RoundKeys() { dovod::wipe(k, sizeof k); }
};

// The 32 rounds on G groups of four registers, word j of every block in
// s[g][j], in round form. Equal: s holds one block in all lanes (the
// single-block path). Key: the key schedule's rounds (T' instead of T, rk
// the constants CK), each new word also handed to each(i, word).
struct NoWords {
    template <class W>
    void operator()(size_t, const W &) const {}
};

template <Vec32 V, class Round, bool kEqualLanes, bool kKey = false, size_t G, class Each = NoWords>
inline void rounds(const RoundKeys<V, Round> &rk, V (&s)[G][4], Each each = {}) {
    auto step = [](V a, V early) {
        if constexpr (kKey)
            return Round::template key_round<kEqualLanes>(a, early);
        else
            return Round::template round<kEqualLanes>(a, early);
    };
    V a[G];
    for (size_t g = 0; g < G; ++g) a[g] = s[g][2] ^ s[g][3] ^ V::splat(&rk.k[0]) ^ s[g][1];
#pragma GCC unroll 32
    for (size_t i = 0; i < SM4_ROUNDS; ++i) {
        for (size_t g = 0; g < G; ++g) {
            if (i + 1 < SM4_ROUNDS) {
                const V q = s[g][(i + 2) % 4] ^ s[g][(i + 3) % 4] ^ V::splat(&rk.k[i + 1]);
                a[g] = step(a[g], q ^ s[g][i % 4]);
                s[g][i % 4] = a[g] ^ q;
            } else {
                s[g][i % 4] = step(a[g], s[g][i % 4]);
            }
        }
        each(i, s[0][i % 4]);
    }
}

// The entry points of a multi-block core (sm4/core.h) on V with the S-box
// step Round; Few runs the short runs on the single-block path (static
// crypt, cbc_decrypt and cfb_decrypt, as Serial below has them).
template <Vec32 V, class Round, class Few, size_t kGroups = 2>
struct Multi {
    static constexpr size_t kRegs = 4 * kGroups;
    static constexpr size_t kPassBlocks = kRegs * V::kBlocks;
    // Up to this many blocks, the single-block path is faster than a pass.
    static constexpr size_t kFewBlocks = 2;
    using Keys = RoundKeys<V, Round>;

    // The 32 rounds over the blocks of kRegs registers (big-endian bytes as
    // loaded), each replaced by its output. Inlined into both callers, so
    // that the blocks stay in registers.
    __attribute__((always_inline)) static void pass(const Keys &rk, V (&b)[kRegs]) {
        V s[kGroups][4];
        for (size_t g = 0; g < kGroups; ++g) {
            // The byte maps work on each byte, so they go before the moves.
            for (size_t j = 0; j < 4; ++j) s[g][j] = simd::bswap32(Round::enter(b[4 * g + j]));
            V::transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
        }
        rounds<V, Round, false>(rk, s);
        for (size_t g = 0; g < kGroups; ++g) {
            // The reverse transformation R: X35, X34, X33, X32.
            V::transpose(s[g][3], s[g][2], s[g][1], s[g][0]);
            for (size_t j = 0; j < 4; ++j) b[4 * g + j] = Round::leave(simd::bswap32(s[g][3 - j]));
        }
    }

    enum class Run { Ecb, CbcDecrypt, CfbDecrypt };

    // One pass over n blocks (1 .. kPassBlocks; kFull: all of them); in may
    // be out. All input, chaining blocks included, is read before any
    // output is written; chain (CBC, CFB) is left holding the last
    // ciphertext block.
    template <Run R, bool kFull>
    static inline void run_pass(const Keys &rk, unsigned char *chain, const unsigned char *in, unsigned char *out,
                                size_t n) {
        // Blocks of register r within the run.
        auto count = [n](size_t r) -> size_t {
            if constexpr (kFull) return V::kBlocks;
            const size_t first = r * V::kBlocks;
            return n <= first ? 0 : n - first < V::kBlocks ? n - first : V::kBlocks;
        };
        // The blocks of register r, and the blocks one before them (the
        // chaining block first).
        auto at = [&](size_t r) { return V::load_blocks(in + 16 * V::kBlocks * r, count(r)); };
        auto before = [&](size_t r) {
            return r == 0 ? V::load_after(chain, in, count(0))
                          : V::load_blocks(in + 16 * (V::kBlocks * r - 1), count(r));
        };
        V b[kRegs];
        for (size_t r = 0; r < kRegs; ++r) b[r] = R == Run::CfbDecrypt ? before(r) : at(r);
        pass(rk, b);
        if constexpr (R == Run::CbcDecrypt)
            for (size_t r = 0; r < kRegs; ++r) b[r] ^= before(r);
        if constexpr (R == Run::CfbDecrypt)
            for (size_t r = 0; r < kRegs; ++r) b[r] ^= at(r);
        if constexpr (R != Run::Ecb) std::memcpy(chain, in + 16 * (n - 1), 16);
        for (size_t r = 0; r < kRegs; ++r) b[r].store_blocks(out + 16 * V::kBlocks * r, count(r));
    }

    template <Run R>
    static void run(const uint32_t *round_keys, bool reversed, unsigned char *chain, const unsigned char *in,
                    unsigned char *out, size_t n) {
        if (n == 0) return;
        if (n <= kFewBlocks) {
            if constexpr (R == Run::CbcDecrypt)
                Few::cbc_decrypt(round_keys, chain, in, out, n);
            else if constexpr (R == Run::CfbDecrypt)
                Few::cfb_decrypt(round_keys, chain, in, out, n);
            else
                Few::crypt(round_keys, reversed, in, out, n);
            return;
        }
        const Keys rk(round_keys, reversed);
        for (; n >= kPassBlocks; n -= kPassBlocks, in += 16 * kPassBlocks, out += 16 * kPassBlocks)
            run_pass<R, true>(rk, chain, in, out, kPassBlocks);
        if (n > 0) run_pass<R, false>(rk, chain, in, out, n);
    }

    static void crypt_blocks(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
        run<Run::Ecb>(rk, false, nullptr, in, out, n);
    }
    static void crypt_blocks_reversed(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t n) {
        run<Run::Ecb>(rk, true, nullptr, in, out, n);
    }
    static void cbc_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                            size_t n) {
        run<Run::CbcDecrypt>(rk, false, iv, in, out, n);
    }
    static void cfb_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                            size_t n) {
        run<Run::CfbDecrypt>(rk, false, iv, in, out, n);
    }

    // T(x) = L(tau(x)) of n words as the rounds compute it (tests): the
    // S-box input of x under a zero round key, then the round's output
    // map, taken back from round form.
    static void t_words(const uint32_t *in, uint32_t *out, size_t n) {
        static constexpr uint32_t kZero[SM4_ROUNDS] = {};
        const Keys zero_keys(kZero, false);
        alignas(64) uint32_t buf[V::kLanes];
        for (size_t i = 0; i < n; i += V::kLanes) {
            const size_t m = n - i < V::kLanes ? n - i : V::kLanes;
            std::memset(buf, 0, sizeof buf);
            std::memcpy(buf, in + i, 4 * m);
            const V a = Round::enter(V::load(bytes(buf))) ^ V::splat(zero_keys.k[0]);
            Round::leave(Round::template round<false>(a, V::zero())).store(bytes(buf));
            std::memcpy(out + i, buf, 4 * m);
        }
    }
};

// The single-block path on a V of one block (four lanes).
template <Vec32 V, class Round>
struct Serial {
    static_assert(V::kBlocks == 1);
    using Keys = RoundKeys<V, Round>;

    // A block (big-endian bytes) to the round form of its words, word j in
    // lane j, and back.
    static V to_round(V block) { return Round::enter(simd::bswap32(block)); }
    static V from_round(V s) { return simd::bswap32(Round::leave(s)); }

    static constexpr uint8_t kLane[4][16] = {
        {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},
        {4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7},
        {8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11},
        {12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15},
    };
    static constexpr Const<V> kLaneConst[4] = {repeat<V>(kLane[0]), repeat<V>(kLane[1]), repeat<V>(kLane[2]),
                                               repeat<V>(kLane[3])};

    // The 32 rounds on one block in round form (word j in lane j); returns
    // the output block in the same form.
    static V encrypt(const Keys &rk, V v) {
        V s[1][4];
        for (size_t j = 0; j < 4; ++j) s[0][j] = v.shuffle(V::constant(kLaneConst[j]));
        rounds<V, Round, true>(rk, s);
        // X35, X34, X33, X32: lane j of register 0 from register 3 - j.
        V::transpose(s[0][3], s[0][2], s[0][1], s[0][0]);
        return s[0][3];
    }

    // The serial modes, rk in encryption order: CBC and CFB encryption
    // (the register is the last ciphertext block) and OFB (the last
    // keystream block), kept in round form from block to block.
    enum class Chain { CbcEncrypt, CfbEncrypt, Ofb };

    template <Chain M>
    static void chain(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                      size_t n) {
        if (n == 0) return;
        const Keys keys(rk, false);
        V v = to_round(V::load(iv));
        for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
            if constexpr (M == Chain::CbcEncrypt) {
                v = encrypt(keys, v ^ to_round(V::load(in)));
            } else if constexpr (M == Chain::CfbEncrypt) {
                v = encrypt(keys, v) ^ to_round(V::load(in));
            } else {
                v = encrypt(keys, v);
            }
            if constexpr (M == Chain::Ofb)
                (V::load(in) ^ from_round(v)).store(out);
            else
                from_round(v).store(out);
        }
        from_round(v).store(iv);
    }

    static void cbc_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                            size_t n) {
        chain<Chain::CbcEncrypt>(rk, iv, in, out, n);
    }
    static void cfb_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                            size_t n) {
        chain<Chain::CfbEncrypt>(rk, iv, in, out, n);
    }
    static void ofb(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                    size_t n) {
        chain<Chain::Ofb>(rk, iv, in, out, n);
    }

    static void crypt(const uint32_t rk[32], bool reversed, const unsigned char *in, unsigned char *out, size_t n) {
        if (n == 0) return;
        const Keys keys(rk, reversed);
        for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK)
            from_round(encrypt(keys, to_round(V::load(in)))).store(out);
    }

    // CBC and CFB decryption one block at a time: P_i = D(C_i) ^ C_(i-1),
    // P_i = C_i ^ E(C_(i-1)) (rk in decryption / encryption order).
    template <bool kCfb>
    static void decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t n) {
        if (n == 0) return;
        const Keys keys(rk, false);
        V prev = V::load(iv);
        for (; n > 0; --n, in += SM4_BLOCK, out += SM4_BLOCK) {
            const V c = V::load(in);
            (from_round(encrypt(keys, to_round(kCfb ? prev : c))) ^ (kCfb ? c : prev)).store(out);
            prev = c;
        }
        prev.store(iv);
    }

    static void cbc_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                            size_t n) {
        decrypt<false>(rk, iv, in, out, n);
    }
    static void cfb_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                            size_t n) {
        decrypt<true>(rk, iv, in, out, n);
    }

    // The key schedule in round form, as the rounds are computed, each word
    // in all four lanes of its own register; the round keys are taken back
    // from round form four at a time at the end.
    static void expand_key(uint32_t rk[32], const unsigned char key[16]) {
        const Keys ck(sm4_ck, false);  // the form in which CK_i joins the sum
        V s[1][4];
        for (size_t j = 0; j < 4; ++j) s[0][j] = Round::enter(V::splat(load_be32(key + 4 * j) ^ sm4_fk[j]));
        alignas(16) uint32_t words[SM4_ROUNDS];
        rounds<V, Round, true, true>(ck, s, [&](size_t i, const V &w) { words[i] = w.first(); });
        for (size_t i = 0; i < SM4_ROUNDS; i += V::kLanes) Round::leave(V::load(bytes(words + i))).store(bytes(rk + i));
        dovod::wipe(words, sizeof words);
    }
};

// A core (sm4/core.h) of the multi-block paths of M and the serial modes
// and key schedule of S, whose code needs features.
template <class M, class S>
constexpr sm4_core make_core(const char *name, uint32_t features, size_t stack) {
    return {name,           features,       S::expand_key,  M::crypt_blocks, M::crypt_blocks_reversed,
            M::cbc_decrypt, M::cfb_decrypt, S::cbc_encrypt, S::cfb_encrypt,  S::ofb,
            M::t_words,     stack};
}

// The core of the AES-based rounds: the pass on V, the single-block path on
// the one-block type Vs.
template <Vec32 V, Vec32 Vs>
constexpr sm4_core aes_core(const char *name, uint32_t features, size_t stack) {
    return make_core<Multi<V, AesRound<V>, Serial<Vs, AesRound<Vs>>>, Serial<Vs, AesRound<Vs>>>(name, features, stack);
}

}  // namespace sm4_lanes
}  // namespace
