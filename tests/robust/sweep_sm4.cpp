// Sweep cases of the SM4 exports. Outputs are judged against OpenSSL's SM4;
// after a failed call the same object must still give the right answer.
#include "kq.h"
#include "sm4_reference.h"
#include "sweep.h"

namespace robust {
namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                               0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// Byte i is (i * 29 + 3) mod 256, so i = 9 gives 264 - 256 = 8. As 29 is odd, no value repeats
// within 256 bytes, and a lost, swapped or repeated byte shows up in a comparison.
Bytes message(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 29 + 3);
    return m;
}
// 100 bytes are six whole blocks and 4 bytes over, so PKCS#7 adds 12 bytes and the ciphertext is
// 112 bytes long.
const Bytes kMessage = message(100);

struct Alg {
    const char *name;
    uint32_t id;
};
const Alg kAlgs[] = {{"ECB", SM4_ALG_ECB}, {"CBC", SM4_ALG_CBC}, {"CFB", SM4_ALG_CFB}, {"OFB", SM4_ALG_OFB}};

Bytes encrypted(uint32_t alg) { return *sm4ref::encrypt(alg, kKey, kIv, true, kMessage); }

// A padded object of one mode, made with injection off.
struct Object {
    SM_HANDLE handle = nullptr;
    // Kept beside the handle because expect_works needs the mode to choose its reference
    // ciphertext.
    uint32_t alg = SM4_ALG_CBC;
    Object() = default;
    // The destructor destroys the handle, so a copy would destroy the same object twice.
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    ~Object() {
        SM_DestroySM4Obj(handle);
        // Comes after the destroy, so that errors left by the case or by the destroy itself do not
        // carry over into the next one.
        KQ_ErrClean();
    }
    // Returns void because ASSERT_EQ leaves the function without a value.
    void create(uint32_t a) {
        alg = a;
        ASSERT_EQ(SM_CreateSM4Obj(&handle, alg, 0, kKey, kIv, SM4_PADDING_PKCS7), SM_OK);
    }
};

// The object encrypts and decrypts kMessage in one shot.
void expect_works(const Object &o) {
    const Bytes c = encrypted(o.alg);
    Guarded out(c.size());
    // Goes in as the room in out and comes back as the number of bytes written.
    uint32_t len = static_cast<uint32_t>(c.size());
    ASSERT_EQ(SM_Sm4Encrypt(o.handle, kMessage.data(), static_cast<uint32_t>(kMessage.size()), out.data(), &len), SM_OK);
    EXPECT_EQ(out.bytes(len), c);
    // Sized for the padded text: 112 bytes, although only 100 remain once the pad is removed.
    Guarded plain(c.size());
    ASSERT_EQ(SM_Sm4Decrypt(o.handle, c.data(), static_cast<uint32_t>(c.size()), plain.data(), &len), SM_OK);
    EXPECT_EQ(plain.bytes(len), kMessage);
}

// A refused or failed call wrote nothing and set the length to 0.
void expect_nothing(const Guarded &out, uint32_t len) {
    EXPECT_TRUE(out.untouched());
    // Where the caller passed in a capacity such as 256 or 16, a 0 here shows that the call itself
    // cleared it.
    EXPECT_EQ(len, 0u);
}

struct CallState {
    Object obj;
    // Larger than any output below; the longest is the 112-byte ciphertext.
    Guarded out{256};
    uint32_t len = 0;
    // The SM_Sm4Decrypt and SM_Sm4DecryptUpdate sweeps keep their input ciphertext here instead.
    Bytes first;  // output of a streaming call made in the set-up
};

