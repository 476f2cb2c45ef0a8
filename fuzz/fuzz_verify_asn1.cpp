// Message-level verification of DER signatures over arbitrary signatures,
// public keys and messages. Input: a flag byte (bit 0: use the fixed key,
// else 65 key bytes follow), a signature length byte and the signature,
// then the message. The answer must match decoding the signature and a
// reference verification over e = SM3(Z || M) built from OpenSSL; byte 0 of
// the public key must not matter.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "sm2_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t pos = 0;
    if (size < 2) return 0;
    const uint8_t flags = data[pos++];
    std::vector<unsigned char> pub(65);
    if (flags & 1) {
        std::memcpy(pub.data(), fuzz::fixed_public_key(), 65);
    } else {
        if (size - pos < 65) return 0;
        std::memcpy(pub.data(), data + pos, 65);
        pos += 65;
    }
    if (pos >= size) return 0;
    size_t sig_len = data[pos++];
    if (sig_len > size - pos) sig_len = size - pos;
    std::vector<unsigned char> sig(data + pos, data + pos + sig_len);
    pos += sig_len;
    std::vector<unsigned char> msg(data + pos, data + size);

    uint32_t rc = SM_Sm2verifyAsn1(nullptr, pub.data(), sig.data(), static_cast<uint32_t>(sig.size()),
                                   msg.data(), static_cast<uint32_t>(msg.size()));
    FUZZ_CHECK(rc == SM_OK || rc == SM_ERR_FAIL);

    bool valid = false;
    unsigned char rs[64];
    if (SM_signAsn1To64(sig.data(), static_cast<uint32_t>(sig.size()), rs, rs + 32) == SM_OK) {
        sm2peer::Bytes e = sm2peer::message_digest(pub.data() + 1, msg.data(), msg.size());
        valid = sm2peer::verify_digest(pub.data() + 1, rs, e.data());
    }
    FUZZ_CHECK((rc == SM_OK) == valid);

    pub[0] ^= 0x5A;
    uint32_t rc_other_lead = SM_Sm2verifyAsn1(nullptr, pub.data(), sig.data(), static_cast<uint32_t>(sig.size()),
                                              msg.data(), static_cast<uint32_t>(msg.size()));
    FUZZ_CHECK(rc_other_lead == rc);
    return 0;
}
