// SM_Initialize from many threads at once, as the very first calls of a
// process: one identity is obtained, its texts are registered once, and the
// records of every thread carry it. Each round runs in a fresh child process
// where fork() exists (a process can be initialised only once), so a race
// left in the code is very unlikely to slip through all rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dovod.h"
#include "kq.h"

namespace {

constexpr unsigned kThreads = 16;

// One round in this process; returns what went wrong, or "" when nothing.
std::string initialise_on_threads() {
    // Identities come from one counter: the library's is the next one.
    const uint32_t before = KQ_GetNextErrorLibID();
    std::atomic<unsigned> ready{0};
    std::atomic<unsigned> not_ok{0}, wrong_record{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < kThreads; ++t)
        pool.emplace_back([&] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            if (SM_Initialize() != SM_OK) ++not_ok;
            // An SM4 refusal afterwards is recorded under the identity.
            SM_HANDLE h = nullptr;
            const unsigned char key[16] = {0};
            uint32_t len = 0;
            unsigned char block[16];
            KQ_ERR_RECORD rec;
            if (SM_CreateSM4Obj(&h, SM4_ALG_ECB, 0, key, nullptr, 0) != SM_OK ||
                SM_Sm4Encrypt(h, key, 5, block, &len) != SM_ERR_INDATA || KQ_ErrPeekLast(&rec) != 1 ||
                rec.lib != ((before + 1) & 0xFFFFu))
                ++wrong_record;
            SM_DestroySM4Obj(h);
            KQ_ErrClean();
        });
    for (auto &th : pool) th.join();
    const uint32_t after = KQ_GetNextErrorLibID();
    const uint32_t lib = (before + 1) & 0xFFFFu;
    if (not_ok != 0) return "SM_Initialize failed on " + std::to_string(not_ok.load()) + " threads";
    if (after - before != 2) return std::to_string(after - before - 1) + " identities obtained";
    if (KQ_ErrLibName(lib) == nullptr || std::string(KQ_ErrLibName(lib)) != "VODAD") return "texts not registered";
    if (KQ_ErrLoadCount(lib) != 1) return "texts registered " + std::to_string(KQ_ErrLoadCount(lib)) + " times";
    if (wrong_record != 0) return std::to_string(wrong_record.load()) + " threads saw records without the identity";
    return "";
}

TEST(Initialize, FirstCallsOnManyThreadsAtOnce) {
#if defined(_WIN32)
    const std::string what = initialise_on_threads();
    EXPECT_EQ(what, "");
#else
    // DOVOD_STRESS_ROUNDS lowers the rounds, as for the stress test (under
    // Valgrind, whose threads run one at a time anyway).
    const char *env = std::getenv("DOVOD_STRESS_ROUNDS");
    const int rounds = env != nullptr && std::atoi(env) > 0 ? std::min(std::atoi(env), 20) : 20;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            const std::string what = initialise_on_threads();
            if (!what.empty() && write(fds[1], what.data(), what.size()) < 0) _exit(2);
            _exit(what.empty() ? 0 : 1);
        }
        close(fds[1]);
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": " << (n > 0 ? std::string(buf, static_cast<size_t>(n)) : "child died");
    }
#endif
}

}  // namespace
