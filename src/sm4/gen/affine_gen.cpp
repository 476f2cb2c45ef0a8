// Derives the constants of the SM4 S-box computed through AES's.
//
// The SM4 S-box (GM/T 0002) has the published algebraic form
//     S(x) = A * inv(A * x + C) + C
// where inv is the multiplicative inverse in GF(2^8) modulo the polynomial
// x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1, A is the circulant 8x8 matrix over
// GF(2) whose first row is 1101 0011 (each further row the previous one
// rotated right by a column) and C = 0xD3. The AES S-box (FIPS 197) is
//     Saes(w) = M * inv'(w) + 0x63
// with inv' the inverse modulo x^8 + x^4 + x^3 + x + 1. A field isomorphism
// phi from SM4's field to AES's turns the one inverse into the other:
// inv(z) = phi^-1(inv'(phi(z))). Hence
//     S(x) = Out(Saes(In(x))),  In(x)  = phi(A * x + C),
//                               Out(y) = A * phi^-1(M^-1 * (y + 0x63)) + C,
// two affine maps over GF(2). The SIMD cores compute each of them with two
// 16-entry table lookups (pshufb): f(x) = lo[x & 15] ^ hi[x >> 4], and
// Saes with aesenclast under an all-zero round key.
//
// The single-block path of the serial modes keeps each state word x as
// In's linear part applied to its bytes, s = In0(x), and goes from one
// aesenclast output y to the next aesenclast input with table lookups
// only: In0(L(Out(y))) is a sum of eight lookups of y's nibbles (four of
// each nibble, the index bytes rotated by 0, 8, 16 and 24 bits). That works
// because L's rotations by 2, 10 and 18 bits split into per-byte shifts
// (b << 2 within the byte, b >> 6 into the next byte) and byte rotations,
// and byte rotations commute with per-byte lookups:
//     L(P) = (P ^ P<<2)  ^  (P<<2 ^ P>>6)<<<8  ^  (P<<2 ^ P>>6)<<<16
//            ^ (P ^ P>>6)<<<24          (<<, >> within each byte)
// for the bytes P of a lookup, and Out, In0 and the byte maps compose. The
// key schedule does the same with L'(B) = B ^ B<<<13 ^ B<<<23:
//     L'(P) = P  ^  (P<<5)<<<8  ^  (P>>3 ^ P<<7)<<<16  ^  (P>>1)<<<24,
// four byte maps, so eight lookups.
//
// With GFNI the S-box needs neither tables nor AES's round: by the same
// isomorphism
//     S(x) = (A phi^-1) * inv'((phi A) * x + phi(C)) + C,
// which is gf2p8affineqb with the matrix phi A and the constant phi(C) (In
// above), then gf2p8affineinvqb (inv' followed by an affine map) with the
// matrix A phi^-1 and the constant C. An instruction takes its matrix as
// a 64-bit word for each 8 bytes, bit i of a result byte being the parity
// of the input byte and byte 7 - i of the word (Intel's definition of
// both instructions): byte 7 - i holds the matrix row that gives bit i.
//
// This program finds phi (the image of x is a root of SM4's polynomial in
// AES's field; it takes the smallest), derives In and Out, the round tables
// and the GFNI operands, checks them against the GM/T 0002 table and the
// definitions, and writes src/sm4/affine.h (command line:
// src/base/gen_main.h); tests/sm4/sm4_gfni_test.cpp runs the GFNI operands
// through a model of the two instructions.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

#include "base/gen_main.h"
#include "sm4/gen/gf256.h"
#include "sm4/sm4.h"

