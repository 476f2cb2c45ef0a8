// dovod speed: throughput of SM3 and SM4 and the rate of the SM2
// operations through the library's exports, in the manner of 'openssl
// speed', optionally beside libcrypto's own SM3, SM4 and SM2 measured in
// the same run, on the cores the library chooses on this CPU or on those of
// a smaller feature set (--cpu).
//
// --cpu reaches the shared library through the tool's two entries of
// base/cpu.h, which the library looks up in its own process: the set's name
// before the library's first call, and the core each unit chooses. The
// library reads no variable or file for it, and a program that defines no
// such entry (any other) gets every feature of its CPU.
//
// Each figure is measured in rounds; with --compare the rounds of the two
// implementations alternate (which one goes first alternates too), so that
// both see the same machine load, and each side reports the median of its
// rounds.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dovod.h"
#include "ossl_holders.h"
#include "base/cpu.h"
#include "util.h"

namespace {

const char kHelp[] =
    "usage: dovod speed [--compare] [--cpu SET] [--seconds S] [--rounds N]\n"
    "                   [--bytes LIST] [ALGORITHM...]\n"
    "\n"
    "Measures the library through its exports, as 'openssl speed' does:\n"
    "SM3 and SM4 in 1000s of bytes per second for each block size, the SM2\n"
    "operations per second. The second line names the core each of the\n"
    "library's units runs: SM4, SM3 (also the key derivation of SM2\n"
    "encryption) and the curve arithmetic of SM2 (sm2p256).\n"
    "\n"
    "algorithms (all when none is given):\n"
    "  sm3                      SM_Hash over each block size\n"
    "  sm4-ecb sm4-cbc sm4-cfb sm4-ofb\n"
    "                           SM_Sm4Encrypt and SM_Sm4Decrypt without\n"
    "                           padding, one object, each block a new message\n"
    "  sm4                      the four modes\n"
    "  sm2-keygen sm2-sign sm2-verify sm2-encrypt sm2-decrypt\n"
    "                           SM_GenerateSM2key, SM_Sm2HashSign and\n"
    "                           SM_Sm2HashSignVerify (a 32-byte digest),\n"
    "                           SM_EncryptSm2 (32 bytes and 1 MiB) and\n"
    "                           SM_DecryptSm2 (32 bytes)\n"
    "  sm2                      the five operations\n"
    "\n"
    "options:\n"
    "  --compare      also measure libcrypto (EVP) for each figure, in the same\n"
    "                 run, and print the ratio: its time / ours (above 1: the\n"
    "                 library is faster)\n"
    "  --cpu SET      run the library on the cores of a smaller feature set of\n"
    "                 this CPU, to compare the cores of one machine: portable\n"
    "                 (no CPU-specific code), aesni-sse (SM4 on AES-NI without\n"
    "                 AVX, SM3 on SSSE3), aesni (SM4 on AES-NI and AVX),\n"
    "                 avx2 (SM3 and the curve's table scans on AVX2, BMI1\n"
    "                 and BMI2), adx (the curve arithmetic on mulx, adcx and\n"
    "                 adox), vaes (SM4 on 256-bit VAES); on 64-bit ARM\n"
    "                 portable, aese, sm4e; each set holds the ones before it\n"
    "                 (default: every feature)\n"
    "  --seconds S    time per figure and implementation (default 1)\n"
    "  --rounds N     rounds each figure is split into; the median is reported\n"
    "                 (default 5)\n"
    "  --bytes LIST   block sizes for SM3 and SM4, e.g. 16,1024 (default\n"
    "                 16,64,256,1024,8192,16384; multiples of 16)\n";

// --cpu, for the library (dovod_tool_cpu_set), and what the library told
// of its choices (dovod_tool_core_chosen).
const char *g_cpu_set = nullptr;
std::map<std::string, std::string> g_cores;

}  // namespace

DOVOD_TOOL_ENTRY const char *dovod_tool_cpu_set() { return g_cpu_set; }

