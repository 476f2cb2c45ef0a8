// Derives the SM4 S-box as a Boolean circuit of XOR and AND gates and
// writes src/sm4/sbox_circuit.h (command line: src/base/gen_main.h).
//
// The S-box of GM/T 0002 has the published algebraic form
//     S(x) = A * inv(A * x + C) + C
// with inv the inverse in GF(2^8) modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2
// + 1, A the circulant matrix with first row 1101 0011 and C = 0xD3. Only
// inv is not linear, and it becomes small in a tower of fields
// GF(2) < GF(4) < GF(16) < GF(256), each a quadratic extension of the one
// below written in a normal basis {r^q, r} whose two elements sum to 1:
//     GF(4)   = GF(2)(W),   W^2 + W + 1 = 0,
//     GF(16)  = GF(4)(Z),   Z^2 + Z + N = 0,  N in GF(4),
//     GF(256) = GF(16)(Y),  Y^2 + Y + V = 0,  V in GF(16).
// For u = a1 Y^16 + a0 Y (a1, a0 in GF(16)) the norm d = u^17 lies in
// GF(16) and u^-1 = u^16 / d with u^16 = a1 Y + a0 Y^16, so
//     d = (a1 + a0)^2 V + a1 a0,   u^-1 = (a0 / d) Y^16 + (a1 / d) Y,
// and the inverse in GF(16) follows the same pattern one level down,
// where the inverse in GF(4) (its square) swaps the two coordinates. A
// product in a normal-basis tower needs three products of the level below,
// p1 q1, p0 q0 and (p1 + p0)(q1 + q0): a product in GF(16) is nine ANDs of
// sums of input bits. The inversion takes 36 ANDs: d (nine), the inverse
// of d in GF(16) (nine), the two products by 1/d (eighteen).
//
// Every signal is kept as its truth table over the 256 inputs. The XOR
// parts between the ANDs are found by solving: each stage's values (d, the
// norm of d, 1/d, finally the GM/T 0002 table itself) are written as a sum
// of that stage's ANDs, of the linear signals before it and of a constant
// (Gaussian elimination on the truth tables), so that the constants of A x
// + C and of the lower levels end up in linear terms and the ANDs take
// plain sums of signals. Only 1/d gets its constant back, through NOT
// gates (the last products would otherwise need linear terms over x), and
// the S-box output's constant is left over, as one byte the caller adds.
// The sums of each linear layer are built with few XORs by the greedy
// pairing of Paar (1997): repeatedly the pair of signals that most wanted
// sums share becomes a new signal, the first or the last such pair. This
// is done for every choice of W, N, Z, V and Y (the field isomorphism and
// the tower's bases) and both ties, and the smallest circuit is written
// out, its gates ordered so that few values are alive at once.
//
// The circuit is checked on all 256 inputs here against the GM/T 0002
// table, and again by the test suite through every core that runs it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/gen_main.h"
#include "sm4/gen/gf256.h"
#include "sm4/sm4.h"

