// Sweep cases of the SM2 exports, the identity path of hashing and the DER
// conversions. Randomised results are judged by reference computations
// built from OpenSSL; a verification or decryption that must fail has to
// fail on every run, so that no failure turns into an acceptance.
#include <cstring>

#include "sm2_peer.h"
#include "sweep.h"

namespace robust {
namespace {

// Fixed, so the public key and the message digest derived from it are the same in every run.
const unsigned char kPriv[32] = {
    0x59, 0x27, 0x6e, 0x27, 0xd5, 0x06, 0x86, 0x1a, 0x16, 0x68, 0x0f, 0x3a, 0xd9, 0xc0, 0x2d, 0xcc,
    0xef, 0x3c, 0xc1, 0xfa, 0x3c, 0xdb, 0xe4, 0xce, 0x6d, 0x54, 0xb8, 0x0d, 0xea, 0xc1, 0xbc, 0x21,
};

// Computed on first use, never in a static initializer: the OpenSSL sweep
// must replace OpenSSL's memory functions before its first allocation.
const Bytes &pub() {
    // Computed once and then returned by reference. run_sweep's first run, without injection, has
    // already built it for a case that uses it, so neither the injected failures nor the
    // live-block counts meet this computation.
    static const Bytes p = sm2peer::public_key_of(kPriv);
    return p;
}

// Byte i is i * 17 + 1 modulo 256: 1, 18, 35, reaching 0 at i = 15.
Bytes message(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 17 + 1);
    return m;
}
// Encrypting 150 bytes takes five 32-byte digests of key stream, the last cut to 22 bytes. The DER
// conversions below also take their input fields from this buffer.
const Bytes kMessage = message(150);

// One state serves nearly all cases: a holds a digest, private key or single 32-byte field, b a
// 65-byte public key or two such fields, c the longer outputs. A raw ciphertext of kMessage takes
// 97 + 150 = 247 bytes of c.
struct Out {
    Guarded a{32}, b{65}, c{512};
    uint32_t len = 0xDEADBEEF;
    Bytes in;  // a prepared input (signature, ciphertext, ...)
};

// Looks at all three buffers, including those a call was not given. It leaves out len, which the
// decryption cases check themselves.
void expect_untouched(const Out &s) {
    EXPECT_TRUE(s.a.untouched());
    EXPECT_TRUE(s.b.untouched());
    EXPECT_TRUE(s.c.untouched());
}
void expect_fences(const Out &s) { EXPECT_TRUE(s.a.fences_intact() && s.b.fences_intact() && s.c.fences_intact()); }

// The + 1 skips the leading format byte of the 65-byte public key; the reference takes the 64
// bytes of X and Y.
Bytes digest_of_message() { return sm2peer::message_digest(pub().data() + 1, kMessage.data(), kMessage.size()); }

// Only the registration runs during static initialization; the set-up, call and check lambdas are
// stored and run later by run_sweep.
const bool kRegistered = [] {
    // ---- hashing over Z ----
    register_sweep<Out>(
        "SM_Hash/identity", kAllocatesNothing, [](Out &) { pub(); },
        [](Out &s) {
            return SM_Hash(SM3_ALG_ID, kMessage.data(), static_cast<uint32_t>(kMessage.size()), pub().data(), 65,
                           sm2peer::default_id().data(), 16, s.a.data(), &s.len);
        },
        [](Out &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            expect_fences(s);
            if (rc == SM_OK) {
                // With a public key and identity the export must hash Z before the message, so
                // plain SM3 of kMessage would not match.
                EXPECT_EQ(s.a.bytes(), digest_of_message());
            } else {
                EXPECT_TRUE(s.a.untouched());
            }
        });

    // Releases the object when the attempt ends, before run_sweep compares the live blocks. After
    // a failed create the handle is null.
    struct HashObj {
        SM_HANDLE h = nullptr;
        ~HashObj() { SM_DestroyHashObj(h); }
    };
    register_sweep<HashObj>(
        "SM_CreateHashObj/identity", {1, 0} /* the object */, [](HashObj &) { pub(); },
        [](HashObj &s) {
            // A non-null start makes the null check after a failure prove that the export wrote
            // the handle.
            s.h = reinterpret_cast<SM_HANDLE>(0x1);
            return SM_CreateHashObj(&s.h, SM3_ALG_ID, pub().data(), 65, sm2peer::default_id().data(), 16);
        },
        [](HashObj &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            if (rc != SM_OK) {
                EXPECT_EQ(s.h, nullptr);
                return;
            }
            Guarded d(32);
            uint32_t len = 0;
            // Only the message is fed in, so a match with the digest over Z shows that the
            // identity passed at creation took effect.
            ASSERT_EQ(SM_HashUpdate(s.h, kMessage.data(), static_cast<uint32_t>(kMessage.size())), SM_OK);
            ASSERT_EQ(SM_HashFinal(s.h, d.data(), &len), SM_OK);
            EXPECT_EQ(d.bytes(), digest_of_message());
        });

    // ---- key generation, signatures ----
    register_sweep<Out>(
        "SM_GenerateSM2key", kAllocatesNothing, [](Out &) {}, [](Out &s) { return SM_GenerateSM2key(s.a.data(), s.b.data()); },
        [](Out &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            expect_fences(s);
            if (rc == SM_OK) {
                // The key is random, so there is no fixed value to compare with: the reference
                // derives the public key from the private key just returned.
                EXPECT_EQ(s.b.bytes(), sm2peer::public_key_of(s.a.data()));
            } else {
                // Narrower than the test in run_sweep, which also accepts SM_ERR_INDATA: the
                // arguments are good, so a failed allocation must not be reported as bad input.
                EXPECT_EQ(rc, SM_ERR_FAIL);
                expect_untouched(s);
            }
        });

    // The export signs the 32 bytes it is given, so a plain SM3 digest without Z serves, as long
    // as the check verifies against the same bytes.
    register_sweep<Out>(
        "SM_Sm2HashSign", kAllocatesNothing, [](Out &s) { s.in = sm2peer::sm3(kMessage); },
        [](Out &s) { return SM_Sm2HashSign(kPriv, s.in.data(), s.c.data()); },
        [](Out &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            expect_fences(s);
            if (rc == SM_OK) {
                // Each signature uses a fresh random number, so the reference verifies it instead
                // of comparing it with stored bytes.
                EXPECT_TRUE(sm2peer::verify_digest(pub().data() + 1, s.c.data(), s.in.data()));
            } else {
                EXPECT_EQ(rc, SM_ERR_FAIL);
                expect_untouched(s);
            }
        });

    // The lambdas below capture valid by value because they run long after this loop has ended.
    for (bool valid : {true, false}) {
        // A valid signature verifies unless a failure was injected (then
        // SM_ERR_FAIL); an invalid one is refused on every run.
        auto verify_verdict = [valid](Out &, uint32_t rc, bool fired) {
            if (valid) {
                expect_ok_unless_fired(rc, fired);
                if (rc != SM_OK) {
                    EXPECT_EQ(rc, SM_ERR_FAIL);
                }
            } else {
                EXPECT_EQ(rc, SM_ERR_FAIL);
            }
        };
        register_sweep<Out>(
            valid ? "SM_Sm2HashSignVerify/valid" : "SM_Sm2HashSignVerify/invalid", kAllocatesNothing,
            [valid](Out &s) {
                Bytes e = sm2peer::sm3(kMessage);
                s.in = sm2peer::sign_digest(kPriv, e.data());
                // Bytes 0 to 31 are r and 32 to 63 are s, so this flips a bit in byte 8 of s. It
                // comes before the digest is appended, which stays intact.
                if (!valid) s.in[40] ^= 1;
                // The input becomes 64 + 32 = 96 bytes: the call reads the signature at 0 and the
                // digest at 64.
                s.in.insert(s.in.end(), e.begin(), e.end());
            },
            [](Out &s) { return SM_Sm2HashSignVerify(pub().data(), s.in.data(), s.in.data() + 64); },
            verify_verdict);

        register_sweep<Out>(
            valid ? "SM_Sm2verifyAsn1/valid" : "SM_Sm2verifyAsn1/invalid", kAllocatesNothing,
            [valid](Out &s) {
                Bytes e = digest_of_message();
                Bytes sig = sm2peer::sign_digest(kPriv, e.data());
                // Changes r before the DER form is built, so the encoding stays well formed and
                // the refusal has to come from the signature check, not from parsing.
                if (!valid) sig[3] ^= 0x10;
                s.in = sm2peer::signature_der(sig.data());
            },
            [](Out &s) {
                return SM_Sm2verifyAsn1(nullptr, pub().data(), s.in.data(), static_cast<uint32_t>(s.in.size()),
                                        kMessage.data(), static_cast<uint32_t>(kMessage.size()));
            },
            verify_verdict);
    }

    register_sweep<Out>(
        "SM_Sm2SignAsn1", kAllocatesNothing, [](Out &) { pub(); },
        [](Out &s) {
            return SM_Sm2SignAsn1(nullptr, kPriv, kMessage.data(), static_cast<uint32_t>(kMessage.size()), s.c.data(),
                                  &s.len);
        },
        [](Out &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            expect_fences(s);
            if (rc == SM_OK) {
                // Must precede the use of s.len as an input length: the ASSERT leaves the check
                // before a wrong length could send the conversion past the buffer.
                ASSERT_LE(s.len, SM2_DER_SIGNATURE_MAX_BYTES);
                unsigned char rs[64];
                // The reference takes r and s as 64 plain bytes, so the DER form is unpacked
                // first, with injection off.
                ASSERT_EQ(SM_signAsn1To64(s.c.data(), s.len, rs, rs + 32), SM_OK);
                // With a null first argument the signed digest must still be the one that SM_Hash
                // gives for the default identity.
                EXPECT_TRUE(sm2peer::verify_digest(pub().data() + 1, rs, digest_of_message().data()));
            } else {
                EXPECT_EQ(rc, SM_ERR_FAIL);
                expect_untouched(s);
            }
        });

    // ---- encryption ----
    register_sweep<Out>(
        "SM_EncryptSm2", kAllocatesNothing /* the key stream comes in pieces on the stack */, [](Out &) { pub(); },
        [](Out &s) { return SM_EncryptSm2(pub().data(), kMessage.data(), static_cast<uint32_t>(kMessage.size()), s.c.data()); },
        [](Out &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            expect_fences(s);
            if (rc == SM_OK) {
                Bytes plain;
                // Encryption is randomised, so the check decrypts with the reference and compares
                // plaintexts.
                EXPECT_TRUE(sm2peer::decrypt_raw(kPriv, s.c.data(), kMessage.size(), plain));
                EXPECT_EQ(plain, kMessage);
            } else {
                EXPECT_EQ(rc, SM_ERR_FAIL);
                expect_untouched(s);
            }
        });

    register_sweep<Out>(
        "SM_EncryptSm2Asn1", kAllocatesNothing /* the key stream comes in pieces on the stack */, [](Out &) { pub(); },
        [](Out &s) {
            return SM_EncryptSm2Asn1(pub().data(), kMessage.data(), static_cast<uint32_t>(kMessage.size()), s.c.data(), &s.len);
        },
        [](Out &s, uint32_t rc, bool fired) {
            expect_ok_unless_fired(rc, fired);
            expect_fences(s);
            if (rc == SM_OK) {
                ASSERT_LE(s.len, SM2_DER_CIPHER_MAX_BYTES(kMessage.size()));
                // Rebuilds the raw layout for the reference: the format byte at 0, X at 1, Y at
                // 33, C3 at 65 and C2 from 97, which makes 97 + 150 = 247 bytes.
                Bytes raw(97 + kMessage.size());
                uint32_t c2_len = 0;
                // The decoder returns the bare coordinates, so the byte marking an uncompressed
                // point is put in by hand.
                raw[0] = 0x04;
                ASSERT_EQ(SM_decodeEccCipherAsn1(s.c.data(), s.len, raw.data() + 1, raw.data() + 33, raw.data() + 65,
                                                 raw.data() + 97, &c2_len), SM_OK);
                // Checked before decrypting, because the reference is told the message length and
                // not c2_len.
                ASSERT_EQ(c2_len, kMessage.size());
                Bytes plain;
                EXPECT_TRUE(sm2peer::decrypt_raw(kPriv, raw.data(), kMessage.size(), plain));
                EXPECT_EQ(plain, kMessage);
            } else {
                EXPECT_EQ(rc, SM_ERR_FAIL);
                expect_untouched(s);
            }
        });

    for (bool valid : {true, false}) {
        // A valid ciphertext decrypts to the message unless a failure was
        // injected; a tampered one is refused on every run. A refusal
        // writes nothing and a length of 0.
        auto decrypt_verdict = [valid](Out &s, uint32_t rc, bool fired) {
            expect_fences(s);
            if (valid) {
                expect_ok_unless_fired(rc, fired);
            }
            // A tampered ciphertext that came back as SM_OK falls into the else branch and fails
            // there on the result code.
            if (valid && rc == SM_OK) {
                EXPECT_EQ(s.len, kMessage.size());
                EXPECT_EQ(s.c.bytes(kMessage.size()), kMessage);
            } else {
                EXPECT_EQ(rc, SM_ERR_FAIL);
                // len starts at another value, so a refusal has to write the 0 itself.
                EXPECT_EQ(s.len, 0u);
                expect_untouched(s);
            }
        };
        // One tracked allocation is required of both variants. The sweep ends at the first run in
        // which no failure fired, not at the first SM_OK, so the tampered variant also finishes at
        // n = 2 while still returning SM_ERR_FAIL.
        register_sweep<Out>(
            valid ? "SM_DecryptSm2/valid" : "SM_DecryptSm2/tampered", {1, 0} /* the plaintext before C3 is checked */,
            [valid](Out &s) {
                s.in = sm2peer::encrypt_raw(pub().data(), kMessage.data(), kMessage.size());
                // C2 starts at 97, so this alters byte 3 of the encrypted message; the mismatch
                // shows when C3 is checked.
                if (!valid) s.in[100] ^= 1;
            },
            [](Out &s) {
                // The length argument is that of the plaintext, 150, not the 247 bytes of the
                // whole input.
                return SM_DecryptSm2(kPriv, s.in.data(), static_cast<uint32_t>(kMessage.size()), s.c.data(), &s.len);
            },
            decrypt_verdict);

        register_sweep<Out>(
            valid ? "SM_DecryptSm2Asn1/valid" : "SM_DecryptSm2Asn1/tampered", {1, 0} /* the plaintext before C3 is checked */,
            [valid](Out &s) {
                Bytes raw = sm2peer::encrypt_raw(pub().data(), kMessage.data(), kMessage.size());
                // Byte 70 is byte 5 of C3, so here the stored hash is wrong instead of the
                // message. Encoding comes after the change and keeps the DER well formed.
                if (!valid) raw[70] ^= 1;
                s.in = sm2peer::cipher_der(raw, false);
            },
            [](Out &s) { return SM_DecryptSm2Asn1(kPriv, s.in.data(), static_cast<uint32_t>(s.in.size()), s.c.data(), &s.len); },
            decrypt_verdict);
    }

    // ---- DER conversions: the same output as without failures ----
    struct Conversion {
        const char *name;
        std::function<uint32_t(Out &)> call;
    };
    // Static, so the stored lambdas can use it without a capture after this initializer returns. r
    // begins with 0x80 and needs a zero byte in front as a DER integer (33 bytes); s loses its
    // leading zero and then begins with 0x25 (31 bytes). The whole signature is 2 + 35 + 33 = 70
    // bytes.
    static const Bytes kSig = [] {
        Bytes sig(64);
        for (size_t i = 0; i < 64; ++i) sig[i] = static_cast<unsigned char>(0x80 + i * 5);
        sig[32] = 0;  // s with a leading zero byte
        return sig;
    }();
    static const Bytes kCipherDer = [] {
        // A C2 of 130 bytes exceeds 127, so its DER length takes the long form, 0x81 0x82. X
        // begins with 0x97 and needs a zero byte in front, while Y begins with 0x77 and does not.
        Bytes raw(97 + 130);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 7 + 0x90);
        return sm2peer::cipher_der(raw, false);
    }();
    const Conversion conversions[] = {
        {"SM_sign64ToAsn1", [](Out &s) { return SM_sign64ToAsn1(kSig.data(), kSig.data() + 32, s.c.data(), &s.len); }},
        {"SM_signAsn1To64",
         [](Out &s) {
             Bytes der = sm2peer::signature_der(kSig.data());
             return SM_signAsn1To64(der.data(), static_cast<uint32_t>(der.size()), s.a.data(), s.b.data());
         }},
        {"SM_encodeEccCipherAsn1",
         [](Out &s) {
             // The fields are overlapping slices of kMessage, not a real curve point, and the case
             // still requires SM_OK. The 130 bytes of C2 stay within its 150.
             return SM_encodeEccCipherAsn1(kMessage.data(), kMessage.data() + 32, kMessage.data() + 64,
                                           kMessage.data(), 130, s.c.data(), &s.len);
         }},
        {"SM_decodeEccCipherAsn1",
         [](Out &s) {
             // X goes to a, Y and C3 to the two halves of b, and C2 to c, so the last byte of b
             // keeps its pattern.
             return SM_decodeEccCipherAsn1(kCipherDer.data(), static_cast<uint32_t>(kCipherDer.size()),
                                           s.a.data(), s.b.data(), s.b.data() + 32, s.c.data(), &s.len);
         }},
        {"SM_pubkey64ToAsn1", [](Out &s) { return SM_pubkey64ToAsn1(kMessage.data(), s.c.data()); }},
        {"SM_pubkeyAsn1To64", [](Out &s) { return SM_pubkeyAsn1To64(kMessage.data(), s.c.data()); }},
    };
    for (const Conversion &c : conversions) {
        // Copied out because the conversions array is gone by the time the sweep runs.
        auto call = c.call;
        register_sweep<Out>(
            c.name, kAllocatesNothing, [](Out &) {}, [call](Out &s) { return call(s); },
            [call](Out &s, uint32_t rc, bool fired) {
                expect_ok_unless_fired(rc, fired);
                expect_fences(s);
                // The same conversion, repeated after injection is off, supplies the expected
                // output; this works because it has no random part.
                Out golden;
                ASSERT_EQ(call(golden), SM_OK);
                if (rc == SM_OK) {
                    // A conversion that takes no length leaves both at the same starting value, so
                    // the comparison holds for it too.
                    EXPECT_EQ(s.len, golden.len);
                    EXPECT_EQ(s.a.bytes(), golden.a.bytes());
                    EXPECT_EQ(s.b.bytes(), golden.b.bytes());
                    // Whole buffers are compared, so a stray byte beyond the stated length that
                    // differs from the second run would show.
                    EXPECT_EQ(s.c.bytes(), golden.c.bytes());
                } else {
                    EXPECT_EQ(rc, SM_ERR_FAIL);
                    expect_untouched(s);
                }
            });
    }
    return true;
}();

}  // namespace
}  // namespace robust
