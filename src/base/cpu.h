// Instruction-set features of the running CPU, for the units that have
// cores beyond baseline x86-64 (SM4, SM3, the curve engine).
//
// Each such unit keeps its cores in sibling files, one per instruction set,
// compiled with that set's target attributes, and picks a core once, at its
// first use, from cpu_features() (base/core_table.h). The library reads no
// configuration (no variable, no file): the features come from CPUID (and,
// for the register state the OS saves, XGETBV). Tests and benchmarks narrow
// them with cpu_limit_features() before anything else runs, to drive each
// core on a machine that has all of them; the portable cores are the
// fallback and the reference the others are tested against.
//
// The one way a program can narrow the features of the shared library is
// the dovod tool's: 'dovod speed --cpu SET' measures the cores of a smaller
// set. The tool's executable exports two functions of its own, which the
// library looks up once (a weak reference; on Windows, the executable's
// export table) and calls where they exist:
//   extern "C" const char *dovod_tool_cpu_set(void);
//       the name of a set of cpu_sets(): cpu_features() reports only what
//       it holds (nothing of a name the library does not know); NULL: no
//       limit;
//   extern "C" void dovod_tool_core_chosen(const char *unit, const char *core);
//       told each core a unit chooses (its table's unit and core names), so
//       that the tool names the cores it measures.
// The set can only narrow what CPUID reports, never add to it. A program
// defines them with DOVOD_TOOL_ENTRY, and the tool's link exports them.
#pragma once

#include <cstdint>
#include <span>

// The processor architecture the code is compiled for: its CPU-specific
// cores are compiled and listed only there (src/CMakeLists.txt lists their
// files). Every other 64-bit target, little- or big-endian, runs the
// portable cores.
#if defined(__x86_64__) || defined(_M_X64)
#define DOVOD_X86_64 1
#elif defined(__aarch64__)
#define DOVOD_AARCH64 1
#endif

#ifdef _WIN32
#define DOVOD_TOOL_ENTRY extern "C" __declspec(dllexport)
#else
#define DOVOD_TOOL_ENTRY extern "C" __attribute__((visibility("default")))
#endif

enum : uint32_t {
    CPU_SSSE3 = 1u << 0,
    CPU_SSE41 = 1u << 1,
    CPU_AESNI = 1u << 2,
    CPU_PCLMUL = 1u << 3,
    CPU_AVX = 1u << 4,  // AVX instructions and the OS saves ymm state
    CPU_AVX2 = 1u << 5,
    CPU_BMI1 = 1u << 6,
    CPU_BMI2 = 1u << 7,
    CPU_ADX = 1u << 8,
    CPU_VAES = 1u << 9,      // 256-bit AES instructions (with AVX2)
    CPU_VPCLMUL = 1u << 10,  // 256-bit carry-less products (with AVX2)
    CPU_SHA = 1u << 11,
    CPU_GFNI = 1u << 12,  // in the SSE form; a core using the VEX or EVEX
                          // forms needs CPU_AVX or CPU_AVX512F as well
    // AVX-512: each where the CPU has it and AVX-512F and the OS saves the
    // opmask and zmm state.
    CPU_AVX512F = 1u << 13,
    CPU_AVX512BW = 1u << 14,
    CPU_AVX512DQ = 1u << 15,
    CPU_AVX512VL = 1u << 16,
    CPU_AVX512VBMI = 1u << 17,
    CPU_AVX512VBMI2 = 1u << 18,
    CPU_AVX512IFMA = 1u << 19,
    // 64-bit ARM (from AT_HWCAP, base/cpu.cpp).
    CPU_ARM_NEON = 1u << 28,   // Advanced SIMD (on every aarch64 CPU Linux runs)
    CPU_ARM_AES = 1u << 24,    // AESE, AESD, AESMC, AESIMC
    CPU_ARM_PMULL = 1u << 25,  // 64-bit polynomial product
    CPU_ARM_SM3 = 1u << 26,    // SM3SS1, SM3TT1A/B, SM3TT2A/B, SM3PARTW1/2
    CPU_ARM_SM4 = 1u << 27,    // SM4E, SM4EKEY
};

// The words of CPUID and XCR0 that the x86-64 detection reads.
struct cpu_x86_words {
    uint32_t leaf1_ecx;  // CPUID leaf 1, ECX
    uint32_t leaf7_ebx;  // CPUID leaf 7 subleaf 0, EBX and ECX (zero when
    uint32_t leaf7_ecx;  // the CPU has no leaf 7)
    uint64_t xcr0;       // XGETBV(0), zero when leaf 1 reports no OSXSAVE
};

// The features these words report (cpu_detected_features() on x86-64 is
// this of the running CPU's words).
uint32_t cpu_decode_x86(const cpu_x86_words &w);

// A feature, or a set of them, by name.
struct cpu_named {
    const char *name;
    uint32_t features;
};

// Every feature, named as Linux names it in /proc/cpuinfo.
std::span<const cpu_named> cpu_feature_names();

// The named sets, smallest first, each containing the one before: the
// features of one level of cores, for tests to run each core and for the
// tool's speed figures. portable (none), aesni-sse (SSSE3, SSE4.1 and
// AES-NI without AVX: the SM4 aesni-sse core, the SM3 ssse3 core), aesni
// (with AVX: the SM4 aesni core), avx2 (the SM3 avx2 core, the engine's avx2
// core), adx (the engine's adx core), vaes (the SM4 vaes core); on aarch64
// portable, aese (Advanced SIMD, AES and PMULL: the SM4 aese core, the SM3
// neon core) and sm4e (with the SM3 and SM4 instructions as well).
std::span<const cpu_named> cpu_sets();

// The entry of list called name, or nullptr.
const cpu_named *cpu_find(std::span<const cpu_named> list, const char *name);

// Features of this CPU, restricted by cpu_limit_features and extended by
// cpu_add_features. Computed once; safe to call from any thread.
uint32_t cpu_features();

// What CPUID reports, without any limit.
uint32_t cpu_detected_features();

// For tests and benchmarks only: from now on cpu_features() reports at most
// mask of what CPUID reports. Call it before the first cryptographic call
// of the process; a unit that has already chosen its core keeps it.
void cpu_limit_features(uint32_t mask);

// For tests only: from now on cpu_features() also reports mask, features
// the CPU has but does not report, as under a checker whose virtual CPU
// runs instructions it does not announce (Valgrind runs mulx, adcx and
// adox, but its CPUID shows no ADX). The caller makes sure the CPU has
// them. Call it before the first cryptographic call of the process.
void cpu_add_features(uint32_t mask);

// The name of the largest named set within features.
const char *cpu_set_name(uint32_t features);

// Tells the program's dovod_tool_core_chosen, where it defines one, that
// unit chose core (base/core_table.h, at each choice).
void cpu_report_core(const char *unit, const char *core);