namespace {

using sm4gen::gf_inv;
using sm4gen::gf_mul;
using sm4gen::kAesPoly;
using sm4gen::kSm4C;
using sm4gen::kSm4Poly;
using sm4gen::sm4_a;

// FIPS 197: b'_i = b_i + b_(i+4) + b_(i+5) + b_(i+6) + b_(i+7) + c_i, c = 0x63.
uint8_t aes_affine(uint8_t b) {
    uint8_t y = 0;
    for (int i = 0; i < 8; ++i) {
        const int bit = ((b >> i) ^ (b >> ((i + 4) % 8)) ^ (b >> ((i + 5) % 8)) ^ (b >> ((i + 6) % 8)) ^
                         (b >> ((i + 7) % 8)) ^ (0x63 >> i)) & 1;
        y = static_cast<uint8_t>(y | bit << i);
    }
    return y;
}

uint8_t aes_sbox(uint8_t w) { return aes_affine(gf_inv(w, kAesPoly)); }

struct Derivation {
    uint8_t root = 0;  // phi(x)
    uint8_t phi[256], phi_inv[256];
    uint8_t in[256], out[256];
};

bool fail(const char *what) {
    std::fprintf(stderr, "affine_gen: %s\n", what);
    return false;
}

bool is_affine(const uint8_t f[256]) {
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            if ((f[a] ^ f[b] ^ f[0]) != f[a ^ b]) return false;
    return true;
}

bool derive(Derivation &d) {
    // The published algebraic form gives the GM/T 0002 table.
    for (unsigned x = 0; x < 256; ++x) {
        if (sm4gen::sm4_sbox_algebraic(static_cast<uint8_t>(x)) != sm4_sbox[x])
            return fail("the algebraic form does not give the GM/T 0002 S-box");
    }
    // FIPS 197 sample values of the AES S-box.
    if (aes_sbox(0x00) != 0x63 || aes_sbox(0x01) != 0x7c || aes_sbox(0x53) != 0xed)
        return fail("AES S-box sample values");

    // A root of SM4's polynomial in AES's field.
    for (unsigned r = 2; r < 256 && d.root == 0; ++r) {
        uint8_t p = 1, v = 0;
        for (int i = 0; i <= 8; ++i) {
            if ((kSm4Poly >> i) & 1) v ^= p;
            p = gf_mul(p, static_cast<uint8_t>(r), kAesPoly);
        }
        if (v == 0) d.root = static_cast<uint8_t>(r);
    }
    if (d.root == 0) return fail("no root of the SM4 polynomial in the AES field");
    // phi(sum b_i x^i) = sum b_i root^i.
    uint8_t basis[8];
    basis[0] = 1;
    for (int i = 1; i < 8; ++i) basis[i] = gf_mul(basis[i - 1], d.root, kAesPoly);
    bool seen[256] = {};
    for (unsigned z = 0; z < 256; ++z) {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i)
            if ((z >> i) & 1) v ^= basis[i];
        d.phi[z] = v;
        if (seen[v]) return fail("phi is not a bijection");
        seen[v] = true;
        d.phi_inv[v] = static_cast<uint8_t>(z);
    }
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            if (d.phi[gf_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b), kSm4Poly)] !=
                gf_mul(d.phi[a], d.phi[b], kAesPoly))
                return fail("phi does not preserve products");

    // In(x) = phi(A x + C); Out(y) = A phi^-1(inv'(Saes^-1(y))) + C.
    uint8_t aes_inv_sbox[256];
    for (unsigned w = 0; w < 256; ++w) aes_inv_sbox[aes_sbox(static_cast<uint8_t>(w))] = static_cast<uint8_t>(w);
    for (unsigned x = 0; x < 256; ++x) {
        d.in[x] = d.phi[sm4_a(static_cast<uint8_t>(x)) ^ kSm4C];
        const uint8_t inv_aes = gf_inv(aes_inv_sbox[x], kAesPoly);
        d.out[x] = static_cast<uint8_t>(sm4_a(d.phi_inv[inv_aes]) ^ kSm4C);
    }
    if (!is_affine(d.in) || !is_affine(d.out)) return fail("In or Out is not affine");
    for (unsigned x = 0; x < 256; ++x)
        if (d.out[aes_sbox(d.in[x])] != sm4_sbox[x]) return fail("Out(Saes(In(x))) differs from the S-box");
    return true;
}

using Table = uint8_t[16];

void table(std::ostringstream &o, const char *name, const Table &t, const char *what) {
    o << "// " << what << "\n";
    o << "alignas(16) inline constexpr uint8_t " << name << "[16] = {\n";
    for (unsigned n = 0; n < 16; ++n) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x,", t[n]);
        o << (n % 8 == 0 ? "    " : " ") << buf << (n % 8 == 7 ? "\n" : "");
    }
    o << "};\n";
}

// x <<< n for n in 0..31 (n = 0 is x: no shift by 32).
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

// A byte map applied to each byte of a word.
template <typename F>
uint32_t bytewise(uint32_t w, F f) {
    uint32_t r = 0;
    for (int k = 0; k < 32; k += 8) r |= uint32_t{f(static_cast<uint8_t>(w >> k))} << k;
    return r;
}

struct Tables {
    Table in_lo, in_hi, out_lo, out_hi, in_lin_lo, in_inv_lo, in_inv_hi;
    Table round_lo[3], round_hi[3];  // rotations 0, 8 and 16, 24
    Table key_lo[4], key_hi[4];      // rotations 0, 8, 16, 24
};