// Registers the sweeps of one mode. Each takes a set-up, the single call under test and a check
// that receives the return code and whether a failure was injected. Work that must not be failed,
// such as creating the object, belongs in the set-up.
void register_mode(const Alg &a) {
    const std::string suffix = std::string("/") + a.name;
    // Copied so that the lambdas capture a plain value and not a reference to the parameter.
    const uint32_t alg = a.id;

    register_sweep<Object>(
        "SM_CreateSM4Obj" + suffix, {2, 0} /* the object, its mode context */, [](Object &) {},
        [alg](Object &s) {
            // Set by hand because this sweep bypasses create(), and expect_works reads it.
            s.alg = alg;
            // Starting from nullptr, the check after a failure would pass even if the call never
            // wrote the handle.
            s.handle = reinterpret_cast<SM_HANDLE>(0x1);  // must be overwritten
            return SM_CreateSM4Obj(&s.handle, alg, 0, kKey, kIv, SM4_PADDING_PKCS7);
        },
        [](Object &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            if (rc == SM_OK) {
                // ASSERT, so that a null handle is not passed on to expect_works.
                ASSERT_NE(s.handle, nullptr);
                expect_works(s);
            } else {
                EXPECT_EQ(rc, SM_ERR_FAIL);
                EXPECT_EQ(s.handle, nullptr);
            }
        });

    register_sweep<CallState>(
        "SM_Sm4Encrypt" + suffix, kAllocatesNothing, [alg](CallState &s) { s.obj.create(alg); },
        [](CallState &s) {
            s.len = static_cast<uint32_t>(s.out.size());
            return SM_Sm4Encrypt(s.obj.handle, kMessage.data(), static_cast<uint32_t>(kMessage.size()), s.out.data(), &s.len);
        },
        [alg](CallState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.out.fences_intact());
            if (rc == SM_OK) {
                EXPECT_EQ(s.out.bytes(s.len), encrypted(alg));
            } else {
                expect_nothing(s.out, s.len);
                expect_works(s.obj);
            }
        });

    register_sweep<CallState>(
        "SM_Sm4Decrypt" + suffix, {1, 0} /* the work buffer of a padded decryption */,
        [alg](CallState &s) {
            s.obj.create(alg);
            s.first = encrypted(alg);  // the input; references run with injection off
        },
        [](CallState &s) {
            // len is still 0 here and a clean run must succeed, so this call is given no capacity,
            // unlike SM_Sm4Encrypt.
            return SM_Sm4Decrypt(s.obj.handle, s.first.data(), static_cast<uint32_t>(s.first.size()), s.out.data(), &s.len);
        },
        [](CallState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.out.fences_intact());
            if (rc == SM_OK) {
                EXPECT_EQ(s.out.bytes(s.len), kMessage);
            } else {
                // The ciphertext is valid, so SM_ERR_INDATA would wrongly blame the input for a
                // failed allocation.
                EXPECT_EQ(rc, SM_ERR_FAIL);
                expect_nothing(s.out, s.len);
                expect_works(s.obj);
            }
        });

    // A pad that fails its check is refused whatever fails: the record's
    // text block is optional, the refusal is not.
    register_sweep<CallState>(
        "SM_Sm4Decrypt/bad pad" + suffix, {2, 0} /* the work buffer, the record's text */, [alg](CallState &s) { s.obj.create(alg); },
        [](CallState &s) {
            // Three whole blocks, so the length gives no reason for refusal. Key, IV and junk are
            // fixed, so each run decrypts to the same bad pad.
            const Bytes junk(48, 0x5C);
            return SM_Sm4Decrypt(s.obj.handle, junk.data(), static_cast<uint32_t>(junk.size()), s.out.data(), &s.len);
        },
        [](CallState &s, uint32_t rc, bool) {
            // The injection flag is ignored because no run may succeed: without a failure the pad
            // is refused, and with one either code is accepted.
            EXPECT_TRUE(rc == SM_ERR_INDATA || rc == SM_ERR_FAIL) << rc;
            expect_nothing(s.out, s.len);
            // Drops the error of the refused call before the object is used again.
            KQ_ErrClean();
            expect_works(s.obj);
        });

    // Streaming: 5 bytes held from the set-up, then 40 more.
    register_sweep<CallState>(
        "SM_Sm4EncryptUpdate" + suffix, kAllocatesNothing,
        [alg](CallState &s) {
            s.obj.create(alg);
            uint32_t len = 0;
            // Fewer than 16 bytes give no output yet, in CFB and OFB too.
            ASSERT_EQ(SM_Sm4EncryptUpdate(s.obj.handle, kMessage.data(), 5, s.out.data(), &len), SM_OK);
            ASSERT_EQ(len, 0u);
        },
        [](CallState &s) { return SM_Sm4EncryptUpdate(s.obj.handle, kMessage.data() + 5, 40, s.out.data(), &s.len); },
        [alg](CallState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.out.fences_intact());
            if (rc != SM_OK) {
                expect_nothing(s.out, s.len);
                // Unchanged: the same call again continues the run.
                ASSERT_EQ(SM_Sm4EncryptUpdate(s.obj.handle, kMessage.data() + 5, 40, s.out.data(), &s.len), SM_OK);
            }
            Bytes got = s.out.bytes(s.len);
            // 5 + 40 = 45 bytes are two whole blocks, written now, and 13 bytes held for the final
            // call.
            EXPECT_EQ(got.size(), 32u);
            uint32_t len = 16;
            Guarded last(16);
            ASSERT_EQ(SM_Sm4EncryptFinal(s.obj.handle, last.data(), &len), SM_OK);
            got.insert(got.end(), last.data(), last.data() + len);
            // The final call pads the 13 held bytes with 3 more, giving 48 in all. Had a failed
            // update taken in part of its input, the repeated call would make this differ.
            EXPECT_EQ(got, *sm4ref::encrypt(alg, kKey, kIv, true, Bytes(kMessage.begin(), kMessage.begin() + 45)));
        });

    register_sweep<CallState>(
        "SM_Sm4EncryptFinal" + suffix, kAllocatesNothing,
        [alg](CallState &s) {
            s.obj.create(alg);
            ASSERT_EQ(SM_Sm4EncryptUpdate(s.obj.handle, kMessage.data(), 45, s.out.data(), &s.len), SM_OK);
            s.first = s.out.bytes(s.len);
            // Clears away the 32 bytes just saved, so that untouched() judges the final call
            // alone.
            s.out.refill();
        },
        [](CallState &s) {
            // The set-up left 32 here, the length of the update's output; the final call is told
            // it has room for one block.
            s.len = 16;
            return SM_Sm4EncryptFinal(s.obj.handle, s.out.data(), &s.len);
        },
        [alg](CallState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.out.fences_intact());
            if (rc != SM_OK) {
                expect_nothing(s.out, s.len);
                // The failed call set the length to 0, so the capacity must be given again before
                // the retry.
                s.len = 16;
                ASSERT_EQ(SM_Sm4EncryptFinal(s.obj.handle, s.out.data(), &s.len), SM_OK);
            }
            Bytes got = s.first;
            got.insert(got.end(), s.out.data(), s.out.data() + s.len);
            EXPECT_EQ(got, *sm4ref::encrypt(alg, kKey, kIv, true, Bytes(kMessage.begin(), kMessage.begin() + 45)));
        });

    register_sweep<CallState>(
        "SM_Sm4DecryptUpdate" + suffix, kAllocatesNothing,
        [alg](CallState &s) {
            s.obj.create(alg);
            s.first = encrypted(alg);
            ASSERT_EQ(SM_Sm4DecryptUpdate(s.obj.handle, s.first.data(), 7, s.out.data(), &s.len), SM_OK);
            ASSERT_EQ(s.len, 0u);
        },
        [](CallState &s) {
            // The 7 bytes held from the set-up and these 105 make up the 112-byte ciphertext.
            return SM_Sm4DecryptUpdate(s.obj.handle, s.first.data() + 7, static_cast<uint32_t>(s.first.size() - 7),
                                       s.out.data(), &s.len);
        },
        [alg](CallState &s, uint32_t rc, bool fired) {
            const Bytes c = encrypted(alg);
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.out.fences_intact());
            if (rc != SM_OK) {
                expect_nothing(s.out, s.len);
                ASSERT_EQ(SM_Sm4DecryptUpdate(s.obj.handle, c.data() + 7, static_cast<uint32_t>(c.size() - 7), s.out.data(), &s.len), SM_OK);
            }
            Bytes got = s.out.bytes(s.len);
            Guarded last(16);
            uint32_t len = 0;
            ASSERT_EQ(SM_Sm4DecryptFinal(s.obj.handle, last.data(), &len), SM_OK);
            got.insert(got.end(), last.data(), last.data() + len);
            // Only the joined text is compared; how the 100 bytes divide between update and final
            // is left open.
            EXPECT_EQ(got, kMessage);
        });

    register_sweep<CallState>(
        "SM_Sm4DecryptFinal" + suffix, kAllocatesNothing,
        [alg](CallState &s) {
            s.obj.create(alg);
            const Bytes c = encrypted(alg);
            ASSERT_EQ(SM_Sm4DecryptUpdate(s.obj.handle, c.data(), static_cast<uint32_t>(c.size()), s.out.data(), &s.len), SM_OK);
            // Saved before the refill, since the check needs it in front of the final call's
            // output.
            s.first = s.out.bytes(s.len);
            s.out.refill();
        },
        [](CallState &s) { return SM_Sm4DecryptFinal(s.obj.handle, s.out.data(), &s.len); },
        [](CallState &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            EXPECT_TRUE(s.out.fences_intact());
            if (rc == SM_OK) {
                Bytes got = s.first;
                got.insert(got.end(), s.out.data(), s.out.data() + s.len);
                EXPECT_EQ(got, kMessage);
            } else {
                // No second final call is made here, unlike in the SM_Sm4EncryptFinal sweep.
                expect_nothing(s.out, s.len);
            }
        });
}

// Exists for its initializer, which registers the sweeps during static initialization. It must
// stay below kMessage and kAlgs, because objects in one source file are initialized in order of
// definition.
const bool kRegistered = [] {
    for (const Alg &a : kAlgs) register_mode(a);
    // Registered once, with a CBC object, and not for each mode.
    register_sweep<Object>(
        "SM_DestroySM4Obj", kAllocatesNothing, [](Object &s) { s.create(SM4_ALG_CBC); },
        [](Object &s) {
            uint32_t rc = SM_DestroySM4Obj(s.handle);
            // Keeps ~Object from destroying the same object a second time.
            s.handle = nullptr;
            return rc;
        },
        [](Object &, uint32_t rc, bool) { EXPECT_EQ(rc, SM_OK); });
    return true;
}();

}  // namespace
}  // namespace robust
