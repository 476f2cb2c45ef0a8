// Stress workload of the hashing exports and the random source.
#include <cstring>

#include "sm2_peer.h"
#include "stress.h"

namespace robust {
namespace {

uint64_t hash_round(unsigned thread, unsigned round) {
    uint64_t ops = 0;
    const Bytes m = pattern_bytes(100 + (thread * 37 + round * 11) % 900, thread * 1000 + round);
    const Bytes expected = sm2peer::sm3(m);

    SM_HANDLE h = nullptr;
    STRESS_CHECK(SM_CreateHashObj(&h, SM3_ALG_ID, nullptr, 0, nullptr, 0) == SM_OK);
    ++ops;
    if (h == nullptr) return ops;
    // Two messages on one object: pieces of uneven sizes, then a restart.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t pos = 0, piece = 1 + thread; pos < m.size(); pos += piece, piece = piece * 2 + 1) {
            STRESS_CHECK(SM_HashUpdate(h, m.data() + pos, static_cast<uint32_t>(std::min(piece, m.size() - pos))) == SM_OK);
            ++ops;
        }
        Guarded d(32);
        uint32_t len = 0;
        STRESS_CHECK(SM_HashFinal(h, d.data(), &len) == SM_OK && len == 32);
        STRESS_CHECK(d.fences_intact() && d.bytes() == expected);
        ++ops;
    }
    STRESS_CHECK(SM_DestroyHashObj(h) == SM_OK);
    ++ops;

    Guarded one(32);
    uint32_t len = 0;
    STRESS_CHECK(SM_Hash(SM3_ALG_ID, m.data(), static_cast<uint32_t>(m.size()), nullptr, 0, nullptr, 0, one.data(), &len) == SM_OK);
    STRESS_CHECK(one.fences_intact() && one.bytes() == expected);
    ++ops;

    // Random bytes: filled, and not the same on two calls.
    Guarded a(64), b(64);
    STRESS_CHECK(SM_GenRandom(64, a.data()) == SM_OK && SM_GenRandom(64, b.data()) == SM_OK);
    STRESS_CHECK(a.fences_intact() && b.fences_intact() && a.bytes() != b.bytes());
    ops += 2;
    return ops;
}

const bool kRegistered = [] {
    workloads().push_back({"hash and random", hash_round});
    return true;
}();

}  // namespace
}  // namespace robust