DOVOD_TOOL_ENTRY void dovod_tool_core_chosen(const char *unit, const char *core) { g_cores[unit] = core; }

namespace {

using Op = std::function<void()>;

// Operations per second of op over about seconds.
double rate(const Op &op, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto limit = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint64_t count = 0, batch = 1;
    Clock::time_point now;
    do {
        for (uint64_t i = 0; i < batch; i++) op();
        count += batch;
        now = Clock::now();
        // Batches of about a millisecond keep the clock out of the figure.
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (elapsed < 1e-3 * static_cast<double>(count) / static_cast<double>(batch)) batch *= 2;
    } while (now < limit);
    return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Settings {
    bool compare = false;
    double seconds = 1;
    int rounds = 5;
};

struct Figure {
    double ours = 0, openssl = 0;  // operations per second
};

Figure measure(const Settings &s, const Op &ours, const Op &openssl) {
    std::vector<double> a, b;
    const double slice = s.seconds / s.rounds;
    ours();  // the first call sets up what the library chooses once
    if (s.compare) openssl();
    for (int r = 0; r < s.rounds; r++) {
        if (s.compare && r % 2 == 1) b.push_back(rate(openssl, slice));
        a.push_back(rate(ours, slice));
        if (s.compare && r % 2 == 0) b.push_back(rate(openssl, slice));
    }
    return {median(a), s.compare ? median(b) : 0};
}

void check(bool ok, const char *what) {
    if (!ok) {
        ERR_clear_error();
        cli::fail(std::string(what) + " failed");
    }
}

using MdCtx = cli::Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Md = cli::Owned<EVP_MD, EVP_MD_free>;
using CipherCtx = cli::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Cipher = cli::Owned<EVP_CIPHER, EVP_CIPHER_free>;
using PkeyCtx = cli::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// Rows of throughput figures, one column per block size.
class Table {
public:
    Table(const Settings &s, const std::vector<size_t> &sizes) : s_(s), sizes_(sizes) {
        std::printf("%-18s", "type");
        for (size_t n : sizes) std::printf(" %11zu bytes", n);
        std::printf("\n");
    }
    void row(const std::string &name, const std::function<Figure(size_t)> &figure) {
        std::vector<Figure> figures;
        for (size_t n : sizes_) figures.push_back(figure(n));
        print(name, figures, [](const Figure &f, size_t n) { return f.ours * static_cast<double>(n) / 1000; });
        if (!s_.compare) return;
        print("  openssl", figures, [](const Figure &f, size_t n) { return f.openssl * static_cast<double>(n) / 1000; });
        std::printf("%-18s", "  ratio");
        for (const auto &f : figures) std::printf(" %17.2f", f.ours / f.openssl);
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    template <class F>
    void print(const std::string &name, const std::vector<Figure> &figures, F value) {
        std::printf("%-18s", name.c_str());
        for (size_t i = 0; i < figures.size(); i++) std::printf(" %16.2fk", value(figures[i], sizes_[i]));
        std::printf("\n");
        std::fflush(stdout);
    }
    const Settings &s_;
    const std::vector<size_t> &sizes_;
};

void speed_sm3(const Settings &s, Table &table) {
    Md md(EVP_MD_fetch(nullptr, "SM3", nullptr));
    MdCtx ctx(EVP_MD_CTX_new());
    check(md && ctx, "setting up libcrypto's SM3");
    table.row("sm3", [&](size_t n) {
        cli::Bytes data(n, 0x5a);
        unsigned char digest[SM3_DIGEST_BYTES];
        return measure(
            s,
            [&] {
                uint32_t len = 0;
                check(SM_Hash(SM3_ALG_ID, data.data(), static_cast<uint32_t>(n), nullptr, 0, nullptr, 0, digest, &len) ==
                          SM_OK,
                      "SM_Hash");
            },
            [&] {
                unsigned int len = 0;
                check(EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 &&
                          EVP_DigestUpdate(ctx.get(), data.data(), n) == 1 &&
                          EVP_DigestFinal_ex(ctx.get(), digest, &len) == 1,
                      "libcrypto's SM3");
            });
    });
}

struct Sm4Mode {
    const char *name;
    uint32_t alg;
    const char *evp;
};
const Sm4Mode kSm4Modes[] = {{"sm4-ecb", SM4_ALG_ECB, "SM4-ECB"},
                             {"sm4-cbc", SM4_ALG_CBC, "SM4-CBC"},
                             {"sm4-cfb", SM4_ALG_CFB, "SM4-CFB"},
                             {"sm4-ofb", SM4_ALG_OFB, "SM4-OFB"}};

void speed_sm4(const Settings &s, Table &table, const Sm4Mode &mode) {
    unsigned char key[SM4_KEY_BYTES], iv[SM4_BLOCK_BYTES];
    check(SM_GenRandom(sizeof key, key) == SM_OK && SM_GenRandom(sizeof iv, iv) == SM_OK, "SM_GenRandom");
    Cipher cipher(EVP_CIPHER_fetch(nullptr, mode.evp, nullptr));
    check(cipher != nullptr, "setting up libcrypto's SM4");
    for (int encrypt = 1; encrypt >= 0; encrypt--) {
        SM_HANDLE handle = nullptr;
        check(SM_CreateSM4Obj(&handle, mode.alg, 0, key, iv, 0) == SM_OK && handle != nullptr, "SM_CreateSM4Obj");
        std::unique_ptr<void, uint32_t (*)(SM_HANDLE)> owner(handle, SM_DestroySM4Obj);
        CipherCtx ctx(EVP_CIPHER_CTX_new());
        check(ctx && EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key, iv, encrypt) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1,
              "setting up libcrypto's SM4");
        table.row(std::string(mode.name) + (encrypt ? " enc" : " dec"), [&](size_t n) {
            cli::Bytes in(n, 0xa5), out(n + SM4_BLOCK_BYTES);
            const uint32_t len = static_cast<uint32_t>(n);
            return measure(
                s,
                [&] {
                    uint32_t out_len = len;
                    uint32_t rc = encrypt ? SM_Sm4Encrypt(handle, in.data(), len, out.data(), &out_len)
                                          : SM_Sm4Decrypt(handle, in.data(), len, out.data(), &out_len);
                    check(rc == SM_OK && out_len == len, encrypt ? "SM_Sm4Encrypt" : "SM_Sm4Decrypt");
                },
                [&] {
                    int out_len = 0;
                    check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv, -1) == 1 &&
                              EVP_CipherUpdate(ctx.get(), out.data(), &out_len, in.data(), static_cast<int>(n)) == 1,
                          "libcrypto's SM4");
                });
        });
    }
}

