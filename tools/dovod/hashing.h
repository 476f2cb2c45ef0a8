// SM3 through the hash-object exports, plain or over the identity digest Z.
#pragma once

#include <string>

#include "dovod.h"
#include "util.h"

namespace cli {

// Owns one hash object. With an empty identity the digest is plain SM3;
// otherwise it is SM3(Z || data) for the 65-byte public key and identity.
class HashObject {
public:
    HashObject(const Bytes &pubkey, const std::string &id);
    ~HashObject();
    HashObject(const HashObject &) = delete;
    HashObject &operator=(const HashObject &) = delete;
    void update(const unsigned char *p, size_t n);
    void final(unsigned char digest[SM3_DIGEST_BYTES]);

private:
    SM_HANDLE handle_ = nullptr;
};

// Digest of a whole input, read in large pieces.
void hash_input(Input &in, const Bytes &pubkey, const std::string &id, unsigned char digest[SM3_DIGEST_BYTES]);

}  // namespace cli