bool make_tables(const Derivation &d, Tables &t) {
    uint8_t in_lin[256], in_inv[256];
    for (unsigned x = 0; x < 256; ++x) in_lin[x] = static_cast<uint8_t>(d.in[x] ^ d.in[0]);
    for (unsigned x = 0; x < 256; ++x) in_inv[in_lin[x]] = static_cast<uint8_t>(x);
    auto t1 = [](uint8_t b) { return static_cast<uint8_t>(b << 2); };
    auto t2 = [](uint8_t b) { return static_cast<uint8_t>(b >> 6); };
    for (unsigned n = 0; n < 16; ++n) {
        t.in_lo[n] = d.in[n];
        t.in_hi[n] = in_lin[n << 4];
        t.out_lo[n] = d.out[n];
        t.out_hi[n] = static_cast<uint8_t>(d.out[n << 4] ^ d.out[0]);
        t.in_lin_lo[n] = in_lin[n];
        t.in_inv_lo[n] = in_inv[n];
        t.in_inv_hi[n] = in_inv[n << 4];
        for (int half = 0; half < 2; ++half) {
            const uint8_t w = half == 0 ? t.out_lo[n] : t.out_hi[n];
            Table *r = half == 0 ? t.round_lo : t.round_hi;
            r[0][n] = in_lin[w ^ t1(w)];
            r[1][n] = in_lin[t1(w) ^ t2(w)];
            r[2][n] = in_lin[w ^ t2(w)];
            Table *k = half == 0 ? t.key_lo : t.key_hi;
            k[0][n] = in_lin[w];
            k[1][n] = in_lin[static_cast<uint8_t>(w << 5)];
            k[2][n] = in_lin[static_cast<uint8_t>(w >> 3 ^ w << 7)];
            k[3][n] = in_lin[static_cast<uint8_t>(w >> 1)];
        }
    }
    // The lookups give In0(L(Out(y))) for every byte in every position.
    auto lookup = [](const Table &tab, uint32_t idx) { return bytewise(idx, [&](uint8_t b) { return tab[b & 15]; }); };
    for (uint32_t k = 0; k < 4; ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const uint32_t y = uint32_t{b} << (8 * k) | (0x5a3c96e1u & ~(0xffu << (8 * k)));
            const uint32_t out = bytewise(y, [&](uint8_t v) { return d.out[v]; });
            const uint32_t lo = y & 0x0f0f0f0fu, hi = (y >> 4) & 0x0f0f0f0fu;
            const uint32_t l = out ^ rotl(out, 2) ^ rotl(out, 10) ^ rotl(out, 18) ^ rotl(out, 24);
            const uint32_t want = bytewise(l, [&](uint8_t v) { return in_lin[v]; });
            uint32_t got = 0;
            for (const auto &[tabs, idx] : {std::pair{t.round_lo, lo}, std::pair{t.round_hi, hi}})
                got ^= lookup(tabs[0], idx) ^ lookup(tabs[1], rotl(idx, 8)) ^ lookup(tabs[1], rotl(idx, 16)) ^
                       lookup(tabs[2], rotl(idx, 24));
            if (got != want) return fail("the round tables do not give In0(L(Out(y)))");
            const uint32_t lk = out ^ rotl(out, 13) ^ rotl(out, 23);
            const uint32_t want_key = bytewise(lk, [&](uint8_t v) { return in_lin[v]; });
            uint32_t got_key = 0;
            for (const auto &[tabs, idx] : {std::pair{t.key_lo, lo}, std::pair{t.key_hi, hi}})
                for (int r = 0; r < 4; ++r) got_key ^= rotl(lookup(tabs[r], idx), 8 * r);
            if (got_key != want_key) return fail("the key tables do not give In0(L'(Out(y)))");
        }
    return true;
}

// The operands of gf2p8affineqb (In) and gf2p8affineinvqb (the rest).
struct Gfni {
    uint64_t in_matrix, out_matrix;
    uint8_t in_const, out_const;
};

// The instructions' 64-bit form of a linear map f of bytes.
template <typename F>
uint64_t gfni_matrix(F f) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned row = 0;  // bit j: bit i of f(x^j)
        for (int j = 0; j < 8; ++j) row |= ((f(static_cast<uint8_t>(1u << j)) >> i) & 1u) << j;
        word |= uint64_t{row} << (8 * (7 - i));
    }
    return word;
}

bool make_gfni(const Derivation &d, Gfni &g) {
    auto first = [&](uint8_t x) { return d.phi[sm4_a(x)]; };       // phi A
    auto second = [&](uint8_t x) { return sm4_a(d.phi_inv[x]); };  // A phi^-1
    g.in_matrix = gfni_matrix(first);
    g.in_const = d.phi[kSm4C];
    g.out_matrix = gfni_matrix(second);
    g.out_const = kSm4C;
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t t = static_cast<uint8_t>(first(static_cast<uint8_t>(x)) ^ g.in_const);
        if (t != d.in[x]) return fail("the first GFNI step differs from In");
        if ((second(gf_inv(t, kAesPoly)) ^ g.out_const) != sm4_sbox[x])
            return fail("the GFNI steps do not give the S-box");
    }
    return true;
}

