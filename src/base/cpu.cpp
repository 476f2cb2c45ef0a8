#include "base/cpu.h"

#include <atomic>
#include <cstring>

#ifdef DOVOD_X86_64
#include <cpuid.h>
#elif defined(DOVOD_AARCH64) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

uint32_t cpu_decode_x86(const cpu_x86_words &w) {
    const auto bit = [](uint32_t word, int n) { return ((word >> n) & 1) != 0; };
    uint32_t f = 0;
    if (bit(w.leaf1_ecx, 9)) f |= CPU_SSSE3;
    if (bit(w.leaf1_ecx, 19)) f |= CPU_SSE41;
    if (bit(w.leaf1_ecx, 25)) f |= CPU_AESNI;
    if (bit(w.leaf1_ecx, 1)) f |= CPU_PCLMUL;
    if (bit(w.leaf7_ebx, 3)) f |= CPU_BMI1;
    if (bit(w.leaf7_ebx, 8)) f |= CPU_BMI2;
    if (bit(w.leaf7_ebx, 19)) f |= CPU_ADX;
    if (bit(w.leaf7_ebx, 29)) f |= CPU_SHA;
    // GFNI's SSE form needs no more than the SSE state every x86-64 OS saves.
    if (bit(w.leaf7_ecx, 8)) f |= CPU_GFNI;

    // OSXSAVE: XCR0 is readable; its bits 1 and 2 say that the OS saves the
    // xmm and ymm registers, bits 5 to 7 the opmask registers and the upper
    // halves of zmm0-15 and all of zmm16-31.
    const bool osxsave = bit(w.leaf1_ecx, 27);
    const bool ymm = osxsave && (w.xcr0 & 0x06) == 0x06;
    const bool zmm = ymm && (w.xcr0 & 0xe0) == 0xe0;
    if (!ymm || !bit(w.leaf1_ecx, 28)) return f;
    f |= CPU_AVX;
    if (bit(w.leaf7_ebx, 5)) {
        f |= CPU_AVX2;
        if (bit(w.leaf7_ecx, 9)) f |= CPU_VAES;
        if (bit(w.leaf7_ecx, 10)) f |= CPU_VPCLMUL;
    }
    if (!zmm || !bit(w.leaf7_ebx, 16)) return f;
    f |= CPU_AVX512F;
    if (bit(w.leaf7_ebx, 17)) f |= CPU_AVX512DQ;
    if (bit(w.leaf7_ebx, 21)) f |= CPU_AVX512IFMA;
    if (bit(w.leaf7_ebx, 30)) f |= CPU_AVX512BW;
    if (bit(w.leaf7_ebx, 31)) f |= CPU_AVX512VL;
    if (bit(w.leaf7_ecx, 1)) f |= CPU_AVX512VBMI;
    if (bit(w.leaf7_ecx, 6)) f |= CPU_AVX512VBMI2;
    return f;
}

namespace {

#ifdef DOVOD_X86_64
uint64_t read_xcr0() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t detect() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
    cpu_x86_words w{};
    w.leaf1_ecx = c;
    // XGETBV faults unless the OS has enabled it (OSXSAVE).
    if ((c & (1u << 27)) != 0) w.xcr0 = read_xcr0();
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        w.leaf7_ebx = b;
        w.leaf7_ecx = c;
    }
    return cpu_decode_x86(w);
}
#elif defined(DOVOD_AARCH64) && defined(__linux__)
// 64-bit ARM under Linux: the kernel reports the features in the auxiliary
// vector (AT_HWCAP), which user code can read without the privileged ID
// registers. Advanced SIMD (NEON) is part of every aarch64 CPU the Linux
// ABI runs on; it has a bit all the same, so that a test can run the
// portable cores beside the NEON ones.
uint32_t detect() {
    const unsigned long hw = getauxval(AT_HWCAP);
    uint32_t f = 0;
    if ((hw & HWCAP_ASIMD) != 0) f |= CPU_ARM_NEON;
    if ((hw & HWCAP_AES) != 0) f |= CPU_ARM_AES;
    if ((hw & HWCAP_PMULL) != 0) f |= CPU_ARM_PMULL;
    if ((hw & HWCAP_SM3) != 0) f |= CPU_ARM_SM3;
    if ((hw & HWCAP_SM4) != 0) f |= CPU_ARM_SM4;
    return f;
}
#else
uint32_t detect() { return 0; }
#endif

// The dovod tool's entries (base/cpu.h), where the program has them.
using tool_cpu_set_fn = const char *(*)();
using tool_core_chosen_fn = void (*)(const char *unit, const char *core);

}  // namespace

#ifndef _WIN32
extern "C" {
__attribute__((weak, visibility("default"))) const char *dovod_tool_cpu_set();
__attribute__((weak, visibility("default"))) void dovod_tool_core_chosen(const char *unit, const char *core);
}
#endif

