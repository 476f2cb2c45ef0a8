// The dovod tool's entries (base/cpu.h), defined by this program as the
// tool defines them: the library limits its features to the set the
// program names and tells it each core it chooses.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/cpu.h"
#include "sm2p256/core.h"
#include "sm3/core.h"
#include "sm4/core.h"

namespace {

std::map<std::string, std::string> g_chosen;

// The smallest set above portable (the only one where there is none).
const cpu_named &limit() { return cpu_sets()[cpu_sets().size() > 1 ? 1 : 0]; }

}  // namespace

DOVOD_TOOL_ENTRY const char *dovod_tool_cpu_set() { return limit().name; }

DOVOD_TOOL_ENTRY void dovod_tool_core_chosen(const char *unit, const char *core) { g_chosen[unit] = core; }

namespace {

TEST(ToolLimit, TheUnitsRunTheCoresOfTheNamedSetAndSaySo) {
    const uint32_t set = limit().features;
    if ((cpu_detected_features() & set) != set) GTEST_SKIP() << "this CPU lacks the " << limit().name << " set";
    EXPECT_EQ(cpu_features(), set);
    const std::map<std::string, std::string> want = {
        {"sm4", sm4_cores.active()->name},
        {"sm3", sm3_cores.active()->name},
        {"sm2p256", sm2p256_cores.active()->name},
    };
    EXPECT_EQ(g_chosen, want);
#ifdef DOVOD_X86_64
    ASSERT_STREQ(limit().name, "aesni-sse");
    EXPECT_EQ(want.at("sm4"), "aesni-sse");
    EXPECT_EQ(want.at("sm3"), "ssse3");
    EXPECT_EQ(want.at("sm2p256"), "portable");
#endif
}

}  // namespace