// The SM2 operations, one line each.
class Sm2Speed {
public:
    explicit Sm2Speed(const Settings &s) : s_(s) {
        check(SM_GenerateSM2key(d_, pub_) == SM_OK, "SM_GenerateSM2key");
        check(SM_GenRandom(sizeof e_, e_) == SM_OK && SM_GenRandom(sizeof msg_, msg_) == SM_OK, "SM_GenRandom");
        PkeyCtx gen(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
        EVP_PKEY *raw = nullptr;
        check(gen && EVP_PKEY_keygen_init(gen.get()) == 1 && EVP_PKEY_generate(gen.get(), &raw) == 1,
              "libcrypto's SM2 key generation");
        key_.reset(raw);
        if (s_.compare) {
            std::printf("%-18s %14s %14s %14s %14s %9s\n", "", "ops/s", "us/op", "openssl ops/s", "openssl us/op",
                        "ratio");
        } else {
            std::printf("%-18s %14s %14s\n", "", "ops/s", "us/op");
        }
    }

    void run(const std::string &op) {
        if (op == "sm2-keygen") {
            PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
            check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "libcrypto's SM2 key generation");
            unsigned char d[SM2_PRIVATE_KEY_BYTES], pub[SM2_PUBLIC_KEY_BYTES];
            line("sm2 keygen", measure(
                                   s_, [&] { check(SM_GenerateSM2key(d, pub) == SM_OK, "SM_GenerateSM2key"); },
                                   [&] {
                                       EVP_PKEY *k = nullptr;
                                       const int ok = EVP_PKEY_generate(ctx.get(), &k);
                                       const dovod::Pkey owned(k);
                                       check(ok == 1, "libcrypto's SM2 key generation");
                                   }));
            cli::wipe(d, sizeof d);
        } else if (op == "sm2-sign") {
            PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
            check(ctx && EVP_PKEY_sign_init(ctx.get()) == 1, "libcrypto's SM2 signing");
            unsigned char sig[SM2_SIGNATURE_BYTES], der[80];
            line("sm2 sign", measure(
                                 s_, [&] { check(SM_Sm2HashSign(d_, e_, sig) == SM_OK, "SM_Sm2HashSign"); },
                                 [&] {
                                     size_t len = sizeof der;
                                     check(EVP_PKEY_sign(ctx.get(), der, &len, e_, sizeof e_) == 1,
                                           "libcrypto's SM2 signing");
                                 }));
        } else if (op == "sm2-verify") {
            unsigned char sig[SM2_SIGNATURE_BYTES], der[80];
            size_t der_len = sizeof der;
            PkeyCtx sign(EVP_PKEY_CTX_new(key_.get(), nullptr));
            PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
            check(SM_Sm2HashSign(d_, e_, sig) == SM_OK, "SM_Sm2HashSign");
            check(sign && ctx && EVP_PKEY_sign_init(sign.get()) == 1 &&
                      EVP_PKEY_sign(sign.get(), der, &der_len, e_, sizeof e_) == 1 && EVP_PKEY_verify_init(ctx.get()) == 1,
                  "libcrypto's SM2 signing");
            line("sm2 verify",
                 measure(
                     s_, [&] { check(SM_Sm2HashSignVerify(pub_, sig, e_) == SM_OK, "SM_Sm2HashSignVerify"); },
                     [&] { check(EVP_PKEY_verify(ctx.get(), der, der_len, e_, sizeof e_) == 1, "libcrypto's SM2 verification"); }));
        } else if (op == "sm2-encrypt") {
            PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
            check(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1, "libcrypto's SM2 encryption");
            unsigned char ct[sizeof msg_ + SM2_CIPHER_OVERHEAD], der[256];
            line("sm2 encrypt 32 B",
                 measure(
                     s_, [&] { check(SM_EncryptSm2(pub_, msg_, sizeof msg_, ct) == SM_OK, "SM_EncryptSm2"); },
                     [&] {
                         size_t len = sizeof der;
                         check(EVP_PKEY_encrypt(ctx.get(), der, &len, msg_, sizeof msg_) == 1, "libcrypto's SM2 encryption");
                     }));
            // A long message: the key derivation's SM3 lanes and the XOR
            // more than the curve.
            const size_t n = size_t{1} << 20;
            cli::Bytes big(n, 0x5a), big_ct(n + SM2_CIPHER_OVERHEAD), big_der(n + 256);
            line("sm2 encrypt 1 MiB",
                 measure(
                     s_,
                     [&] {
                         check(SM_EncryptSm2(pub_, big.data(), static_cast<uint32_t>(n), big_ct.data()) == SM_OK,
                               "SM_EncryptSm2");
                     },
                     [&] {
                         size_t len = big_der.size();
                         check(EVP_PKEY_encrypt(ctx.get(), big_der.data(), &len, big.data(), n) == 1,
                               "libcrypto's SM2 encryption");
                     }));
        } else if (op == "sm2-decrypt") {
            unsigned char ct[sizeof msg_ + SM2_CIPHER_OVERHEAD], der[256], plain[sizeof msg_ + 16];
            size_t der_len = sizeof der;
            PkeyCtx enc(EVP_PKEY_CTX_new(key_.get(), nullptr));
            PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
            check(SM_EncryptSm2(pub_, msg_, sizeof msg_, ct) == SM_OK, "SM_EncryptSm2");
            check(enc && ctx && EVP_PKEY_encrypt_init(enc.get()) == 1 &&
                      EVP_PKEY_encrypt(enc.get(), der, &der_len, msg_, sizeof msg_) == 1 &&
                      EVP_PKEY_decrypt_init(ctx.get()) == 1,
                  "libcrypto's SM2 encryption");
            line("sm2 decrypt 32 B",
                 measure(
                     s_,
                     [&] {
                         uint32_t len = 0;
                         check(SM_DecryptSm2(d_, ct, sizeof msg_, plain, &len) == SM_OK && len == sizeof msg_,
                               "SM_DecryptSm2");
                     },
                     [&] {
                         size_t len = sizeof plain;
                         check(EVP_PKEY_decrypt(ctx.get(), plain, &len, der, der_len) == 1, "libcrypto's SM2 decryption");
                     }));
        }
    }