std::string header(const Derivation &d, const Tables &t, const Gfni &g) {
    std::ostringstream o;
    char root[8];
    std::snprintf(root, sizeof root, "0x%02x", d.root);
    o << "// Constants of the SM4 S-box computed through AES's, as 16-entry nibble\n"
         "// tables for byte shuffles: f(x) = lo[x & 15] ^ hi[x >> 4] for each byte\n"
         "// x, so that sm4_sbox[x] == OUT(aes_sbox(IN(x))), and as the operands of\n"
         "// GFNI's two affine instructions (at the end). The generator explains\n"
         "// them (field isomorphism x -> "
      << root
      << " in AES's field).\n"
         "#pragma once\n"
         "\n"
         "#include <cstdint>\n"
         "\n";
    table(o, "sm4_affine_in_lo", t.in_lo, "IN(x) = phi(A x + C): low nibble, with the constant");
    table(o, "sm4_affine_in_hi", t.in_hi, "IN: high nibble");
    table(o, "sm4_affine_out_lo", t.out_lo, "OUT(y) = A phi^-1(M^-1 (y + 0x63)) + C: low nibble, with the constant");
    table(o, "sm4_affine_out_hi", t.out_hi, "OUT: high nibble");
    table(o, "sm4_affine_in_lin_lo", t.in_lin_lo, "IN0, IN's linear part: low nibble (the high nibble is sm4_affine_in_hi)");
    table(o, "sm4_affine_in_inv_lo", t.in_inv_lo, "IN0^-1: low nibble");
    table(o, "sm4_affine_in_inv_hi", t.in_inv_hi, "IN0^-1: high nibble");
    static const char *const kRot[3] = {"0", "8_16", "24"};
    for (int half = 0; half < 2; ++half)
        for (int r = 0; r < 3; ++r) {
            const std::string name = std::string("sm4_round_") + (half == 0 ? "lo" : "hi") + kRot[r];
            const std::string what = std::string("IN0(L(OUT(y))), ") + (half == 0 ? "low" : "high") +
                                     " nibbles of y, index bytes rotated by " +
                                     (r == 0 ? "0 bits" : r == 1 ? "8 and by 16 bits" : "24 bits");
            table(o, name.c_str(), half == 0 ? t.round_lo[r] : t.round_hi[r], what.c_str());
        }
    for (int half = 0; half < 2; ++half)
        for (int r = 0; r < 4; ++r) {
            const std::string name = std::string("sm4_key_") + (half == 0 ? "lo" : "hi") + std::to_string(8 * r);
            const std::string what = std::string("IN0(L'(OUT(y))) (key schedule), ") + (half == 0 ? "low" : "high") +
                                     " nibbles of y, the result rotated by " + std::to_string(8 * r) + " bits";
            table(o, name.c_str(), half == 0 ? t.key_lo[r] : t.key_hi[r], what.c_str());
        }
    std::string gfni;
    gen::appendf(gfni,
                 "// GFNI: sm4_sbox[x] == gf2p8affineinvqb(gf2p8affineqb(x, in_matrix, in_const),\n"
                 "// out_matrix, out_const) on every byte; the matrices as the instructions'\n"
                 "// 64-bit operands (byte 7 - i of the word gives bit i of the result).\n"
                 "// in: phi A and phi(C) (IN); out: A phi^-1 and C.\n"
                 "inline constexpr uint64_t sm4_gfni_in_matrix = 0x%016llx;\n"
                 "inline constexpr uint8_t sm4_gfni_in_const = 0x%02x;\n"
                 "inline constexpr uint64_t sm4_gfni_out_matrix = 0x%016llx;\n"
                 "inline constexpr uint8_t sm4_gfni_out_const = 0x%02x;\n",
                 static_cast<unsigned long long>(g.in_matrix), g.in_const,
                 static_cast<unsigned long long>(g.out_matrix), g.out_const);
    o << gfni;
    return o.str();
}

}  // namespace

int main(int argc, char **argv) {
    Derivation d;
    Tables t;
    Gfni g;
    if (!derive(d) || !make_tables(d, t) || !make_gfni(d, g)) return 1;
    return gen::gen_main(argc, argv, "src/sm4/gen/affine_gen.cpp", header(d, t, g));
}
