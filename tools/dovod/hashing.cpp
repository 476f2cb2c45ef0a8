#include "hashing.h"

#include <cstdint>

namespace cli {

HashObject::HashObject(const Bytes &pubkey, const std::string &id) {
    const auto *idp = reinterpret_cast<const unsigned char *>(id.data());
    if (id.size() > UINT32_MAX) fail("identity too long");
    uint32_t rc = id.empty()
                      ? SM_CreateHashObj(&handle_, SM3_ALG_ID, nullptr, 0, nullptr, 0)
                      : SM_CreateHashObj(&handle_, SM3_ALG_ID, pubkey.data(), static_cast<uint32_t>(pubkey.size()),
                                         idp, static_cast<uint32_t>(id.size()));
    if (rc != SM_OK || handle_ == nullptr) {
        handle_ = nullptr;
        fail(id.empty() ? "cannot create a hash object" : "cannot create a hash object for this identity and key");
    }
}

HashObject::~HashObject() {
    if (handle_ != nullptr) SM_DestroyHashObj(handle_);
}

void HashObject::update(const unsigned char *p, size_t n) {
    // The export takes 32-bit lengths: feed larger pieces in parts.
    while (n > 0) {
        uint32_t part = n > (uint32_t{1} << 30) ? uint32_t{1} << 30 : static_cast<uint32_t>(n);
        if (SM_HashUpdate(handle_, p, part) != SM_OK) fail("hashing failed");
        p += part;
        n -= part;
    }
}

void HashObject::final(unsigned char digest[SM3_DIGEST_BYTES]) {
    uint32_t len = 0;
    if (SM_HashFinal(handle_, digest, &len) != SM_OK || len != SM3_DIGEST_BYTES) fail("hashing failed");
}

void hash_input(Input &in, const Bytes &pubkey, const std::string &id, unsigned char digest[SM3_DIGEST_BYTES]) {
    HashObject hash(pubkey, id);
    // The data may be a plaintext being signed: keep the buffer wiped.
    SecretBytes buf(kChunk);
    for (;;) {
        size_t got = in.read(buf.data(), buf.size());
        if (got == 0) break;
        hash.update(buf.data(), got);
    }
    hash.final(digest);
}

}  // namespace cli
