// Sweep cases of the frame: initialisation and the random source.
#include <thread>

#include <openssl/crypto.h>

#include "sweep.h"

namespace robust {
namespace {

struct RandomState {
    Guarded out{1000};
};

const bool kRegistered = [] {
    register_sweep<RandomState>(
        "SM_Initialize", kAllocatesNothing, [](RandomState &) {}, [](RandomState &) { return SM_Initialize(); },
        [](RandomState &, uint32_t rc, bool) { EXPECT_EQ(rc, SM_OK); });

    auto check = [](RandomState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.out.fences_intact());
            size_t pattern = 0, zero = 0;
            for (size_t i = 0; i < s.out.size(); ++i) {
                pattern += s.out.data()[i] == Guarded::kPattern;
                zero += s.out.data()[i] == 0;
            }
            if (rc == SM_OK) {
                EXPECT_LT(pattern, s.out.size() / 16) << "the buffer was not filled";
            } else {
                // A failed generator hands out no partial random output.
                EXPECT_TRUE(zero == s.out.size() || pattern == s.out.size());
            }
        };
    register_sweep<RandomState>(
        "SM_GenRandom", kAllocatesNothing, [](RandomState &) {},
        [](RandomState &s) { return SM_GenRandom(static_cast<uint32_t>(s.out.size()), s.out.data()); }, check);
    // On a thread of its own: the dependency sets up its generator for
    // each thread on first use, and that set-up can fail too.
    register_sweep<RandomState>(
        "SM_GenRandom/new thread", {0, 1} /* the dependency's generator state for the thread */, [](RandomState &) {},
        [](RandomState &s) {
            uint32_t rc = 0;
            std::thread([&] {
                rc = SM_GenRandom(static_cast<uint32_t>(s.out.size()), s.out.data());
#ifdef _WIN32
                // On Windows a statically linked libcrypto hears of no
                // thread end: release its state for this thread, as the
                // DLL's entry point does for the threads of its callers.
                OPENSSL_thread_stop();
#endif
            }).join();
            return rc;
        },
        check);
    return true;
}();

}  // namespace
}  // namespace robust
