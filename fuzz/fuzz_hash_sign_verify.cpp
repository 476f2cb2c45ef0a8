// Digest-level verification over arbitrary keys, signatures and digests.
// Input: a flag byte (bit 0: use the fixed key, else 65 key bytes follow),
// then 64 signature bytes and 32 digest bytes (missing bytes read as zero).
// The answer must match a reference verification built from OpenSSL.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "sm2_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t pos = 1;
    std::vector<unsigned char> pub(65);
    if (data[0] & 1) {
        std::memcpy(pub.data(), fuzz::fixed_public_key(), 65);
    } else {
        if (size - pos < 65) return 0;
        std::memcpy(pub.data(), data + pos, 65);
        pos += 65;
    }
    unsigned char sig_digest[96] = {0};
    std::memcpy(sig_digest, data + pos, size - pos < 96 ? size - pos : 96);
    // Exact-size copies, so that any read beyond 64 or 32 bytes is caught.
    std::vector<unsigned char> sig(sig_digest, sig_digest + 64), digest(sig_digest + 64, sig_digest + 96);

    uint32_t rc = SM_Sm2HashSignVerify(pub.data(), sig.data(), digest.data());
    FUZZ_CHECK(rc == SM_OK || rc == SM_ERR_FAIL);
    FUZZ_CHECK((rc == SM_OK) == sm2peer::verify_digest(pub.data() + 1, sig.data(), digest.data()));
    return 0;
}