namespace {

using gen::appendf;

using sm4gen::kSm4C;
using sm4gen::parity;
using sm4gen::sm4_a;

// Products, powers and inverses in SM4's field.
uint8_t gf_mul(uint8_t a, uint8_t b) { return sm4gen::gf_mul(a, b, sm4gen::kSm4Poly); }
uint8_t gf_pow(uint8_t a, unsigned e) { return sm4gen::gf_pow(a, e, sm4gen::kSm4Poly); }
uint8_t gf_inv(uint8_t a) { return sm4gen::gf_inv(a, sm4gen::kSm4Poly); }

// ---- truth tables ----------------------------------------------------------

// A Boolean function of the S-box input x: bit x of the table.
struct Table {
    std::array<uint64_t, 4> w{};
    bool bit(unsigned x) const { return (w[x >> 6] >> (x & 63)) & 1; }
    void set(unsigned x) { w[x >> 6] |= uint64_t{1} << (x & 63); }
    Table operator^(const Table &o) const {
        Table t;
        for (int i = 0; i < 4; ++i) t.w[i] = w[i] ^ o.w[i];
        return t;
    }
    Table operator&(const Table &o) const {
        Table t;
        for (int i = 0; i < 4; ++i) t.w[i] = w[i] & o.w[i];
        return t;
    }
    bool zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
    bool operator==(const Table &o) const { return w == o.w; }
};

struct TableHash {
    size_t operator()(const Table &t) const {
        return static_cast<size_t>((t.w[0] * 0x9E3779B97F4A7C15ull) ^ (t.w[1] * 0xC2B2AE3D27D4EB4Full) ^
                                   (t.w[2] * 0x165667B19E3779F9ull) ^ t.w[3]);
    }
};

template <class F>
Table table_of(F f) {
    Table t;
    for (unsigned x = 0; x < 256; ++x)
        if (f(static_cast<uint8_t>(x))) t.set(x);
    return t;
}

Table one() {
    return table_of([](uint8_t) { return true; });
}

// ---- the circuit -------------------------------------------------------------

enum class Op { Input, Xor, And, Not };

struct Gate {
    Op op;
    int a, b;  // operands (signal numbers); for an input, its bit
};

struct Circuit {
    std::vector<Gate> gates;
    std::vector<Table> tables;
    std::unordered_map<Table, int, TableHash> known;  // truth table -> the signal that has it
    int out[8] = {};
    uint8_t out_constant = 0;
    int xors = 0, ands = 0, nots = 0;
    int size() const { return xors + ands + nots; }

    int add(Op op, int a, int b, const Table &t) {
        const auto it = known.find(t);
        if (it != known.end()) return it->second;  // the same function already exists
        gates.push_back({op, a, b});
        tables.push_back(t);
        known.emplace(t, static_cast<int>(gates.size()) - 1);
        if (op == Op::Xor) ++xors;
        if (op == Op::And) ++ands;
        if (op == Op::Not) ++nots;
        return static_cast<int>(gates.size()) - 1;
    }
    int input(int bit) {
        return add(Op::Input, bit, 0, table_of([bit](uint8_t x) { return (x >> bit) & 1; }));
    }
    int xor_of(int a, int b) { return add(Op::Xor, a, b, tables[a] ^ tables[b]); }
    int and_of(int a, int b) { return add(Op::And, a, b, tables[a] & tables[b]); }
    int not_of(int a) { return add(Op::Not, a, a, tables[a] ^ one()); }