    ~Sm2Speed() { cli::wipe(d_, sizeof d_); }

private:
    void line(const char *name, const Figure &f) {
        if (s_.compare) {
            std::printf("%-18s %14.1f %14.1f %14.1f %14.1f %9.2f\n", name, f.ours, 1e6 / f.ours, f.openssl,
                        1e6 / f.openssl, f.ours / f.openssl);
        } else {
            std::printf("%-18s %14.1f %14.1f\n", name, f.ours, 1e6 / f.ours);
        }
        std::fflush(stdout);
    }
    const Settings &s_;
    unsigned char d_[SM2_PRIVATE_KEY_BYTES], pub_[SM2_PUBLIC_KEY_BYTES], e_[SM3_DIGEST_BYTES], msg_[32];
    cli::Pkey key_;
};

// One call into each unit, so that each chooses its core and names it; then
// the line that names them.
void print_cores(const char *set) {
    uint32_t len = 0;
    unsigned char digest[SM3_DIGEST_BYTES], key[SM4_KEY_BYTES] = {}, block[SM4_BLOCK_BYTES] = {};
    unsigned char d[SM2_PRIVATE_KEY_BYTES], pub[SM2_PUBLIC_KEY_BYTES];
    check(SM_Hash(SM3_ALG_ID, block, 0, nullptr, 0, nullptr, 0, digest, &len) == SM_OK, "SM_Hash");
    SM_HANDLE h = nullptr;
    check(SM_CreateSM4Obj(&h, SM4_ALG_ECB, 0, key, nullptr, 0) == SM_OK && h != nullptr, "SM_CreateSM4Obj");
    len = sizeof block;
    const uint32_t rc = SM_Sm4Encrypt(h, block, sizeof block, block, &len);
    SM_DestroySM4Obj(h);
    check(rc == SM_OK, "SM_Sm4Encrypt");
    check(SM_GenerateSM2key(d, pub) == SM_OK, "SM_GenerateSM2key");
    cli::wipe(d, sizeof d);
    std::string line;
    for (const char *unit : {"sm4", "sm3", "sm2p256"}) {
        const auto it = g_cores.find(unit);
        line += std::string(line.empty() ? "" : ", ") + unit + " " + (it != g_cores.end() ? it->second : "?");
    }
    std::printf("cores: %s (%s)\n", line.c_str(),
                set != nullptr ? ("the " + std::string(set) + " set").c_str() : "every feature of this CPU");
}

