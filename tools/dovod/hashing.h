// SM3 through the hash-object exports, plain or over the identity digest Z.
#pragma once

#include <optional>
#include <string>

#include "dovod.h"
#include "util.h"

namespace cli {

// Longest signer identity: Z starts with its length in bits, ENTL, in 16
// bits (GM/T 0003.2, GB/T 32918.2).
constexpr size_t kMaxIdentityBytes = 8191;

// The signer identity from --id TEXT or --id-hex HEX; the default identity
// 1234567812345678 when neither is given and with_default is set, else
// none. An empty identity is a valid one (ENTL = 0). Refuses both options
// together, bad hex and identities over kMaxIdentityBytes.
std::optional<Bytes> identity_option(const Parsed &opts, bool with_default);

// Digest of a whole input, read in large pieces: plain SM3 when id is none,
// else the SM2 message digest e = SM3(Z || data) for the 65-byte public key
// and the identity. A non-empty identity goes to the hash-object exports,
// which form Z themselves; for the empty one the tool forms Z (ENTL = 0)
// with the plain SM3 export and the curve's constants and hashes Z || data.
void hash_input(Input &in, const Bytes &pubkey, const std::optional<Bytes> &id,
                unsigned char digest[SM3_DIGEST_BYTES]);

}  // namespace cli