namespace {

#ifdef _WIN32
template <class Fn>
Fn tool_entry(const char *name) {
    const FARPROC p = GetProcAddress(GetModuleHandleW(nullptr), name);
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
}
#endif

tool_cpu_set_fn tool_cpu_set() {
#ifdef _WIN32
    static const tool_cpu_set_fn fn = tool_entry<tool_cpu_set_fn>("dovod_tool_cpu_set");
    return fn;
#else
    return dovod_tool_cpu_set;
#endif
}

tool_core_chosen_fn tool_core_chosen() {
#ifdef _WIN32
    static const tool_core_chosen_fn fn = tool_entry<tool_core_chosen_fn>("dovod_tool_core_chosen");
    return fn;
#else
    return dovod_tool_core_chosen;
#endif
}

std::atomic<uint32_t> g_limit{~0u};
std::atomic<uint32_t> g_added{0};

#ifdef DOVOD_AARCH64
const cpu_named kFeatureNames[] = {{"asimd", CPU_ARM_NEON},
                                   {"aes", CPU_ARM_AES},
                                   {"pmull", CPU_ARM_PMULL},
                                   {"sm3", CPU_ARM_SM3},
                                   {"sm4", CPU_ARM_SM4}};

constexpr uint32_t kSetAese = CPU_ARM_NEON | CPU_ARM_AES | CPU_ARM_PMULL;
constexpr uint32_t kSetSm4e = kSetAese | CPU_ARM_SM3 | CPU_ARM_SM4;

const cpu_named kSets[] = {{"portable", 0}, {"aese", kSetAese}, {"sm4e", kSetSm4e}};
#else
const cpu_named kFeatureNames[] = {
    {"ssse3", CPU_SSSE3},
    {"sse4_1", CPU_SSE41},
    {"aes", CPU_AESNI},
    {"pclmulqdq", CPU_PCLMUL},
    {"avx", CPU_AVX},
    {"avx2", CPU_AVX2},
    {"bmi1", CPU_BMI1},
    {"bmi2", CPU_BMI2},
    {"adx", CPU_ADX},
    {"vaes", CPU_VAES},
    {"vpclmulqdq", CPU_VPCLMUL},
    {"sha_ni", CPU_SHA},
    {"gfni", CPU_GFNI},
    {"avx512f", CPU_AVX512F},
    {"avx512bw", CPU_AVX512BW},
    {"avx512dq", CPU_AVX512DQ},
    {"avx512vl", CPU_AVX512VL},
    {"avx512vbmi", CPU_AVX512VBMI},
    {"avx512_vbmi2", CPU_AVX512VBMI2},
    {"avx512ifma", CPU_AVX512IFMA},
};

constexpr uint32_t kSetAesniSse = CPU_SSSE3 | CPU_SSE41 | CPU_AESNI;
constexpr uint32_t kSetAesni = kSetAesniSse | CPU_AVX;
constexpr uint32_t kSetAvx2 = kSetAesni | CPU_AVX2 | CPU_BMI1 | CPU_BMI2;
constexpr uint32_t kSetAdx = kSetAvx2 | CPU_ADX;
constexpr uint32_t kSetVaes = kSetAdx | CPU_VAES;

const cpu_named kSets[] = {
    {"portable", 0},  {"aesni-sse", kSetAesniSse}, {"aesni", kSetAesni}, {"avx2", kSetAvx2},
    {"adx", kSetAdx}, {"vaes", kSetVaes},
};
#endif

}  // namespace

std::span<const cpu_named> cpu_feature_names() { return kFeatureNames; }

std::span<const cpu_named> cpu_sets() { return kSets; }

const cpu_named *cpu_find(std::span<const cpu_named> list, const char *name) {
    for (const cpu_named &n : list)
        if (std::strcmp(n.name, name) == 0) return &n;
    return nullptr;
}

uint32_t cpu_detected_features() {
    static const uint32_t detected = detect();
    return detected;
}

namespace {

// The features of the set the dovod tool names, all of them when it names
// none (or there is no tool), none for a name not known here.
uint32_t tool_limit() {
    static const uint32_t limit = [] {
        const tool_cpu_set_fn fn = tool_cpu_set();
        const char *name = fn != nullptr ? fn() : nullptr;
        if (name == nullptr) return ~0u;
        const cpu_named *set = cpu_find(kSets, name);
        return set != nullptr ? set->features : 0u;
    }();
    return limit;
}

}  // namespace

uint32_t cpu_features() {
    return (cpu_detected_features() & tool_limit() & g_limit.load(std::memory_order_acquire)) |
           g_added.load(std::memory_order_acquire);
}

void cpu_limit_features(uint32_t mask) { g_limit.store(mask, std::memory_order_release); }

void cpu_add_features(uint32_t mask) { g_added.store(mask, std::memory_order_release); }

const char *cpu_set_name(uint32_t features) {
    const char *name = kSets[0].name;
    for (const cpu_named &s : kSets)
        if ((features & s.features) == s.features) name = s.name;
    return name;
}

void cpu_report_core(const char *unit, const char *core) {
    if (const tool_core_chosen_fn fn = tool_core_chosen(); fn != nullptr) fn(unit, core);
}
