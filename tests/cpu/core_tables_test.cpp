// The tables of CPU-specific cores (SM4, SM3, the curve engine): each lists
// a reachable order of cores that ends in one for every CPU, and the cores
// each of a range of real CPUs gets are the ones its instructions allow.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/core_table.h"
#include "base/cpu.h"
#include "sm2p256/core.h"
#include "sm3/core.h"
#include "sm4/core.h"

namespace {

struct Listed {
    std::string name;
    uint32_t features;
};

struct Table {
    const char *unit;
    std::vector<Listed> cores;
    std::function<const char *(uint32_t features)> for_features;
    std::function<const char *()> active;
};

template <class Core>
Table describe(core_table<Core> &t) {
    Table out{t.unit(), {}, [&t](uint32_t f) { return t.for_features(f)->name; }, [&t] { return t.active()->name; }};
    for (const Core *c : t.all()) out.cores.push_back({c->name, c->features});
    return out;
}

std::vector<Table> tables() { return {describe(sm4_cores), describe(sm3_cores), describe(sm2p256_cores)}; }

TEST(CoreTables, EveryCoreCanBeChosenAndThePortableOneEndsTheList) {
    for (const Table &t : tables()) {
        SCOPED_TRACE(t.unit);
        ASSERT_FALSE(t.cores.empty());
        EXPECT_EQ(t.cores.back().name, "portable");
        EXPECT_EQ(t.cores.back().features, 0u);
        std::set<std::string> names;
        for (size_t j = 0; j < t.cores.size(); ++j) {
            EXPECT_TRUE(names.insert(t.cores[j].name).second) << "two cores named " << t.cores[j].name;
            // A core listed after one that needs no more than it would
            // never be chosen: the earlier one wins wherever both run.
            for (size_t i = 0; i < j; ++i)
                EXPECT_NE(t.cores[i].features & ~t.cores[j].features, 0u)
                    << t.cores[j].name << " is hidden behind " << t.cores[i].name;
        }
    }
}

TEST(CoreTables, TheActiveCoreIsTheFirstTheFeaturesAllow) {
    for (const Table &t : tables()) EXPECT_STREQ(t.active(), t.for_features(cpu_features())) << t.unit;
}

#ifdef DOVOD_X86_64
// The cores of CPUs as CPUID and XCR0 describe them (AVX and AVX2 only
// where the OS saves ymm state, as cpu_features() reports them).
constexpr uint32_t kWestmere = CPU_SSSE3 | CPU_SSE41 | CPU_AESNI | CPU_PCLMUL;
constexpr uint32_t kSandyBridge = kWestmere | CPU_AVX;
constexpr uint32_t kHaswell = kSandyBridge | CPU_AVX2 | CPU_BMI1 | CPU_BMI2;
constexpr uint32_t kZen3 = kHaswell | CPU_ADX | CPU_SHA;
constexpr uint32_t kIceLake = kZen3 | CPU_VAES | CPU_VPCLMUL;

struct Machine {
    const char *what;
    uint32_t features;
    const char *sm4, *sm3, *sm2p256;
};

const Machine kMachines[] = {
    {"baseline x86-64", 0, "portable", "portable", "portable"},
    {"SSSE3 only", CPU_SSSE3, "portable", "ssse3", "portable"},
    {"AES-NI without the OS's AVX state", kWestmere, "aesni-sse", "ssse3", "portable"},
    {"AES-NI without SSE4.1", CPU_SSSE3 | CPU_AESNI, "aesni-sse", "ssse3", "portable"},
    {"AES-NI without SSSE3", kWestmere & ~CPU_SSSE3, "portable", "portable", "portable"},
    {"AES-NI and AVX", kSandyBridge, "aesni", "ssse3", "portable"},
    {"AVX2 and BMI2 without ADX (Valgrind's CPU too)", kHaswell, "avx2", "avx2", "avx2"},
    {"BMI2 and ADX without the OS's AVX state", kWestmere | CPU_BMI1 | CPU_BMI2 | CPU_ADX, "aesni-sse", "ssse3",
     "adx-sse2"},
    {"AVX2, BMI2 and ADX", kZen3, "avx2", "avx2", "adx"},
    // qemu-x86_64 -cpu max: VAES without VPCLMULQDQ, which no SM4 core uses.
    {"VAES without VPCLMULQDQ", kZen3 | CPU_VAES, "vaes", "avx2", "adx"},
    {"VAES and VPCLMULQDQ", kIceLake, "vaes", "avx2", "adx"},
    {"VAES without SSE4.1, which the AVX cores' xmm path needs", kIceLake & ~CPU_SSE41, "aesni-sse", "avx2", "adx"},
    {"AVX-512 and GFNI, which no core uses yet",
     kIceLake | CPU_GFNI | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512DQ | CPU_AVX512VL | CPU_AVX512VBMI | CPU_AVX512VBMI2 |
         CPU_AVX512IFMA,
     "vaes", "avx2", "adx"},
};

TEST(CoreTables, EachMachineGetsTheCoresItsInstructionsAllow) {
    const std::vector<Table> t = tables();
    for (const Machine &m : kMachines) {
        SCOPED_TRACE(m.what);
        EXPECT_STREQ(t[0].for_features(m.features), m.sm4);
        EXPECT_STREQ(t[1].for_features(m.features), m.sm3);
        EXPECT_STREQ(t[2].for_features(m.features), m.sm2p256);
    }
}

// The named sets (base/cpu.h) with which CI runs each core (DOVOD_TEST_CPU):
// each set gives the cores its level is for.
TEST(CoreTables, EachNamedSetGetsTheCoresOfItsLevel) {
    const struct {
        const char *set, *sm4, *sm3, *sm2p256;
    } kSets[] = {
        {"portable", "portable", "portable", "portable"},
        {"aesni-sse", "aesni-sse", "ssse3", "portable"},
        {"aesni", "aesni", "ssse3", "portable"},
        {"avx2", "avx2", "avx2", "avx2"},
        {"adx", "avx2", "avx2", "adx"},
        {"vaes", "vaes", "avx2", "adx"},
    };
    const std::vector<Table> t = tables();
    ASSERT_EQ(cpu_sets().size(), std::size(kSets)) << "a named set without its cores here";
    for (const auto &m : kSets) {
        SCOPED_TRACE(m.set);
        const cpu_named *set = cpu_find(cpu_sets(), m.set);
        ASSERT_NE(set, nullptr);
        EXPECT_STREQ(t[0].for_features(set->features), m.sm4);
        EXPECT_STREQ(t[1].for_features(set->features), m.sm3);
        EXPECT_STREQ(t[2].for_features(set->features), m.sm2p256);
    }
}
#endif

#ifdef DOVOD_AARCH64
// The cores of ARM CPUs as the kernel's HWCAP bits describe them.
TEST(CoreTables, EachArmCpuGetsTheCoresItsInstructionsAllow) {
    constexpr uint32_t kAes = CPU_ARM_NEON | CPU_ARM_AES | CPU_ARM_PMULL;
    const struct {
        const char *what;
        uint32_t features;
        const char *sm4, *sm3, *sm2p256;
    } kMachines[] = {
        {"no feature (DOVOD_TEST_CPU=portable)", 0, "portable", "portable", "portable"},
        {"Advanced SIMD without the crypto extension", CPU_ARM_NEON, "portable", "neon", "portable"},
        {"AES and PMULL (Cortex-A72 class)", kAes, "aese", "neon", "portable"},
        {"SM3 without SM4", kAes | CPU_ARM_SM3, "aese", "armv8-sm3", "portable"},
        {"SM4 without SM3", kAes | CPU_ARM_SM4, "sm4e", "neon", "portable"},
        {"SM3 and SM4 (Kunpeng 920 class)", kAes | CPU_ARM_SM3 | CPU_ARM_SM4, "sm4e", "armv8-sm3", "portable"},
    };
    const std::vector<Table> t = tables();
    for (const auto &m : kMachines) {
        SCOPED_TRACE(m.what);
        EXPECT_STREQ(t[0].for_features(m.features), m.sm4);
        EXPECT_STREQ(t[1].for_features(m.features), m.sm3);
        EXPECT_STREQ(t[2].for_features(m.features), m.sm2p256);
    }
    const struct {
        const char *set, *sm4, *sm3;
    } kSets[] = {{"portable", "portable", "portable"}, {"aese", "aese", "neon"}, {"sm4e", "sm4e", "armv8-sm3"}};
    ASSERT_EQ(cpu_sets().size(), std::size(kSets)) << "a named set without its cores here";
    for (const auto &m : kSets) {
        SCOPED_TRACE(m.set);
        const cpu_named *set = cpu_find(cpu_sets(), m.set);
        ASSERT_NE(set, nullptr);
        EXPECT_STREQ(t[0].for_features(set->features), m.sm4);
        EXPECT_STREQ(t[1].for_features(set->features), m.sm3);
    }
}
#endif

}  // namespace
