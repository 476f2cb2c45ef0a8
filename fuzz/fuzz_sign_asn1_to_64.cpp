// DER signature decoding over arbitrary bytes. An accepted encoding yields
// r and s that encode and decode back to themselves; a refused one leaves
// both outputs untouched.
#include <cstring>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // An exact-size copy, so that any read past the stated length is caught.
    std::vector<unsigned char> der(data, data + size);
    fuzz::Guarded r(32), s(32);
    uint32_t rc = SM_signAsn1To64(der.data(), static_cast<uint32_t>(size), r.data(), s.data());
    FUZZ_CHECK(rc == SM_OK || rc == SM_ERR_FAIL);
    FUZZ_CHECK(r.fences_intact() && s.fences_intact());
    if (rc != SM_OK) {
        FUZZ_CHECK(r.untouched() && s.untouched());
        return 0;
    }
    // An accepted encoding is at least the 8 bytes of two one-byte INTEGERs
    // and at most 72 (two 33-byte INTEGERs and the headers).
    FUZZ_CHECK(size >= 8 && size <= 72);

    fuzz::Guarded reencoded(72);
    uint32_t len = 0xDEADBEEF;
    FUZZ_CHECK(SM_sign64ToAsn1(r.data(), s.data(), reencoded.data(), &len) == SM_OK);
    FUZZ_CHECK(len >= 8 && len <= 72 && reencoded.fences_intact());

    fuzz::Guarded r2(32), s2(32);
    FUZZ_CHECK(SM_signAsn1To64(reencoded.data(), len, r2.data(), s2.data()) == SM_OK);
    FUZZ_CHECK(std::memcmp(r.data(), r2.data(), 32) == 0);
    FUZZ_CHECK(std::memcmp(s.data(), s2.data(), 32) == 0);
    return 0;
}
