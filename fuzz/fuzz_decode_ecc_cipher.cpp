// DER ciphertext decoding over arbitrary bytes. A refused encoding sets the
// length to 0 and writes nothing else; an accepted one holds no more C2
// bytes than the input and encodes and decodes back to the same parts, and
// that encoding is DER as OpenSSL reads and writes it.
#include <cstring>
#include <vector>

#include "fuzz_common.h"

namespace {

struct Parts {
    fuzz::Guarded x{32}, y{32}, hash{32}, c2;
    uint32_t c2_len = 0xDEADBEEF;
    explicit Parts(size_t c2_room) : c2(c2_room) {}
    uint32_t decode(const unsigned char *der, uint32_t len) {
        return SM_decodeEccCipherAsn1(der, len, x.data(), y.data(), hash.data(), c2.data(), &c2_len);
    }
    bool fences_intact() const {
        return x.fences_intact() && y.fences_intact() && hash.fences_intact() && c2.fences_intact();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<unsigned char> der(data, data + size);
    // The room the header documents for C2.
    Parts parts(SM2_DER_CIPHER_C2_MAX_BYTES(size));
    uint32_t rc = parts.decode(der.data(), static_cast<uint32_t>(size));
    FUZZ_CHECK(rc == SM_OK || rc == SM_ERR_FAIL);
    FUZZ_CHECK(parts.fences_intact());
    if (rc != SM_OK) {
        FUZZ_CHECK(parts.c2_len == 0);
        FUZZ_CHECK(parts.x.untouched() && parts.y.untouched() && parts.hash.untouched() &&
                   parts.c2.untouched());
        return 0;
    }
    FUZZ_CHECK(parts.c2_len <= SM2_DER_CIPHER_C2_MAX_BYTES(size));

    // Encode the parts again, into the room the header documents.
    const size_t room = SM2_DER_CIPHER_MAX_BYTES(parts.c2_len);
    fuzz::Guarded reencoded(room);
    uint32_t len = 0xDEADBEEF;
    FUZZ_CHECK(SM_encodeEccCipherAsn1(parts.x.data(), parts.y.data(), parts.hash.data(),
                                      parts.c2.data(), parts.c2_len, reencoded.data(), &len) == SM_OK);
    FUZZ_CHECK(reencoded.fences_intact());
    FUZZ_CHECK(len <= room);

    // What we write is DER: OpenSSL's strict reader takes it apart into the
    // same parts and writes exactly the same bytes back.
    const std::vector<unsigned char> ours = reencoded.bytes(len);
    const auto theirs = sm2peer::parse_cipher_der(ours);
    FUZZ_CHECK(theirs.has_value());
    FUZZ_CHECK(theirs->reencoded == ours);
    FUZZ_CHECK(theirs->x == parts.x.bytes(32) && theirs->y == parts.y.bytes(32));
    FUZZ_CHECK(theirs->hash == parts.hash.bytes(32) && theirs->c2 == parts.c2.bytes(parts.c2_len));

    Parts again(SM2_DER_CIPHER_C2_MAX_BYTES(len));
    FUZZ_CHECK(again.decode(reencoded.data(), len) == SM_OK);
    FUZZ_CHECK(again.fences_intact());
    FUZZ_CHECK(again.c2_len == parts.c2_len);
    FUZZ_CHECK(std::memcmp(again.x.data(), parts.x.data(), 32) == 0);
    FUZZ_CHECK(std::memcmp(again.y.data(), parts.y.data(), 32) == 0);
    FUZZ_CHECK(std::memcmp(again.hash.data(), parts.hash.data(), 32) == 0);
    FUZZ_CHECK(again.c2.bytes(parts.c2_len) == parts.c2.bytes(parts.c2_len));
    return 0;
}
