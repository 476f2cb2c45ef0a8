// Known-answer tests of SM4 through the SM4 object exports: the examples of
// GM/T 0002 (appendix A) and one vector per chaining mode.
#include <algorithm>
#include <string>

#include "dovod.h"
#include "util.h"

namespace {

// Example 1 uses these 16 bytes both as the key and as the message.
const char kKey[] = "0123456789abcdeffedcba9876543210";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";

cli::SecretBytes hex(const char *text) {
    cli::SecretBytes out;
    cli::from_hex(text, out, false);
    return out;
}

struct Object {
    Object(uint32_t alg, bool pad) {
        cli::SecretBytes key = hex(kKey), iv = hex(kIv);
        // A failed creation leaves h null whatever the call wrote to it, so the tests and the
        // destructor need only one check. The key and IV buffers are wiped when the constructor
        // returns.
        if (SM_CreateSM4Obj(&h, alg, 0, key.data(), iv.data(), pad ? SM4_PADDING_PKCS7 : 0) != SM_OK) h = nullptr;
    }
    ~Object() {
        if (h != nullptr) SM_DestroySM4Obj(h);
    }
    SM_HANDLE h = nullptr;
};

// One-shot encryption gives the expected ciphertext and one-shot decryption
// gives the message back.
bool round_trip(uint32_t alg, bool pad, const cli::SecretBytes &msg, const char *expect) {
    Object obj(alg, pad);
    if (obj.h == nullptr) return false;
    // PKCS#7 adds 1 to 16 bytes, so 16 spare bytes are enough: a 20-byte message becomes 32 bytes
    // in a buffer of 36.
    cli::SecretBytes ct(msg.size() + 16), pt(msg.size() + 16);
    uint32_t ct_len = static_cast<uint32_t>(ct.size());
    if (SM_Sm4Encrypt(obj.h, msg.data(), static_cast<uint32_t>(msg.size()), ct.data(), &ct_len) != SM_OK) return false;
    // ct_len now holds the number of bytes written, so output of the wrong length fails the
    // comparison too.
    if (cli::to_hex(ct.data(), ct_len) != expect) return false;
    uint32_t pt_len = 0;
    if (SM_Sm4Decrypt(obj.h, ct.data(), ct_len, pt.data(), &pt_len) != SM_OK) return false;
    return pt_len == msg.size() && std::equal(msg.begin(), msg.end(), pt.begin());
}

bool example1() { return round_trip(SM4_ALG_ECB, false, hex(kKey), "681edf34d206965e86b3e94f536e4246"); }

// The block encrypted 1,000,000 times with the same key, streamed through
// one ECB object.
bool example2() {
    Object obj(SM4_ALG_ECB, false);
    if (obj.h == nullptr) return false;
    cli::SecretBytes block = hex(kKey);
    for (int i = 0; i < 1000000; i++) {
        uint32_t n = 0;
        // Input and output are the same buffer, so each result is the next input. Requiring n to
        // be 16 ensures that a block was really produced in every round.
        if (SM_Sm4EncryptUpdate(obj.h, block.data(), 16, block.data(), &n) != SM_OK || n != 16) return false;
    }
    return cli::to_hex(block) == "595298c7c6fd271f0402f804c33d3f66";
}

cli::SecretBytes counting(size_t n) {
    cli::SecretBytes m(n);
    for (size_t i = 0; i < n; i++) m[i] = static_cast<unsigned char>(i);
    return m;
}

bool modes() {
    // 32 bytes make two whole blocks, so the second one shows the chaining: CFB and OFB agree on
    // the first ciphertext block and differ on the second. 20 bytes leave 4 in the last block,
    // which PKCS#7 fills with twelve bytes of value 12.
    cli::SecretBytes m32 = counting(32), m20 = counting(20);
    return round_trip(SM4_ALG_CBC, false, m32, "2677f46b09c122cc975533105bd4a22ad9ee98830e69745c9827f934a19621f8") &&
           round_trip(SM4_ALG_CFB, false, m32, "06999e6239a36eaa2284fd89eda5f765cab243c911b87479b3c487b45ecea658") &&
           round_trip(SM4_ALG_OFB, false, m32, "06999e6239a36eaa2284fd89eda5f765e3fe505fa3964c6a7946f68fc13ef63f") &&
           round_trip(SM4_ALG_CBC, true, m20, "2677f46b09c122cc975533105bd4a22a8e09f1fd7ef24872ae0b80e31841cc24") &&
           round_trip(SM4_ALG_ECB, true, m20, "06989c613da668ad2a8df782e1a8f96a863272cc695ec2f5a2e22a66a13616a4");
}

}  // namespace

DOVOD_SELFTEST("sm4: GM/T 0002 example 1 (one block)", example1);
DOVOD_SELFTEST("sm4: GM/T 0002 example 2 (10^6 encryptions)", example2);
DOVOD_SELFTEST("sm4: ECB, CBC, CFB, OFB, PKCS#7 vectors", modes);
