// Stress workload of the SM4 exports: objects of every mode per thread,
// one-shot and streaming, both directions, against OpenSSL's SM4; refused
// calls leave their record in the calling thread's own error queue.
#include "kq.h"
#include "sm4_reference.h"
#include "stress.h"

namespace robust {
namespace {

// Built before main and only read afterwards, so all threads use them without a lock.
const Bytes kKey = pattern_bytes(16, 401);
const Bytes kIv = pattern_bytes(16, 402);

uint64_t sm4_round(unsigned thread, unsigned round) {
    uint64_t ops = 0;
    // The length runs from 1 to 300, never 0. Thread 2 in round 3 gives 1 + (106 + 21) % 300 =
    // 128, a whole number of blocks, which PKCS#7 still extends by 16 bytes.
    const Bytes m = pattern_bytes(1 + (thread * 53 + round * 7) % 300, thread * 7919 + round);
    for (uint32_t alg : {SM4_ALG_ECB, SM4_ALG_CBC, SM4_ALG_CFB, SM4_ALG_OFB}) {
        const Bytes expected = *sm4ref::encrypt(alg, kKey.data(), kIv.data(), true, m);
        SM_HANDLE h = nullptr;
        STRESS_CHECK(SM_CreateSM4Obj(&h, alg, 0, kKey.data(), kIv.data(), SM4_PADDING_PKCS7) == SM_OK);
        ++ops;
        // Without an object the remaining steps of this mode would run on a null handle.
        if (h == nullptr) continue;

        Guarded c(expected.size());
        // In and out: the room in the buffer before the call, the bytes written after it. The
        // decryption below reuses it as both ciphertext length and room, which fits because p is
        // as large as the ciphertext.
        uint32_t len = static_cast<uint32_t>(c.size());
        STRESS_CHECK(SM_Sm4Encrypt(h, m.data(), static_cast<uint32_t>(m.size()), c.data(), &len) == SM_OK);
        STRESS_CHECK(c.fences_intact() && c.bytes(len) == expected);
        Guarded p(expected.size());
        STRESS_CHECK(SM_Sm4Decrypt(h, c.data(), len, p.data(), &len) == SM_OK);
        STRESS_CHECK(p.fences_intact() && p.bytes(len) == m);
        ops += 2;
        STRESS_CHECK(SM_DestroySM4Obj(h) == SM_OK);
        ++ops;

        // Streaming on fresh objects, in pieces that depend on the thread.
        for (int dir = 0; dir < 2; ++dir) {
            h = nullptr;
            STRESS_CHECK(SM_CreateSM4Obj(&h, alg, 0, kKey.data(), kIv.data(), SM4_PADDING_PKCS7) == SM_OK);
            ++ops;
            if (h == nullptr) continue;
            const Bytes &in = dir == 0 ? m : expected;
            Bytes got;
            // The step adds the old piece to pos before growing it. Thread 2 with 128 bytes feeds
            // 3, 14, 25, 36 and 47, then the min trims 58 to the last 3.
            for (size_t pos = 0, piece = 1 + thread % 5; pos < in.size(); pos += piece, piece += 11) {
                const size_t n = std::min(piece, in.size() - pos);
                Guarded out(SM4_UPDATE_MAX_OUT(n));
                uint32_t l = 0;
                auto update = dir == 0 ? SM_Sm4EncryptUpdate : SM_Sm4DecryptUpdate;
                STRESS_CHECK(update(h, in.data() + pos, static_cast<uint32_t>(n), out.data(), &l) == SM_OK);
                STRESS_CHECK(out.fences_intact());
                got.insert(got.end(), out.data(), out.data() + l);
                ++ops;
            }
            Guarded last(16);
            // Final also reads this as the room available, so it starts at 16, unlike the plain
            // output counter of the updates.
            uint32_t l = 16;
            STRESS_CHECK((dir == 0 ? SM_Sm4EncryptFinal : SM_Sm4DecryptFinal)(h, last.data(), &l) == SM_OK);
            got.insert(got.end(), last.data(), last.data() + l);
            STRESS_CHECK(got == (dir == 0 ? expected : m));
            STRESS_CHECK(SM_DestroySM4Obj(h) == SM_OK);
            ops += 2;
        }
    }

    // A refusal: its record is in this thread's queue, under our identity.
    SM_HANDLE h = nullptr;
    STRESS_CHECK(SM_CreateSM4Obj(&h, SM4_ALG_CBC, 0, kKey.data(), kIv.data(), 0) == SM_OK);
    if (h != nullptr) {
        // Emptied first, so that the count of exactly 1 below belongs to the refused call.
        KQ_ErrClean();
        Guarded out(32);
        uint32_t len = 32;
        // The object was made with padding argument 0, and 17 bytes is one more than a block, so
        // the call must refuse and set len from 32 to 0.
        STRESS_CHECK(SM_Sm4Encrypt(h, m.data(), 17, out.data(), &len) == SM_ERR_INDATA);
        STRESS_CHECK(out.untouched() && len == 0);
        STRESS_CHECK(KQ_ErrCount() == 1 && KQ_GetLastErrReason() == SM_ERR_INDATA);
        KQ_ERR_RECORD rec;
        STRESS_CHECK(KQ_ErrPeekLast(&rec) == 1 && KQ_ErrLibName(rec.lib) != nullptr);
        KQ_ErrClean();
        STRESS_CHECK(SM_DestroySM4Obj(h) == SM_OK);
        ops += 3;
    }
    return ops;
}

// The bool exists for its initializer, which adds the workload before main runs the tests.
const bool kRegistered = [] {
    workloads().push_back({"SM4", sm4_round});
    return true;
}();

}  // namespace
}  // namespace robust
