// The sweep driver and the table of figures.
#include "sweep.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace robust {

std::vector<SweepCase> &sweep_cases() {
    static std::vector<SweepCase> cases;
    return cases;
}

int run_sweep(const SweepCase &c, Injector &injector) {
    // Far more allocations than any export makes: a call that never runs
    // clean within this bound is a fault in itself.
    constexpr uint64_t kLimit = 20000;
    // DOVOD_SWEEP_STRIDE=k tries every k-th failure point only (for slow
    // runs such as under Valgrind); the figure then counts those tried.
    const char *stride_env = std::getenv("DOVOD_SWEEP_STRIDE");
    const uint64_t stride = stride_env && std::strtoull(stride_env, nullptr, 10) > 0
                                ? std::strtoull(stride_env, nullptr, 10)
                                : 1;
    {
        // One clean run first: it must succeed, and it lets the dependency
        // finish any set-up it does on first use.
        SCOPED_TRACE(c.name + ", no failure injected");
        std::unique_ptr<Attempt> attempt = c.make();
        attempt->check(attempt->call(), false);
        if (::testing::Test::HasFailure()) return -1;
    }
    int survived = 0;
    for (uint64_t n = 1; n <= kLimit; n += stride) {
        SCOPED_TRACE(c.name + ", allocation " + std::to_string(n) + " failing (" + injector.name() + ")");
        const size_t live_before = injector.live();
        bool fired = false;
        {
            std::unique_ptr<Attempt> attempt = c.make();
            injector.arm(n);
            const uint32_t rc = attempt->call();
            fired = injector.fired();
            injector.disarm();
            if (rc != SM_OK) {
                EXPECT_TRUE(is_failure_code(rc)) << "result " << rc;
            }
            attempt->check(rc, fired);
        }
        EXPECT_EQ(injector.live(), live_before) << "blocks left behind";
        if (::testing::Test::HasFailure()) return -1;
        if (!fired) {
            // With a stride only every stride-th point is tried: the points
            // reached number at most survived * stride.
            const int required = injector.required(c.reach);
            if (static_cast<uint64_t>(survived) * stride < static_cast<uint64_t>(required)) {
                ADD_FAILURE() << c.name << " reached " << survived << " failure points (" << injector.name()
                              << (stride > 1 ? ", one in " + std::to_string(stride) + " tried" : std::string())
                              << "); it must reach " << required;
                return -1;
            }
            return survived;
        }
        ++survived;
    }
    ADD_FAILURE() << c.name << " never ran clean within " << kLimit << " allocations";
    return -1;
}

namespace {
std::map<std::string, std::map<std::string, int>> &figures() {
    static std::map<std::string, std::map<std::string, int>> f;
    return f;
}
}  // namespace

void record_figure(const std::string &injector, const std::string &name, int points) {
    figures()[injector][name] = points;
    std::printf("[sweep %s] %s: %d failure points survived\n", injector.c_str(), name.c_str(), points);
}

void print_figures() {
    for (const auto &[injector, table] : figures()) {
        std::printf("\nAllocation-failure points survived (%s):\n", injector.c_str());
        for (const auto &[name, points] : table) std::printf("  %-44s %5d\n", name.c_str(), points);
    }
    std::fflush(stdout);
}

}  // namespace robust
