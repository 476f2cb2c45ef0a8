// The allocation-failure sweep through the support library's tracked
// allocation: KQ_MemFailAt(n) makes the n-th block request fail, and the
// live-block count must come back to where it was.
#include "kq.h"
#include "sweep.h"

namespace {

class KqInjector : public robust::Injector {
public:
    const char *name() const override { return "support library"; }
    int required(const robust::Reach &reach) const override { return reach.support_library; }
    void arm(uint64_t n) override { KQ_MemFailAt(n); }
    void disarm() override { KQ_MemFailAt(0); }
    bool fired() const override { return KQ_MemFailuresInjected() > 0; }
    size_t live() override { return KQ_MemLiveBlocks(); }
};

class KqSweep : public ::testing::TestWithParam<robust::SweepCase> {};

TEST_P(KqSweep, EveryFailurePointEndsCleanly) {
    KqInjector injector;
    int points = robust::run_sweep(GetParam(), injector);
    if (points >= 0) robust::record_figure(injector.name(), GetParam().name, points);
}

INSTANTIATE_TEST_SUITE_P(Exports, KqSweep, ::testing::ValuesIn(robust::sweep_cases()),
                         robust::sweep_test_name);

class Figures : public ::testing::Environment {
    void TearDown() override { robust::print_figures(); }
};
const auto *const kFigures = ::testing::AddGlobalTestEnvironment(new Figures);

}  // namespace
