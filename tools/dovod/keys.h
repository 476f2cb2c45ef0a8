// SM2 key files: PKCS#8 private keys and SubjectPublicKeyInfo public keys
// on the SM2 curve, as PEM or DER, and the raw forms as hex.
#pragma once

#include <string>

#include "util.h"

namespace cli {

// The default signer identity of GM/T 0009.
inline const std::string kDefaultId = "1234567812345678";

enum class KeyForm { Pem, Der, Hex };

struct PrivateKey {
    SecretBytes d;  // 32 bytes, big-endian
    Bytes pub;      // 65 bytes: 04 || x || y
};

// Reads a private key file: PEM or DER (PKCS#8 or the SEC 1 EC form) on
// the SM2 curve, or the 32-byte scalar as 64 hex digits. The public key is
// derived from the scalar.
PrivateKey load_private_key(const std::string &path);

// Reads a public key: the argument is either hex (128, 130 or 66 digits:
// x || y, 04 || x || y or the compressed 02/03 || x; 0x may come first) or
// a file holding a public key (PEM/DER SubjectPublicKeyInfo or hex) or a
// private key (whose public key is then used). Returns the 65-byte form;
// the point is checked to lie on the curve. Key files whose
// AlgorithmIdentifier names SM2 itself (1.2.156.10197.1.301.1) are read
// like those that name id-ecPublicKey and the SM2 curve.
Bytes load_public_key(const std::string &arg);

// Key file contents. PEM and hex end with a newline.
SecretBytes encode_private_key(const PrivateKey &key, KeyForm form);
// compressed: the point as 02/03 || x (hex: 66 digits; PEM/DER: a
// SubjectPublicKeyInfo holding the compressed point).
Bytes encode_public_key(const Bytes &pub, KeyForm form, bool compressed = false);

// 02/03 || x of a 65-byte public key.
Bytes compress_public_key(const Bytes &pub);

// a || b || xG || yG of the SM2 curve, 32 bytes each, for Z.
const Bytes &sm2_curve_constants();

// Form selected by --der / --hex / --pem (PEM when none is given).
KeyForm key_form(const Parsed &opts);

}  // namespace cli
