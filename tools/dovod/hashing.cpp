/*
 * Turns an input stream into an SM3 digest, optionally prefixed with the signer's identity digest
 * Z. identity_option settles which identity applies, and its result goes to hash_input, where no
 * identity, an empty one and a non-empty one take different paths. hash_input opens one
 * HashObject, feeds it Z itself if the identity is empty, then the data in chunks, and finishes
 * it. The object must be updated in message order and finished once, after the last chunk.
 */
#include "hashing.h"

#include <cstdint>
#include <cstring>

#include "keys.h"

namespace cli {

namespace {

// Owns one hash object: plain SM3, or SM3(Z || data) for a public key and a
// non-empty identity.
class HashObject {
public:
    // A null id selects plain SM3 and pubkey is then ignored; with an id, pubkey must not be null.
    HashObject(const Bytes *pubkey, const Bytes *id) {
        uint32_t rc = id == nullptr
                          ? SM_CreateHashObj(&handle_, SM3_ALG_ID, nullptr, 0, nullptr, 0)
                          : SM_CreateHashObj(&handle_, SM3_ALG_ID, pubkey->data(), static_cast<uint32_t>(pubkey->size()),
                                             id->data(), static_cast<uint32_t>(id->size()));
        if (rc != SM_OK || handle_ == nullptr) {
            handle_ = nullptr;
            fail(id == nullptr ? "cannot create a hash object" : "cannot create a hash object for this identity and key");
        }
    }
    ~HashObject() {
        if (handle_ != nullptr) SM_DestroyHashObj(handle_);
    }
    // A copy would hold the same handle, and both destructors would destroy it.
    HashObject(const HashObject &) = delete;
    HashObject &operator=(const HashObject &) = delete;

    void update(const unsigned char *p, size_t n) {
        // The export takes 32-bit lengths: feed larger pieces in parts.
        while (n > 0) {
            // Parts are at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
            uint32_t part = n > (uint32_t{1} << 30) ? uint32_t{1} << 30 : static_cast<uint32_t>(n);
            if (SM_HashUpdate(handle_, p, part) != SM_OK) fail("hashing failed");
            p += part;
            n -= part;
        }
    }
    void final(unsigned char digest[SM3_DIGEST_BYTES]) {
        uint32_t len = 0;
        if (SM_HashFinal(handle_, digest, &len) != SM_OK || len != SM3_DIGEST_BYTES) fail("hashing failed");
    }

private:
    SM_HANDLE handle_ = nullptr;
};

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) with ENTL = 0 and
// no identity bytes.
void empty_identity_z(const Bytes &pubkey, unsigned char z[SM3_DIGEST_BYTES]) {
    // The size matters because the lead byte is dropped below, leaving the 64 bytes of xA and yA.
    if (pubkey.size() != SM2_PUBLIC_KEY_BYTES) fail("the public key is not 65 bytes");
    const Bytes &curve = sm2_curve_constants();
    Bytes input(2, 0);  // ENTL
    input.insert(input.end(), curve.begin(), curve.end());
    input.insert(input.end(), pubkey.begin() + 1, pubkey.end());
    uint32_t len = 0;
    if (SM_Hash(SM3_ALG_ID, input.data(), static_cast<uint32_t>(input.size()), nullptr, 0, nullptr, 0, z, &len) !=
            SM_OK ||
        len != SM3_DIGEST_BYTES)
        fail("hashing failed");
}

}  // namespace

std::optional<Bytes> identity_option(const Parsed &opts, bool with_default) {
    if (opts.has("id") && opts.has("id-hex")) usage_error("give the identity with --id or --id-hex, not both");
    Bytes id;
    if (opts.has("id-hex")) {
        SecretBytes raw;
        if (!from_hex(strip_hex_prefix(opts.get("id-hex")), raw, false))
            usage_error("the identity given with --id-hex is not hex (an even number of digits 0-9, a-f)");
        id.assign(raw.begin(), raw.end());
    } else if (opts.has("id")) {
        const std::string text = opts.get("id");
        id.assign(text.begin(), text.end());
    } else if (with_default) {
        id.assign(kDefaultId.begin(), kDefaultId.end());
    } else {
        // None means plain SM3, unlike an empty identity, which still brings in Z.
        return std::nullopt;
    }
    // 8191 bytes are 65528 bits, which 16 bits can hold; 8192 would be 65536, one too many.
    if (id.size() > kMaxIdentityBytes)
        fail("the identity is " + std::to_string(id.size()) + " bytes; at most " + std::to_string(kMaxIdentityBytes) +
             " bytes fit (Z holds its length in bits, ENTL, in 16 bits)");
    return id;
}

void hash_input(Input &in, const Bytes &pubkey, const std::optional<Bytes> &id,
                unsigned char digest[SM3_DIGEST_BYTES]) {
    const bool empty_id = id && id->empty();
    // An empty identity also opens a plain object, since its Z is fed in by hand.
    HashObject hash(id && !empty_id ? &pubkey : nullptr, id && !empty_id ? &*id : nullptr);
    if (empty_id) {
        unsigned char z[SM3_DIGEST_BYTES];
        empty_identity_z(pubkey, z);
        // Z has to go in before any data, because the digest covers Z || data.
        hash.update(z, sizeof z);
    }
    // The data may be a plaintext being signed: keep the buffer wiped.
    SecretBytes buf(kChunk);
    for (;;) {
        size_t got = in.read(buf.data(), buf.size());
        // A read of zero bytes marks the end, so an empty input still yields a digest.
        if (got == 0) break;
        hash.update(buf.data(), got);
    }
    hash.final(digest);
}

}  // namespace cli
