// Sweep cases of the hashing exports (plain SM3; the identity path is with
// the SM2 cases).
#include <cstring>

#include "sm2_peer.h"
#include "sweep.h"

namespace robust {
namespace {

// Byte i is i * 131 + 7 modulo 256: 7, 138, 13 and so on, the same on each run.
Bytes message(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 131 + 7);
    return m;
}

// 1000 bytes are 15 whole SM3 blocks of 64 plus 40 left over, so both block processing and
// buffering take part.
const Bytes kMessage = message(1000);

// An object made with injection off, destroyed with the state.
struct Object {
    SM_HANDLE handle = nullptr;
    Object() = default;
    // A copy would destroy the same handle a second time.
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    ~Object() { SM_DestroyHashObj(handle); }
    // The ASSERT leaves create() alone: the caller carries on, and run_sweep sees the recorded
    // failure after the check.
    void create() { ASSERT_EQ(SM_CreateHashObj(&handle, SM3_ALG_ID, nullptr, 0, nullptr, 0), SM_OK); }
};

// The object still hashes: its digest of kMessage is SM3(kMessage).
void expect_hashes(SM_HANDLE h) {
    // Needs an object that has absorbed nothing since its creation or last final; earlier input
    // would change the digest.
    Guarded digest(32);
    uint32_t len = 0;
    ASSERT_EQ(SM_HashUpdate(h, kMessage.data(), static_cast<uint32_t>(kMessage.size())), SM_OK);
    ASSERT_EQ(SM_HashFinal(h, digest.data(), &len), SM_OK);
    EXPECT_EQ(len, 32u);
    EXPECT_TRUE(digest.fences_intact());
    EXPECT_EQ(digest.bytes(), sm2peer::sm3(kMessage));
}

struct HashState {
    Guarded digest{32};
    // Starts at something other than 32, so the length check passes only if the call wrote it.
    uint32_t len = 0xDEADBEEF;
};

struct ObjectState {
    Object obj;
    Guarded digest{32};
    uint32_t len = 0xDEADBEEF;
};

const bool kRegistered = [] {
    register_sweep<HashState>(
        "SM_Hash/plain", kAllocatesNothing, [](HashState &) {},
        [](HashState &s) {
            return SM_Hash(SM3_ALG_ID, kMessage.data(), static_cast<uint32_t>(kMessage.size()), nullptr, 0,
                           nullptr, 0, s.digest.data(), &s.len);
        },
        [](HashState &s, uint32_t rc, bool fired) {
            // With a failure injected either outcome is allowed, and the branches below judge what
            // the call left behind.
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.digest.fences_intact());
            if (rc == SM_OK) {
                EXPECT_EQ(s.len, 32u);
                EXPECT_EQ(s.digest.bytes(), sm2peer::sm3(kMessage));
            } else {
                EXPECT_TRUE(s.digest.untouched());
            }
        });

    // One tracked allocation is required: the run with n = 1 fails it, the run with n = 2 reaches
    // no failure, and the sweep returns 1.
    register_sweep<Object>(
        "SM_CreateHashObj/plain", {1, 0} /* the object */, [](Object &) {},
        [](Object &s) {
            // From a null start, the null check after a failed create would pass even if the
            // export had written nothing.
            s.handle = reinterpret_cast<SM_HANDLE>(0x1);  // must be overwritten
            return SM_CreateHashObj(&s.handle, SM3_ALG_ID, nullptr, 0, nullptr, 0);
        },
        [](Object &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            if (rc == SM_OK) {
                ASSERT_NE(s.handle, nullptr);
                // Shows that the handle works, not merely that it is non-null.
                expect_hashes(s.handle);
            } else {
                EXPECT_EQ(s.handle, nullptr) << "a failed create leaves a null handle";
            }
        });

    register_sweep<ObjectState>(
        "SM_HashUpdate", kAllocatesNothing, [](ObjectState &s) { s.obj.create(); },
        [](ObjectState &s) {
            return SM_HashUpdate(s.obj.handle, kMessage.data(), static_cast<uint32_t>(kMessage.size()));
        },
        [](ObjectState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            if (rc == SM_OK) {
                // An update shows its effect only in the digest, so the check finishes the object
                // with injection off.
                ASSERT_EQ(SM_HashFinal(s.obj.handle, s.digest.data(), &s.len), SM_OK);
                EXPECT_EQ(s.digest.bytes(), sm2peer::sm3(kMessage));
            } else {
                // Bytes kept from the failed update would come before kMessage here and give
                // another digest.
                expect_hashes(s.obj.handle);  // a failed update absorbed nothing
            }
        });

    register_sweep<ObjectState>(
        "SM_HashFinal", kAllocatesNothing,
        [](ObjectState &s) {
            s.obj.create();
            ASSERT_EQ(SM_HashUpdate(s.obj.handle, kMessage.data(), static_cast<uint32_t>(kMessage.size())), SM_OK);
        },
        [](ObjectState &s) { return SM_HashFinal(s.obj.handle, s.digest.data(), &s.len); },
        [](ObjectState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.digest.fences_intact());
            if (rc == SM_OK) {
                EXPECT_EQ(s.len, 32u);
                EXPECT_EQ(s.digest.bytes(), sm2peer::sm3(kMessage));
                // Hashing the message again on the same handle matches only if the final reset the
                // state.
                expect_hashes(s.obj.handle);  // finished objects start over
            } else {
                EXPECT_TRUE(s.digest.untouched());
            }
        });

    register_sweep<Object>(
        "SM_DestroyHashObj", kAllocatesNothing, [](Object &s) { s.create(); },
        [](Object &s) {
            uint32_t rc = SM_DestroyHashObj(s.handle);
            // Cleared so that the destructor, which runs after the check, does not destroy the
            // object again.
            s.handle = nullptr;
            return rc;
        },
        [](Object &, uint32_t rc, bool) { EXPECT_EQ(rc, SM_OK); });
    return true;
}();

}  // namespace
}  // namespace robust
