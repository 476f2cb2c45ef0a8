// Known-answer tests of SM3 through the hashing exports: the two examples of
// GM/T 0004 (appendix A), one-shot and through a hash object fed in pieces.
#include <cstring>
#include <string>

#include "dovod.h"
#include "util.h"

namespace {

struct Sm3Example {
    std::string message;
    const char *digest;
};

const Sm3Example kExamples[] = {
    {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {[] {
         std::string m;
         for (int i = 0; i < 16; i++) m += "abcd";
         return m;
     }(),
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

bool one_shot(const Sm3Example &ex) {
    unsigned char digest[SM3_DIGEST_BYTES];
    uint32_t len = 0;
    uint32_t rc = SM_Hash(SM3_ALG_ID, reinterpret_cast<const unsigned char *>(ex.message.data()),
                          static_cast<uint32_t>(ex.message.size()), nullptr, 0, nullptr, 0, digest, &len);
    return rc == SM_OK && len == SM3_DIGEST_BYTES && cli::to_hex(digest, len) == ex.digest;
}

// Byte by byte, so every buffering path of the object is taken.
bool in_pieces(const Sm3Example &ex) {
    SM_HANDLE h = nullptr;
    if (SM_CreateHashObj(&h, SM3_ALG_ID, nullptr, 0, nullptr, 0) != SM_OK || h == nullptr) return false;
    bool ok = true;
    for (char c : ex.message) {
        unsigned char b = static_cast<unsigned char>(c);
        ok = ok && SM_HashUpdate(h, &b, 1) == SM_OK;
    }
    unsigned char digest[SM3_DIGEST_BYTES];
    uint32_t len = 0;
    ok = ok && SM_HashFinal(h, digest, &len) == SM_OK && len == SM3_DIGEST_BYTES && cli::to_hex(digest, len) == ex.digest;
    SM_DestroyHashObj(h);
    return ok;
}

bool example1() { return one_shot(kExamples[0]) && in_pieces(kExamples[0]); }
bool example2() { return one_shot(kExamples[1]) && in_pieces(kExamples[1]); }

}  // namespace

DOVOD_SELFTEST("sm3: GM/T 0004 example 1 (\"abc\")", example1);
DOVOD_SELFTEST("sm3: GM/T 0004 example 2 (512 bits)", example2);