double parse_number(const std::string &text, const char *what, double low, double high) {
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(v >= low && v <= high))
        cli::usage_error(std::string(what) + " '" + text + "' is not a number from " + cli::format_number(low) +
                         " to " + cli::format_number(high));
    return v;
}

const char *const kSm2Ops[] = {"sm2-keygen", "sm2-sign", "sm2-verify", "sm2-encrypt", "sm2-decrypt"};

int run_speed(const cli::Args &args) {
    auto opts = cli::parse_options(args, {"compare", "cpu=", "seconds=", "rounds=", "bytes="});
    if (cli::wants_help(opts, kHelp)) return 0;
    std::string cpu_set;
    if (opts.has("cpu")) {
        cpu_set = opts.get("cpu");
        const cpu_named *set = cpu_find(cpu_sets(), cpu_set.c_str());
        if (set == nullptr) {
            std::string names;
            for (const cpu_named &n : cpu_sets()) names += std::string(names.empty() ? "" : ", ") + n.name;
            cli::usage_error("unknown feature set '" + cpu_set + "' (" + names + ")");
        }
        if ((cpu_detected_features() & set->features) != set->features)
            cli::fail("this CPU does not have the " + cpu_set + " set (its largest is " +
                      cpu_set_name(cpu_detected_features()) + ")");
        g_cpu_set = set->name;
    }
    Settings s;
    s.compare = opts.has("compare");
    if (opts.has("seconds")) s.seconds = parse_number(opts.get("seconds"), "--seconds", 0.001, 3600);
    if (opts.has("rounds")) s.rounds = static_cast<int>(parse_number(opts.get("rounds"), "--rounds", 1, 1000));
    std::vector<size_t> sizes = {16, 64, 256, 1024, 8192, 16384};
    if (opts.has("bytes")) {
        sizes.clear();
        std::string list = opts.get("bytes");
        for (size_t start = 0; start <= list.size();) {
            size_t comma = list.find(',', start);
            std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            double n = parse_number(item, "the block size", 16, 1 << 26);
            if (n != static_cast<double>(static_cast<size_t>(n) / 16 * 16))
                cli::usage_error("the block size '" + item + "' is not a multiple of 16");
            sizes.push_back(static_cast<size_t>(n));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }

    // The algorithms in the order of the help, each once.
    std::vector<std::string> chosen;
    auto add = [&](const std::string &name) {
        if (std::find(chosen.begin(), chosen.end(), name) == chosen.end()) chosen.push_back(name);
    };
    std::vector<std::string> wanted = opts.positional;
    if (wanted.empty()) wanted = {"sm3", "sm4", "sm2"};
    for (const auto &w : wanted) {
        bool known = false;
        if (w == "sm3") add(w), known = true;
        for (const auto &m : kSm4Modes)
            if (w == "sm4" || w == m.name) add(m.name), known = true;
        for (const char *op : kSm2Ops)
            if (w == "sm2" || w == op) add(op), known = true;
        if (!known) cli::usage_error("unknown algorithm '" + w + "' (sm3, sm4, sm4-ecb, ..., sm2, sm2-sign, ...)");
    }

    std::printf("dovod %s; %g s per figure in %d round%s (medians)%s\n", DOVOD_VERSION, s.seconds, s.rounds,
                s.rounds == 1 ? "" : "s", s.compare ? ", beside libcrypto's EVP interface" : "");
    print_cores(g_cpu_set);
    std::unique_ptr<Table> table;
    std::unique_ptr<Sm2Speed> sm2;
    for (const auto &name : chosen) {
        const bool is_sm2 = name.compare(0, 4, "sm2-") == 0;
        if (!is_sm2 && !table) {
            std::printf("\nSM3 and SM4 in 1000s of bytes per second:\n");
            table = std::make_unique<Table>(s, sizes);
        }
        if (is_sm2 && !sm2) {
            std::printf("\nSM2:\n");
            sm2 = std::make_unique<Sm2Speed>(s);
        }
        if (name == "sm3") speed_sm3(s, *table);
        for (const auto &m : kSm4Modes)
            if (name == m.name) speed_sm4(s, *table, m);
        if (is_sm2) sm2->run(name);
    }
    return 0;
}

}  // namespace

DOVOD_COMMAND("speed", "measure the library's speed, optionally beside OpenSSL's", run_speed);
