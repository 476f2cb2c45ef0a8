// The provider's SM2 key object: the private key and the public key in the
// library's raw forms, as the key manager holds them and the signature and
// encryption contexts copy them; with a private key, also that key prepared
// for signing, so that (1 + d)^-1 is computed once per key instead of once
// per signature. Secret; wiped with the object (destroy, common.h).
#pragma once

#include "common.h"
#include "sm2/sign.h"

namespace dovod::prov {

struct Sm2Key {
    ProvCtx *prov;
    bool has_priv;
    bool has_pub;
    unsigned char priv[32];  // d, big-endian, in [1, n - 2] (a key that can sign)
    unsigned char pub[65];   // 0x04 || x || y, a point of the curve
    sm2_sign_key sign;       // d and (1 + d)^-1 mod n, when has_priv
};

}  // namespace dovod::prov