    // Longest path from an input, in gates.
    int depth() const {
        std::vector<int> d(gates.size(), 0);
        int m = 0;
        for (size_t i = 0; i < gates.size(); ++i) {
            if (gates[i].op != Op::Input) d[i] = 1 + std::max(d[gates[i].a], d[gates[i].b]);
            m = std::max(m, d[i]);
        }
        return m;
    }
};

// The choice tried for every tower: among pairs shared equally, the first
// or the last (in the order of the signals).
struct Options {
    bool newest_pairs;
} g_options{};

// A wanted sum of some of the given signals and of a constant.
struct Sum {
    std::vector<int> terms;  // signal numbers
    bool constant = false;
};

// t as a sum of candidates (truth tables, in the order given) and of the
// constant 1, by elimination: out lists the candidates' positions. False
// when t is not in their span.
bool solve(const std::vector<Table> &candidates, const Table &t, std::vector<size_t> &out, bool &constant) {
    struct Row {
        Table v;
        uint64_t combo;  // bit i: candidate i; bit 63: the constant
        unsigned pivot;
    };
    std::vector<Row> basis;
    auto reduce = [&basis](Table v, uint64_t combo, Row &r) {
        for (const Row &b : basis)
            if (v.bit(b.pivot)) {
                v = v ^ b.v;
                combo ^= b.combo;
            }
        r.v = v;
        r.combo = combo;
    };
    auto insert = [&](const Table &v, uint64_t combo) {
        Row r;
        reduce(v, combo, r);
        if (r.v.zero()) return;
        unsigned p = 0;
        while (!r.v.bit(p)) ++p;
        r.pivot = p;
        for (Row &b : basis)
            if (b.v.bit(p)) {
                b.v = b.v ^ r.v;
                b.combo ^= r.combo;
            }
        basis.push_back(r);
    };
    for (size_t i = 0; i < candidates.size(); ++i) insert(candidates[i], uint64_t{1} << i);
    insert(one(), uint64_t{1} << 63);
    Row r;
    reduce(t, 0, r);
    if (!r.v.zero()) return false;
    out.clear();
    for (size_t i = 0; i < candidates.size(); ++i)
        if ((r.combo >> i) & 1) out.push_back(i);
    constant = (r.combo >> 63) & 1;
    return true;
}

// The same over signals of a circuit: a sum of some of them.
bool solve(const Circuit &c, const std::vector<int> &candidates, const Table &t, Sum &out) {
    std::vector<Table> tables;
    for (int s : candidates) tables.push_back(c.tables[static_cast<size_t>(s)]);
    std::vector<size_t> at;
    if (!solve(tables, t, at, out.constant)) return false;
    out.terms.clear();
    for (size_t i : at) out.terms.push_back(candidates[i]);
    return true;
}

// Builds each sum with XOR gates, pairs shared by most sums first (Paar's
// greedy algorithm); returns the signal of each sum (-1 for an empty one).
std::vector<int> build_sums(Circuit &c, const std::vector<Sum> &sums) {
    std::vector<std::vector<int>> want;
    for (const Sum &s : sums) {
        std::vector<int> t = s.terms;
        std::sort(t.begin(), t.end());
        want.push_back(t);
    }
    for (;;) {
        std::map<std::pair<int, int>, int> count;
        for (const auto &t : want)
            for (size_t i = 0; i < t.size(); ++i)
                for (size_t j = i + 1; j < t.size(); ++j) ++count[{t[i], t[j]}];
        if (count.empty()) break;
        std::pair<int, int> best{};
        int most = 0;
        for (const auto &[pair, n] : count)
            if (n > most || (n == most && g_options.newest_pairs)) most = n, best = pair;
        const int s = c.xor_of(best.first, best.second);
        for (auto &t : want) {
            const auto a = std::find(t.begin(), t.end(), best.first);
            const auto b = std::find(t.begin(), t.end(), best.second);
            if (a == t.end() || b == t.end()) continue;
            t.erase(std::find(t.begin(), t.end(), best.first));
            t.erase(std::find(t.begin(), t.end(), best.second));
            // The new signal may already be a term (its function existed).
            const auto again = std::find(t.begin(), t.end(), s);
            if (again != t.end())
                t.erase(again);
            else
                t.push_back(s);
            std::sort(t.begin(), t.end());
        }
    }
    std::vector<int> out;
    for (const auto &t : want) out.push_back(t.empty() ? -1 : t[0]);
    return out;
}

// ---- the tower ------------------------------------------------------------------

struct Tower {
    uint8_t w, n, z, v, y;  // the generators, as elements of SM4's field
    uint8_t basis[8];       // bit 4h + 2m + l: (h ? Y^16 : Y)(m ? Z^4 : Z)(l ? W^2 : W)
    uint8_t coords[256];    // element -> its eight tower coordinates
};

bool make_tower(Tower &t) {
    for (int k = 0; k < 8; ++k) {
        const int h = k >> 2, m = (k >> 1) & 1, l = k & 1;
        t.basis[k] = gf_mul(gf_mul(h ? gf_pow(t.y, 16) : t.y, m ? gf_pow(t.z, 4) : t.z), l ? gf_pow(t.w, 2) : t.w);
    }
    bool seen[256] = {};
    for (unsigned bits = 0; bits < 256; ++bits) {
        uint8_t e = 0;
        for (int k = 0; k < 8; ++k)
            if ((bits >> k) & 1) e ^= t.basis[k];
        if (seen[e]) return false;  // not a basis
        seen[e] = true;
        t.coords[e] = static_cast<uint8_t>(bits);
    }
    return true;
}

// Roots in SM4's field of r^2 + r + c.
std::vector<uint8_t> roots(uint8_t c) {
    std::vector<uint8_t> r;
    for (unsigned x = 0; x < 256; ++x)
        if ((gf_mul(static_cast<uint8_t>(x), static_cast<uint8_t>(x)) ^ x ^ c) == 0)
            r.push_back(static_cast<uint8_t>(x));
    return r;
}

bool in_subfield(uint8_t x, unsigned q) { return gf_pow(x, q) == x; }

// Every tower: W, then N and Z, then V and Y.
std::vector<Tower> towers() {
    std::vector<Tower> all;
    for (uint8_t w : roots(1)) {
        for (unsigned n = 2; n < 256; ++n) {
            if (!in_subfield(static_cast<uint8_t>(n), 4)) continue;
            const std::vector<uint8_t> zs = roots(static_cast<uint8_t>(n));
            if (zs.empty() || in_subfield(zs[0], 4)) continue;  // reducible over GF(4)
            for (uint8_t z : zs)
                for (unsigned v = 2; v < 256; ++v) {
                    if (!in_subfield(static_cast<uint8_t>(v), 16)) continue;
                    const std::vector<uint8_t> ys = roots(static_cast<uint8_t>(v));
                    if (ys.empty() || in_subfield(ys[0], 16)) continue;  // reducible over GF(16)
                    for (uint8_t y : ys) {
                        Tower t{w, static_cast<uint8_t>(n), z, static_cast<uint8_t>(v), y, {}, {}};
                        if (make_tower(t)) all.push_back(t);
                    }
                }
        }
    }
    return all;
}

// ---- the S-box over one tower -----------------------------------------------------

// The nine sums of a GF(16) operand (bits 3..0 = coordinates of Z^4 W^2,
// Z^4 W, Z W^2, Z W) whose pairwise ANDs with another operand's give their
// product: per GF(4) part (p1, p0) the sums p1, p0, p1 + p0, for the high
// part, the low part and their sum.
std::array<unsigned, 9> gf16_forms() {
    std::array<unsigned, 9> f{};
    const unsigned parts[3] = {0xC, 0x3, 0xF};  // high, low, high + low
    int i = 0;
    for (unsigned p : parts) {
        // Within a part, the W^2 and W coordinates (of the high or low
        // half, or of their sum).
        const unsigned w2 = p & 0xA, w1 = p & 0x5;
        f[i++] = w2;
        f[i++] = w1;
        f[i++] = w2 | w1;
    }
    return f;
}

// The signal of the sum of the bits in mask (bit k: signal s[k]).
int sum_of(Circuit &c, const int *s, unsigned mask) {
    int r = -1;
    for (int k = 0; k < 8; ++k)
        if ((mask >> k) & 1) r = r < 0 ? s[k] : c.xor_of(r, s[k]);
    return r;
}

// The GF(16) coordinates (4 bits) of an element of GF(16): the low half of
// its tower coordinates (as Y + Y^16 = 1, both halves hold them).
unsigned gf16_coords(const Tower &t, uint8_t e) { return t.coords[e] & 0xF; }
unsigned gf4_coords(const Tower &t, uint8_t e) { return t.coords[e] & 0x3; }

bool fail(const char *what) {
    std::fprintf(stderr, "sbox_circuit_gen: %s\n", what);
    return false;
}

bool build(const Tower &t, Circuit &c) {
    int x[8];
    for (int j = 0; j < 8; ++j) x[j] = c.input(j);
    const std::vector<int> xs(x, x + 8);
    const auto forms = gf16_forms();
    auto parity_of = [](unsigned mask) { return table_of([mask](uint8_t in) { return parity(in & mask) != 0; }); };

    // u = A x + C in tower coordinates: the linear part of each coordinate
    // as a mask of input bits.
    auto u_of = [&t](uint8_t in) { return t.coords[static_cast<uint8_t>(sm4_a(in) ^ kSm4C)]; };
    unsigned lin[8] = {};
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            if (((u_of(static_cast<uint8_t>(1u << j)) ^ u_of(0)) >> k) & 1) lin[k] |= 1u << j;
    // The operands' sums (a1: coordinates 7..4, a0: 3..0) as masks of x.
    auto form_mask = [&lin](unsigned form, int half) {
        unsigned m = 0;
        for (int k = 0; k < 4; ++k)
            if ((form >> k) & 1) m ^= lin[4 * half + k];
        return m;
    };
    uint8_t d_of[256];  // d = u^17, the norm of u to GF(16)
    for (unsigned in = 0; in < 256; ++in)
        d_of[in] = gf_pow(static_cast<uint8_t>(sm4_a(static_cast<uint8_t>(in)) ^ kSm4C), 17);

    // Stage 1: d from nine ANDs of a1's and a0's sums, plus a linear term
    // over x and a constant, solved for on the truth tables.
    std::vector<Table> cand;
    for (unsigned f : forms) cand.push_back(parity_of(form_mask(f, 1)) & parity_of(form_mask(f, 0)));
    for (int j = 0; j < 8; ++j) cand.push_back(parity_of(1u << j));
    std::vector<size_t> d_ands[4];
    unsigned d_linear[4] = {};
    for (int k = 0; k < 4; ++k) {
        const Table want = table_of([&](uint8_t in) { return (gf16_coords(t, d_of[in]) >> k) & 1; });
        std::vector<size_t> at;
        bool constant;
        if (!solve(cand, want, at, constant)) return fail("d is not a sum of the first ANDs");
        for (size_t i : at) {
            if (i < 9)
                d_ands[k].push_back(i);
            else
                d_linear[k] |= 1u << (i - 9);
        }
    }

    // The first layer: the eighteen operand sums and d's four linear terms
    // over x, built together, sharing pairs.
    auto mask_sum = [&xs](unsigned m) {
        Sum s;
        for (int j = 0; j < 8; ++j)
            if ((m >> j) & 1) s.terms.push_back(xs[j]);
        return s;
    };
    std::vector<Sum> first;
    for (int half = 1; half >= 0; --half)
        for (unsigned f : forms) first.push_back(mask_sum(form_mask(f, half)));
    for (unsigned m : d_linear) first.push_back(mask_sum(m));
    const std::vector<int> fv = build_sums(c, first);
    const std::vector<int> o1(fv.begin(), fv.begin() + 9), o0(fv.begin() + 9, fv.begin() + 18);
    std::vector<int> p1(9);
    for (int i = 0; i < 9; ++i) p1[i] = c.and_of(o1[i], o0[i]);
    // d's coordinates less their constants (which the next stage's sums
    // take up): the ANDs plus the linear term.
    std::vector<Sum> d_sums(4);
    for (int k = 0; k < 4; ++k) {
        for (size_t i : d_ands[k]) d_sums[k].terms.push_back(p1[i]);
        if (fv[18 + static_cast<size_t>(k)] >= 0) d_sums[k].terms.push_back(fv[18 + static_cast<size_t>(k)]);
    }
    const std::vector<int> d = build_sums(c, d_sums);
    for (int k = 0; k < 4; ++k)
        if (d[k] < 0) return fail("a coordinate of d is constant");

    // Stage 2: the norm of d to GF(4) from three ANDs of its halves, and
    // e = 1 / d^5, as a sum of those ANDs and of d.
    auto gf4_forms = [&c](int hi, int lo) { return std::array<int, 3>{hi, lo, c.xor_of(hi, lo)}; };
    const auto dh = gf4_forms(d[3], d[2]), dl = gf4_forms(d[1], d[0]);
    std::vector<int> q(3);
    for (int i = 0; i < 3; ++i) q[i] = c.and_of(dh[i], dl[i]);
    std::vector<Sum> e_sums(2);
    for (int k = 0; k < 2; ++k) {
        std::vector<int> with = q;
        with.insert(with.end(), d.begin(), d.end());
        const Table want = table_of([&](uint8_t in) { return (gf4_coords(t, gf_inv(gf_pow(d_of[in], 5))) >> k) & 1; });
        if (!solve(c, with, want, e_sums[k])) return fail("1/N(d) is not a sum of the second ANDs");
    }
    const std::vector<int> e = build_sums(c, e_sums);
    if (e[0] < 0 || e[1] < 0) return fail("a coordinate of 1/N(d) is constant");
    // 1/d = e d^4 from six ANDs of e's sums with d's halves.
    const auto ef = gf4_forms(e[1], e[0]);
    std::vector<int> r;
    for (int i = 0; i < 3; ++i) r.push_back(c.and_of(ef[i], dh[i]));
    for (int i = 0; i < 3; ++i) r.push_back(c.and_of(ef[i], dl[i]));
    std::vector<Sum> th_sums(4);
    for (int k = 0; k < 4; ++k) {
        std::vector<int> with = r;
        with.push_back(e[1]);
        with.push_back(e[0]);
        with.insert(with.end(), d.begin(), d.end());
        const Table want = table_of([&](uint8_t in) { return (gf16_coords(t, gf_inv(d_of[in])) >> k) & 1; });
        if (!solve(c, with, want, th_sums[k])) return fail("1/d is not a sum of the third ANDs");
    }
    std::vector<int> th = build_sums(c, th_sums);
    for (int k = 0; k < 4; ++k) {
        if (th[k] < 0) return fail("a coordinate of 1/d is constant");
        // 1/d itself, its constant added by NOT gates: 1/d less a constant
        // would leave eight linear terms over x in the output (the
        // constant's products with a0 and a1), which cost more.
        if (th_sums[k].constant) th[k] = c.not_of(th[k]);
    }

    // Stage 3: u^-1 = (a0 / d) Y^16 + (a1 / d) Y from eighteen ANDs of
    // 1/d's sums with a0's and a1's; S = A u^-1 + C as a sum of them, of
    // 1/d (the products' constant parts) and of a constant, which is left
    // to the caller.
    std::vector<int> tf(9);
    for (int i = 0; i < 9; ++i) tf[i] = sum_of(c, th.data(), forms[i]);
    std::vector<int> p3;
    for (int i = 0; i < 9; ++i) p3.push_back(c.and_of(tf[i], o0[i]));
    for (int i = 0; i < 9; ++i) p3.push_back(c.and_of(tf[i], o1[i]));
    std::vector<Sum> out_sums(8);
    c.out_constant = 0;
    for (int j = 0; j < 8; ++j) {
        std::vector<int> with = p3;
        with.insert(with.end(), th.begin(), th.end());
        const Table want = table_of([j](uint8_t in) { return (sm4_sbox[in] >> j) & 1; });
        if (!solve(c, with, want, out_sums[j])) return fail("S is not a sum of the last ANDs and of 1/d");
        if (out_sums[j].constant) c.out_constant = static_cast<uint8_t>(c.out_constant | 1u << j);
    }
    const std::vector<int> out = build_sums(c, out_sums);
    for (int j = 0; j < 8; ++j) {
        if (out[j] < 0) return fail("an output bit is constant");
        c.out[j] = out[j];
    }
    return true;
}

// Evaluates the gate list afresh on every input and compares with the
// GM/T 0002 table.
bool check(const Circuit &c) {
    for (unsigned in = 0; in < 256; ++in) {
        std::vector<int> v(c.gates.size());
        for (size_t i = 0; i < c.gates.size(); ++i) {
            const Gate &g = c.gates[i];
            v[i] = g.op == Op::Input ? static_cast<int>((in >> g.a) & 1)
                   : g.op == Op::Xor ? v[g.a] ^ v[g.b]
                   : g.op == Op::And ? v[g.a] & v[g.b]
                                     : v[g.a] ^ 1;
        }
        unsigned s = c.out_constant;
        for (int j = 0; j < 8; ++j) s ^= static_cast<unsigned>(v[c.out[j]]) << j;
        if (s != sm4_sbox[in]) return fail("the circuit differs from the GM/T 0002 table");
    }
    return true;
}

// The inputs and the gates that reach an output, in their order.
std::vector<int> live(const Circuit &c) {
    std::vector<char> used(c.gates.size(), 0);
    for (int j = 0; j < 8; ++j) used[c.out[j]] = 1;
    for (size_t i = c.gates.size(); i-- > 0;)
        if (used[i] && c.gates[i].op != Op::Input) used[c.gates[i].a] = used[c.gates[i].b] = 1;
    std::vector<int> order;
    for (size_t i = 0; i < c.gates.size(); ++i)
        if (used[i] || c.gates[i].op == Op::Input) order.push_back(static_cast<int>(i));
    return order;
}

// The gates of c in the given order (each after its operands), numbered
// anew.
Circuit rebuilt(const Circuit &c, const std::vector<int> &order) {
    Circuit p;
    std::vector<int> map(c.gates.size(), -1);
    for (int i : order) {
        const Gate &g = c.gates[static_cast<size_t>(i)];
        map[static_cast<size_t>(i)] = g.op == Op::Input ? p.input(g.a)
                                      : g.op == Op::Xor ? p.xor_of(map[g.a], map[g.b])
                                      : g.op == Op::And ? p.and_of(map[g.a], map[g.b])
                                                        : p.not_of(map[g.a]);
    }
    for (int j = 0; j < 8; ++j) p.out[j] = map[c.out[j]];
    p.out_constant = c.out_constant;
    return p;
}

Circuit pruned(const Circuit &c) { return rebuilt(c, live(c)); }

// The gates in an order that keeps few values alive: of the gates whose
// operands are ready, one that ends the most operands' lives (its result
// can take an operand's register, as two-operand instruction sets want),
// then one that uses the newest value. Compilers keep largely to the
// order of the source, so this is what they allocate registers for.
Circuit scheduled(const Circuit &c) {
    const size_t n = c.gates.size();
    std::vector<int> uses(n, 0), at(n, -1);
    for (const Gate &g : c.gates)
        if (g.op != Op::Input) {
            ++uses[g.a];
            if (g.op != Op::Not) ++uses[g.b];
        }
    for (int j = 0; j < 8; ++j) ++uses[c.out[j]];
    std::vector<int> order;
    int clock = 0;
    for (size_t i = 0; i < n; ++i)
        if (c.gates[i].op == Op::Input) at[i] = clock, order.push_back(static_cast<int>(i));
    ++clock;
    auto operands = [&c](size_t i) {
        const Gate &g = c.gates[i];
        return g.op == Op::Not ? std::vector<int>{g.a} : std::vector<int>{g.a, g.b};
    };
    for (;;) {
        int best = -1, best_freed = -1, best_newest = -1;
        for (size_t i = 0; i < n; ++i) {
            if (at[i] >= 0) continue;
            bool ready = true;
            int freed = 0, newest = 0;
            for (int o : operands(i)) {
                if (at[o] < 0) ready = false;
                freed += uses[o] == 1;
                newest = std::max(newest, at[o]);
            }
            if (!ready) continue;
            if (freed > best_freed || (freed == best_freed && newest > best_newest))
                best = static_cast<int>(i), best_freed = freed, best_newest = newest;
        }
        if (best < 0) break;
        at[best] = clock++;
        for (int o : operands(static_cast<size_t>(best))) --uses[o];
        order.push_back(best);
    }
    return rebuilt(c, order);
}

std::string header(const Tower &t, const Circuit &c) {
    std::string s;
    appendf(s,
            "// The SM4 S-box (GM/T 0002) as a circuit of %d XOR, %d AND and %d NOT\n"
            "// gates, %d deep: inversion in GF(256) through the tower GF(4) < GF(16) <\n"
            "// GF(256) in normal bases (W = 0x%02x, N = 0x%02x, Z = 0x%02x, V = 0x%02x,\n"
            "// Y = 0x%02x in the field of GM/T 0002), between the affine maps of the\n"
            "// S-box. The generator explains it and checks it on every input.\n"
            "#pragma once\n\n"
            "#include <cstdint>\n\n"
            "// S(x) = sm4_sbox_circuit(x) ^ sm4_sbox_circuit_constant.\n"
            "inline constexpr uint8_t sm4_sbox_circuit_constant = 0x%02x;\n\n"
            "// s[j] = bit j of S(x) ^ sm4_sbox_circuit_constant for x of bits x[0..7]\n"
            "// (bit 0 the least significant), in each bit position of W at once:\n"
            "// W is an unsigned integer type, at least as wide as unsigned int, whose\n"
            "// bits are independent lanes. No branch and no memory index.\n"
            "template <class W>\n"
            "inline void sm4_sbox_circuit(const W x[8], W s[8]) {\n",
            c.xors, c.ands, c.nots, c.depth(), t.w, t.n, t.z, t.v, t.y, c.out_constant);
    std::vector<std::string> name(c.gates.size());
    int next = 0;
    for (size_t i = 0; i < c.gates.size(); ++i) {
        const Gate &g = c.gates[i];
        if (g.op == Op::Input) {
            name[i] = "x[" + std::to_string(g.a) + "]";
            continue;
        }
        name[i] = "t" + std::to_string(next++);
        if (g.op == Op::Not)
            appendf(s, "    const W %s = ~%s;\n", name[i].c_str(), name[g.a].c_str());
        else
            appendf(s, "    const W %s = %s %c %s;\n", name[i].c_str(), name[g.a].c_str(), g.op == Op::Xor ? '^' : '&',
                    name[g.b].c_str());
    }
    for (int j = 0; j < 8; ++j) appendf(s, "    s[%d] = %s;\n", j, name[c.out[j]].c_str());
    appendf(s, "}\n");
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    // The published algebraic form gives the GM/T 0002 table.
    for (unsigned x = 0; x < 256; ++x)
        if (sm4gen::sm4_sbox_algebraic(static_cast<uint8_t>(x)) != sm4_sbox[x])
            return fail("the algebraic form does not give the GM/T 0002 S-box"), 1;
    const std::vector<Tower> all = towers();
    if (all.empty()) return fail("no tower of fields"), 1;
    int best = -1;
    Circuit best_circuit;
    for (const bool newest : {false, true})
        for (size_t i = 0; i < all.size(); ++i) {
            g_options = {newest};
            Circuit c;
            if (!build(all[i], c)) return 1;
            c = pruned(c);
            if (best < 0 || c.size() < best_circuit.size() ||
                (c.size() == best_circuit.size() && c.depth() < best_circuit.depth())) {
                best = static_cast<int>(i);
                best_circuit = c;
            }
        }
    best_circuit = scheduled(best_circuit);
    if (!check(best_circuit)) return 1;
    return gen::gen_main(argc, argv, "src/sm4/gen/sbox_circuit_gen.cpp",
                         header(all[static_cast<size_t>(best)], best_circuit));
}
