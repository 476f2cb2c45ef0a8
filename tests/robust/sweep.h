// Allocation-failure sweep: every export is called with its N-th allocation
// made to fail, for N = 1, 2, ... until a call runs without reaching the
// failure. Each run must end either with SM_OK and correct output or with a
// failure code and no output, and must leave no block behind.
//
// A case is a small state record: set-up runs with injection off, the call
// runs with it armed, the check judges the result with injection off again,
// and destroying the record releases what the set-up made (objects). The
// live-block count is compared before set-up and after destruction.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dovod.h"
#include "guarded.h"

namespace robust {

using testsupport::Guarded;

using Bytes = std::vector<unsigned char>;

// The failure points a case must reach through each allocator: every
// allocation its path makes there, so that a path that stops allocating
// through the support library's tracked allocation (or through OpenSSL)
// fails its sweep. The figures are stated per case where it is registered;
// lowering one is a deliberate, visible edit.
struct Reach {
    int support_library = 0;
    int openssl = 0;
};

inline constexpr Reach kAllocatesNothing{};

// Where the failures are injected and the live blocks counted.
class Injector {
public:
    virtual ~Injector() = default;
    virtual const char *name() const = 0;
    virtual int required(const Reach &reach) const = 0;  // the figure of reach for this allocator
    virtual void arm(uint64_t n) = 0;  // the n-th allocation from now fails
    virtual void disarm() = 0;
    virtual bool fired() const = 0;    // a failure was injected since arm
    virtual size_t live() = 0;         // live blocks, once the dust has settled
};

// One attempt of one case.
class Attempt {
public:
    virtual ~Attempt() = default;
    virtual uint32_t call() = 0;
    // Judges the result (gtest expectations); fired says whether an
    // allocation failed during the call.
    virtual void check(uint32_t rc, bool fired) = 0;
};

struct SweepCase {
    std::string name;  // "<export>" or "<export>/<variant>"
    Reach reach;
    std::function<std::unique_ptr<Attempt>()> make;
};
inline void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

// Cases register themselves from the family files (register_sweep in a
// static initializer).
std::vector<SweepCase> &sweep_cases();

// An attempt from three lambdas over a state record S. The record is built
// by its default constructor plus setup, and destroyed after check.
template <typename S>
class LambdaAttempt : public Attempt {
public:
    LambdaAttempt(std::function<uint32_t(S &)> call, std::function<void(S &, uint32_t, bool)> check)
        : call_(std::move(call)), check_(std::move(check)) {}
    S state;
    uint32_t call() override { return call_(state); }
    void check(uint32_t rc, bool fired) override { check_(state, rc, fired); }

private:
    std::function<uint32_t(S &)> call_;
    std::function<void(S &, uint32_t, bool)> check_;
};

template <typename S>
void register_sweep(const std::string &name, Reach reach, std::function<void(S &)> setup,
                    std::function<uint32_t(S &)> call, std::function<void(S &, uint32_t, bool)> check) {
    sweep_cases().push_back({name, reach, [=]() -> std::unique_ptr<Attempt> {
                                 auto a = std::make_unique<LambdaAttempt<S>>(call, check);
                                 setup(a->state);
                                 return a;
                             }});
}

// Runs one case through the injector: returns the number of failure points
// survived (the N at which the call first ran clean, minus one), or -1 when
// a run broke a rule or the case reached fewer points than it states.
int run_sweep(const SweepCase &c, Injector &injector);

// The result code of a run that may have been cut short: SM_OK when clean.
inline void expect_ok_unless_fired(uint32_t rc, bool fired) {
    if (!fired) {
        EXPECT_EQ(rc, SM_OK) << "the call ran without an injected failure";
    }
}

// A failure code of the library.
inline bool is_failure_code(uint32_t rc) { return rc == SM_ERR_FAIL || rc == SM_ERR_INDATA; }

// A test name for the case: its name with every character that is not a
// letter or digit replaced by '_'.
inline std::string sweep_test_name(const ::testing::TestParamInfo<SweepCase> &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Records the figure of a case for the summary printed at the end.
void record_figure(const std::string &injector, const std::string &name, int points);
void print_figures();

}  // namespace robust
